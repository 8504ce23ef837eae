// @vitest-environment node
// A whole dictation through the real transforms, profile resolver and
// polishing adapter, with the Messages stand-in behind it.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiProfileResolverAdapter, type ProfileRecord } from './profile-matching';
import { AnthropicTextRefinementAdapter } from './text-refinement';
import { createActorHarness, type ActorHarness } from './testing';
import { usePeer } from './testing/peers';

const peer = usePeer('anthropic');

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  return () => vi.restoreAllMocks();
});

const defaultProfile: ProfileRecord = {
  id: 'default',
  name: 'Par défaut',
  priority: 0,
  isDefault: true,
  createdAt: new Date(Date.UTC(2026, 0, 1)),
  matcher: { appIds: [], customPatterns: [] },
  cleanupEnabled: true,
  languages: ['fr'],
  promptContent: 'Style courriel',
  cleanupModel: 'claude-sonnet-4-7',
};

function harness(timeoutMs?: number): ActorHarness {
  const h = createActorHarness({
    refinementPort: new AnthropicTextRefinementAdapter({ baseURL: peer.url, getSecret: async () => 'sk-ant-pipeline', timeoutMs }),
    profileResolver: new ApiProfileResolverAdapter(() => [defaultProfile]),
  });
  h.platform.dictionary = [{ id: 'd1', term: 'Sorvel', variants: ['sort vel'] }];
  h.transcription.finalText = { text: 'euh sort vel marche', language: 'fr' };
  return h;
}

async function dictate(h: ActorHarness): Promise<void> {
  await h.pressAndRecord();
  await h.speak('euh');
  await h.clock.advance(400);
  const { released } = await h.releaseAndTail();
  await released;
}

const only = (...scripts: unknown[]) => () => peer.control('/__control/script', { scripts });
// Every answer twice: the adapter retries once.
const twice = (script: unknown) => only(script, script);

describe('dictation with polishing', () => {
  it.each([
    ['a polished answer is inserted', twice({ kind: 'ok', deltas: ['Sorvel ', 'marche.'] }), 'Sorvel marche.', 19, true],
    ['a blank answer falls back', twice({ kind: 'ok', deltas: ['  ', '\n'] }), 'euh Sorvel marche', 19, false],
    ['an answer cut at the output limit falls back', twice({ kind: 'max_tokens', deltas: ['Sorvel'] }), 'euh Sorvel marche', 0, false],
    ['a refused key falls back', twice({ kind: 'status', status: 401 }), 'euh Sorvel marche', 0, false],
    ['a model the service does not know (404) falls back', () => peer.control('/__control/models', { known: ['claude-haiku-4-5'] }), 'euh Sorvel marche', 0, false],
    ['a rate limit (429) falls back', twice({ kind: 'status', status: 429 }), 'euh Sorvel marche', 0, false],
    ['an error mid-stream falls back', twice({ kind: 'error-after', after: 1, deltas: ['Sorvel', ' marche'] }), 'euh Sorvel marche', 0, false],
  ])('%s', async (_name, arrange, inserted, tokens, cleanupApplied) => {
    await arrange();
    const h = harness();
    await dictate(h);
    expect(h.insertion.texts).toEqual([inserted]);
    expect(h.recorder.last.terminal).toMatchObject({ status: 'done', profileId: 'default', llmTokens: tokens, finalText: inserted });
    expect(h.recorder.last.history[0]).toMatchObject({ finalText: inserted, cleanupApplied });
    const { requests } = await peer.control<{ requests: any[] }>('/__control/requests');
    expect(requests[0].body).toMatchObject({
      model: 'claude-sonnet-4-7',
      max_tokens: 2048,
      messages: [{ role: 'user', content: 'euh Sorvel marche' }],
      metadata: { user_id: 'user-1' },
    });
  });

  it('a hung request falls back once its time limit passes', async () => {
    await peer.control('/__control/script', { scripts: [{ kind: 'hang' }, { kind: 'hang' }] });
    const h = harness(300);
    await dictate(h);
    expect(h.insertion.texts).toEqual(['euh Sorvel marche']);
    expect(h.recorder.last.terminal).toMatchObject({ status: 'done', llmTokens: 0 });
  });

  it('cancelling during polishing aborts the request', async () => {
    await peer.control('/__control/script', { scripts: [{ kind: 'hang' }] });
    const h = harness();
    await h.pressAndRecord();
    await h.speak('euh');
    await h.clock.advance(400);
    const { released } = await h.releaseAndTail();
    await vi.waitFor(() => expect(h.recorder.last.state).toBe('refining'));
    await h.actor.send('shutdown');
    await released;
    expect(h.recorder.last.terminal).toMatchObject({ status: 'cancelled', cancelReason: 'app_shutdown' });
    expect(h.insertion.texts).toEqual([]);
  });
});

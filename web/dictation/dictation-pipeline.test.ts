// @vitest-environment node
// A whole dictation through the real transforms, profile resolver and
// polishing adapter, with the Messages stand-in behind it.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiProfileResolverAdapter, type ProfileRecord } from './profile-matching';
import { AnthropicTextRefinementAdapter } from './text-refinement';
import { createActorHarness, type ActorHarness } from './testing';

let peer: ChildProcess;
let base = '';

beforeAll(async () => {
  peer = spawn(resolve(__dirname, '../../tests/peers/run'), ['anthropic'], { stdio: ['ignore', 'pipe', 'inherit'] });
  base = await new Promise<string>((done) => createInterface({ input: peer.stdout! }).once('line', (line) => done(line.trim())));
});
afterAll(() => {
  peer?.kill('SIGTERM');
});
beforeEach(async () => {
  await fetch(`${base}/__control/reset`, { method: 'POST', body: '{}' });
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
    refinementPort: new AnthropicTextRefinementAdapter({ baseURL: base, getSecret: async () => 'sk-ant-pipeline', timeoutMs }),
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

describe('dictation with polishing', () => {
  it.each([
    ['a polished answer is inserted', { kind: 'ok', deltas: ['Sorvel ', 'marche.'] }, 'Sorvel marche.', 19],
    ['an answer cut at the output limit falls back', { kind: 'max_tokens', deltas: ['Sorvel'] }, 'euh Sorvel marche', 0],
    ['a refused key falls back', { kind: 'status', status: 401 }, 'euh Sorvel marche', 0],
    ['an error mid-stream falls back', { kind: 'error-after', after: 1, deltas: ['Sorvel', ' marche'] }, 'euh Sorvel marche', 0],
  ])('%s', async (_name, script, inserted, tokens) => {
    await fetch(`${base}/__control/script`, { method: 'POST', body: JSON.stringify({ scripts: [script, script] }) });
    const h = harness();
    await dictate(h);
    expect(h.insertion.texts).toEqual([inserted]);
    expect(h.recorder.last.terminal).toMatchObject({ status: 'done', profileId: 'default', llmTokens: tokens, finalText: inserted });
    const { requests } = await (await fetch(`${base}/__control/requests`)).json();
    expect(requests[0].body).toMatchObject({
      model: 'claude-sonnet-4-7',
      max_tokens: 2048,
      messages: [{ role: 'user', content: 'euh Sorvel marche' }],
      metadata: { user_id: 'user-1' },
    });
  });

  it('a hung request falls back once its time limit passes', async () => {
    await fetch(`${base}/__control/script`, { method: 'POST', body: JSON.stringify({ scripts: [{ kind: 'hang' }, { kind: 'hang' }] }) });
    const h = harness(300);
    await dictate(h);
    expect(h.insertion.texts).toEqual(['euh Sorvel marche']);
    expect(h.recorder.last.terminal).toMatchObject({ status: 'done', llmTokens: 0 });
  });

  it('cancelling during polishing aborts the request', async () => {
    await fetch(`${base}/__control/script`, { method: 'POST', body: JSON.stringify({ scripts: [{ kind: 'hang' }] }) });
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

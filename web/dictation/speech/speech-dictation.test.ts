// @vitest-environment node
// Whole dictations through the real actor and the real speech client, with
// the WebSocket stand-in playing the service.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import WebSocket from 'ws';
import { createDictationActor } from '../dictation-actor';
import type { DictationActor } from '../ports';
import { FakeAudioPort, FakeClock, FakeInsertion, FakePlatform, SnapshotRecorder, TEST_PROFILE } from '../testing';
import { SonioxClient, type WebSocketCtor } from './soniox-client';
import { pcmChunk } from './testing/audio';
import { usePeer } from '../testing/peers';
import { SonioxTranscriptionAdapter } from './transcription-adapter';

interface PeerSession {
  protocol: string | null;
  connectionKey: string | null;
  start: Record<string, unknown> | null;
  frames: Array<{ type: string; length: number; text?: string }>;
  finalizes: number;
  finalizesBeforeEnd: number;
  endMarkers: number;
}

const peer = usePeer('soniox');

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

async function until(test: () => boolean, what: string, ms = 20_000): Promise<void> {
  const deadline = Date.now() + ms;
  while (!test()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

function setUp() {
  const log: string[] = [];
  const clock = new FakeClock();
  const audio = new FakeAudioPort(log);
  const insertion = new FakeInsertion(log);
  const platform = new FakePlatform(clock, log);
  platform.profileValue = { ...TEST_PROFILE, languages: ['fr'] };
  platform.dictionary = [{ id: 'd1', term: 'Sorvel', variants: ['sort vel'] }];
  let mints = 0;
  const client = new SonioxClient({
    mint: async () => ({ apiKey: `temp-${++mints}`, expiresAt: new Date(Date.now() + 3600_000) }),
    baseUrl: `${peer.url}/transcribe-websocket`,
    webSocketCtor: WebSocket as unknown as WebSocketCtor,
    keyGeneration: () => 0,
  });
  const actor: DictationActor = createDictationActor({
    userId: 'user-1',
    audio,
    transcription: new SonioxTranscriptionAdapter(client),
    insertion,
    platform,
  });
  return { actor, audio, clock, insertion, recorder: new SnapshotRecorder(actor) };
}

async function speakAndRelease(h: ReturnType<typeof setUp>, chunks: number) {
  void h.actor.send('press');
  await until(() => h.audio.sources.length === 1, 'the microphone');
  for (let i = 0; i < chunks; i++) h.audio.last.push(pcmChunk(i, 640));
  await until(() => h.recorder.last.state === 'recording', 'recording');
  return async () => {
    // Held long enough not to count as a misfire.
    await h.clock.advance(400);
    const released = h.actor.send('release');
    await new Promise((r) => setTimeout(r, 20));
    await h.clock.advance(300);
    await released;
  };
}

describe('a dictation over the speech stand-in', () => {
  it('shows the live transcript, then inserts the final one after the dictionary', async () => {
    await peer.control('/__control/script', {
      scripts: [
        {
          onAudio: { after: 2, actions: [{ tokens: [{ text: 'bonjour', is_final: false, language: 'fr' }] }] },
          // The service finalises on request: the final tokens, then <fin>; the end only finishes.
          onFinalize: [
            { tokens: [{ text: 'Bonjour', is_final: true, language: 'fr' }, { text: ' sort vel', is_final: true, language: 'fr' }] },
            { tokens: [{ text: '<fin>', is_final: true }] },
          ],
          onEnd: [{ tokens: [], finished: true }],
        },
      ],
    });
    const h = setUp();
    const release = await speakAndRelease(h, 3);
    await until(() => h.recorder.last.transcript === 'bonjour', 'the live transcript');
    await release();

    expect(h.insertion.texts).toEqual(['Bonjour Sorvel']);
    expect(h.recorder.terminals().at(-1)).toMatchObject({ status: 'done', finalText: 'Bonjour Sorvel' });
    const [session] = (await peer.control<{ sessions: PeerSession[] }>('/__control/sessions')).sessions;
    expect(session.start).toMatchObject({
      api_key: 'temp-1',
      enable_language_identification: false,
      language_hints: ['fr'],
      language_hints_strict: true,
      context: { text: 'Known terms: Sorvel (sort vel)', terms: ['Sorvel'] },
    });
    expect([session.protocol, session.connectionKey]).toEqual(['soniox-api-key', 'temp-1']);
    expect(session.frames.map((f) => f.type)).toEqual(['text', 'binary', 'binary', 'binary', 'text', 'text']);
    // Finalised at once, after the last audio and before the end of the stream.
    expect(session.frames.slice(-2).map((f) => f.text)).toEqual([JSON.stringify({ type: 'finalize' }), '']);
    expect(session).toMatchObject({ finalizes: 1, finalizesBeforeEnd: 1, endMarkers: 1 });
  });

  it('fails the dictation at release with the service error, without waiting out the limit', async () => {
    await peer.control('/__control/script', {
      scripts: [{ onAudio: { after: 1, actions: [{ json: { error_code: 503, error_message: 'Service overloaded' } }] } }],
    });
    const h = setUp();
    const release = await speakAndRelease(h, 2);
    const started = Date.now();
    await release();
    expect(Date.now() - started).toBeLessThan(2000);
    expect(h.insertion.texts).toEqual([]);
    expect(h.recorder.last).toMatchObject({ state: 'failed', error: { reason: 'stt_timeout', message: 'Service overloaded' } });
  });
});

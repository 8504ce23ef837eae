// @vitest-environment node
// The speech socket opens while the focused app and its profile are still
// being looked up: the real actor, adapter and client over an in-memory socket.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDictationActor } from '../dictation-actor';
import { FakeAudioPort, FakeClock, FakeInsertion, FakePlatform, flush, SnapshotRecorder, TEST_APP, TEST_PROFILE } from '../testing';
import { SonioxClient, type MintedKey, type WebSocketCtor } from './soniox-client';
import { pcmChunk } from './testing/audio';
import { FakeSocket } from './testing/fake-socket';
import { SonioxTranscriptionAdapter } from './transcription-adapter';

beforeEach(() => {
  FakeSocket.reset();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

function setUp(mint: () => Promise<MintedKey> = async () => ({ apiKey: 'key-1', expiresAt: new Date(Date.now() + 3600_000) })) {
  const log: string[] = [];
  const clock = new FakeClock();
  const audio = new FakeAudioPort(log);
  const platform = new FakePlatform(clock, log);
  platform.profileValue = { ...TEST_PROFILE, languages: ['fr'] };
  platform.dictionary = [{ id: 'd1', term: 'Sorvel', variants: ['sort vel'] }];
  // The focused-app query is answered by each test, so the socket's progress can be seen while it is pending.
  platform.focusedApp.manual = true;
  const client = new SonioxClient({
    mint,
    baseUrl: 'wss://speech.example.test/transcribe-websocket',
    webSocketCtor: FakeSocket as unknown as WebSocketCtor,
    keyGeneration: () => 0,
  });
  const actor = createDictationActor({
    userId: 'user-1',
    audio,
    transcription: new SonioxTranscriptionAdapter(client),
    insertion: new FakeInsertion(log),
    platform,
  });
  return { actor, audio, clock, platform, recorder: new SnapshotRecorder(actor) };
}

const answerFocus = async (h: ReturnType<typeof setUp>) => {
  h.platform.focusedApp.last.resolve({ ...TEST_APP });
  await flush();
};

describe('the speech socket beside the preparation', () => {
  it.each([
    { name: 'socket open before the profile is known', openFirst: true },
    { name: 'profile known before the socket opens', openFirst: false },
  ])('$name: the start message goes first, then every chunk in order', async ({ openFirst }) => {
    const h = setUp();
    void h.actor.send('press');
    await flush();
    // Connecting already, though the focused app is not known yet.
    expect(FakeSocket.instances).toHaveLength(1);
    expect(h.platform.focusedApp.calls).toHaveLength(1);
    const socket = FakeSocket.latest();
    const chunks = [0, 1, 2, 3].map((i) => pcmChunk(i, 320));
    h.audio.last.push(chunks[0]);
    h.audio.last.push(chunks[1]);
    await flush();

    if (openFirst) {
      socket.open();
      await flush();
      expect(socket.sent).toEqual([]);
      h.audio.last.push(chunks[2]);
      await answerFocus(h);
    } else {
      await answerFocus(h);
      h.audio.last.push(chunks[2]);
      await flush();
      socket.open();
    }
    h.audio.last.push(chunks[3]);
    await flush();

    expect(typeof socket.sent[0]).toBe('string');
    expect(socket.start()).toMatchObject({
      api_key: 'key-1',
      language_hints: ['fr'],
      enable_language_identification: false,
      context: { terms: ['Sorvel'] },
    });
    expect(socket.binaryFrames().map((frame) => Array.from(frame))).toEqual(chunks.map((chunk) => Array.from(chunk)));
    expect(FakeSocket.instances).toHaveLength(1);
    expect(h.recorder.last.state).toBe('recording');
  });

  it.each([
    { name: 'while the socket connects', open: false },
    { name: 'once the socket is open', open: true },
  ])('escape during the focused-app query closes the socket $name and sends nothing', async ({ open }) => {
    const h = setUp();
    void h.actor.send('press');
    await flush();
    const socket = FakeSocket.latest();
    h.audio.last.push(pcmChunk(0));
    if (open) socket.open();
    await flush();
    await h.actor.send('escape');
    // The query answering late changes nothing.
    await answerFocus(h);
    expect(socket.closedWith).toBe(1000);
    expect(socket.sent).toEqual([]);
    expect(FakeSocket.instances).toHaveLength(1);
    expect(h.audio.last.stopped).toBe(true);
    expect(h.recorder.last).toMatchObject({ state: 'cancelled', sessionId: 'S1' });
    expect(h.recorder.terminals()).toEqual([]);
  });

  it('a key that cannot be had fails the start without waiting for the focused app', async () => {
    const h = setUp(() => Promise.reject(new Error('mint: 401')));
    void h.actor.send('press');
    await flush();
    expect(h.platform.focusedApp.calls).toHaveLength(1);
    expect(h.recorder.last).toMatchObject({ state: 'failed', error: { reason: 'start_failed', message: expect.stringContaining('mint: 401') } });
    expect(FakeSocket.instances).toEqual([]);
    expect(h.audio.last.stopped).toBe(true);
    expect(h.actor.hasActiveSession()).toBe(false);
    await answerFocus(h);
    expect(h.platform.profile.calls).toEqual([]);
    expect(h.recorder.last.state).toBe('failed');
  });

  it('a socket that drops during the focused-app query gets no start message, and the dictation fails at its end', async () => {
    const h = setUp();
    void h.actor.send('press');
    await flush();
    const socket = FakeSocket.latest();
    h.audio.last.push(pcmChunk(0));
    socket.drop(1006);
    await answerFocus(h);
    h.audio.last.push(pcmChunk(1));
    await flush();
    expect(socket.sent).toEqual([]);
    expect(FakeSocket.instances).toHaveLength(1);

    await h.clock.advance(400);
    const released = h.actor.send('release');
    await flush();
    await h.clock.advance(300);
    await released;
    expect(h.recorder.terminals().map((t) => [t.status, t.failureReason])).toEqual([['failed', 'stt_timeout']]);
    expect(h.audio.last.stopped).toBe(true);
  });
});

// @vitest-environment node
// Timing, key reuse and reconnection, over an in-memory socket with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, uninstallFakeShell } from '@/shell/fake';
import { deleteSecret, resetSecretsCacheForTests, setSecret } from './secrets-cache';
import { SonioxError } from './errors';
import { ChunkRing, SonioxClient, type MintedKey, type WebSocketCtor } from './soniox-client';
import { drain, pcmChunk, scriptedAudio } from './testing/audio';
import { FakeSocket } from './testing/fake-socket';

const MINUTE = 60_000;
let now: number;
let generation: number;

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.reset();
  now = Date.UTC(2026, 0, 1);
  generation = 0;
});
afterEach(() => {
  vi.useRealTimers();
  uninstallFakeShell();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

function keyMinter(lifetimeMs: number | number[] = 60 * MINUTE) {
  const calls: number[] = [];
  const mint = vi.fn(async (): Promise<MintedKey> => {
    calls.push(now);
    const lifetime = Array.isArray(lifetimeMs) ? lifetimeMs[calls.length - 1] : lifetimeMs;
    return { apiKey: `key-${calls.length}`, expiresAt: new Date(now + lifetime).toISOString() };
  });
  return mint;
}

function makeClient(mint: () => Promise<MintedKey>, extra: Partial<ConstructorParameters<typeof SonioxClient>[0]> = {}) {
  return new SonioxClient({
    mint,
    baseUrl: 'wss://speech.example.test/transcribe-websocket',
    webSocketCtor: FakeSocket as unknown as WebSocketCtor,
    now: () => now,
    keyGeneration: () => generation,
    ...extra,
  });
}

async function openSession(client: SonioxClient, audio = scriptedAudio(), options = {}) {
  const session = await client.transcribe(audio, options);
  const socket = FakeSocket.latest();
  socket.open();
  await settle();
  return { session, socket, audio };
}

describe('finalisation limit', () => {
  it('rejects after exactly 5000 ms without `finished` and closes the socket', async () => {
    const { session, socket, audio } = await openSession(makeClient(keyMinter()));
    audio.end();
    const outcome = session.finalize().then(
      () => 'resolved',
      (error: SonioxError) => error,
    );
    await vi.advanceTimersByTimeAsync(4999);
    expect(await Promise.race([outcome, Promise.resolve('pending')])).toBe('pending');
    expect(socket.sent.at(-1)).toBe('');
    await vi.advanceTimersByTimeAsync(1);
    const error = (await outcome) as SonioxError;
    expect(error).toBeInstanceOf(SonioxError);
    expect([error.code, error.message]).toEqual(['disconnected', 'finalize timeout (5000ms)']);
    expect(socket.closedWith).toBe(1000);
  });

  it('resolves when `finished` arrives inside the limit and stops the timer', async () => {
    const { session, socket, audio } = await openSession(makeClient(keyMinter()));
    audio.end();
    const result = session.finalize();
    await vi.advanceTimersByTimeAsync(4000);
    socket.message({ tokens: [{ text: 'ok', is_final: true }], finished: true });
    expect(await result).toEqual({ text: 'ok' });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('fails a waiting finalisation at once when the socket drops', async () => {
    const { session, socket } = await openSession(makeClient(keyMinter()));
    const result = session.finalize().catch((e: SonioxError) => e);
    await vi.advanceTimersByTimeAsync(100);
    socket.drop(1011);
    expect(await result).toMatchObject({ code: 'disconnected', message: 'socket closed (1011)', wireCode: 1011 });
  });

  it('still gives the final tokens received before a failure', async () => {
    for (const end of ['drop', 'error'] as const) {
      const { session, socket } = await openSession(makeClient(keyMinter()));
      socket.message({ tokens: [{ text: 'Bonjour', is_final: true, language: 'fr' }, { text: ' le', is_final: false }] });
      socket.message({ tokens: [{ text: ' monde', is_final: true }] });
      if (end === 'drop') socket.drop(1006);
      else socket.message({ error_code: 503, error_message: 'service unavailable' });
      await expect(session.finalize()).rejects.toBeInstanceOf(SonioxError);
      expect(session.received(), end).toEqual({ text: 'Bonjour monde', language: 'fr' });
    }
  });

  it('sends the end marker only after the handshake when audio ends first', async () => {
    const audio = scriptedAudio();
    const client = makeClient(keyMinter());
    const session = await client.transcribe(audio, {});
    audio.push(pcmChunk(1));
    audio.end();
    void session.finalize().catch(() => {});
    void session.finalize().catch(() => {});
    await settle();
    const socket = FakeSocket.latest();
    expect(socket.sent).toEqual([]);
    socket.open();
    await settle();
    const kind = (f: unknown) =>
      typeof f !== 'string' ? 'audio' : f === '' ? 'end' : JSON.parse(f).type === 'finalize' ? 'finalize' : 'start';
    expect(socket.sent.map(kind)).toEqual(['start', 'audio', 'finalize', 'end']);
  });

  it('resolves at the <fin> that answers its finalize, with every final token, and closes quietly if `finished` never comes', async () => {
    const { session, socket, audio } = await openSession(makeClient(keyMinter()));
    audio.push(pcmChunk(1));
    audio.end();
    await settle();
    expect(socket.sent.slice(-2)).toEqual([JSON.stringify({ type: 'finalize' }), '']);
    const result = session.finalize();
    socket.message({ tokens: [{ text: 'Hello', is_final: true }, { text: ' wor', is_final: false }] });
    socket.message({ tokens: [{ text: ' world', is_final: true }, { text: '<fin>', is_final: true }] });
    expect(await result).toEqual({ text: 'Hello world' });
    expect(socket.closedWith).toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(socket.closedWith).toBe(1000);
    const batches: string[][] = [];
    for await (const batch of session.tokens) batches.push(batch.map((t) => t.text));
    expect(batches).toEqual([['Hello', ' wor'], [' world']]);
  });
});

describe('audio flowing', () => {
  const flowed = async (session: { audioFlowing: Promise<void> }) => {
    let done = false;
    void session.audioFlowing.then(() => (done = true));
    await settle();
    return done;
  };

  it('waits for the start message and the first chunk, not for the socket alone', async () => {
    const audio = scriptedAudio();
    const session = await makeClient(keyMinter()).transcribe(audio, Promise.resolve({}));
    const socket = FakeSocket.latest();
    socket.open();
    expect(await flowed(session)).toBe(false);
    audio.push(pcmChunk(1));
    expect(await flowed(session)).toBe(true);
    expect(socket.sent.length).toBe(2);
  });

  it('waits for the options when the chunk and the socket are there first', async () => {
    let give!: (options: object) => void;
    const audio = scriptedAudio();
    const session = await makeClient(keyMinter()).transcribe(audio, new Promise((resolve) => (give = resolve)));
    audio.push(pcmChunk(1));
    FakeSocket.latest().open();
    expect(await flowed(session)).toBe(false);
    give({});
    expect(await flowed(session)).toBe(true);
  });

  it.each([
    ['the audio ends empty', (s: { abort(): void }, socket: FakeSocket, audio: ReturnType<typeof scriptedAudio>) => (socket.open(), audio.end())],
    ['the socket drops before it opens', (_s: { abort(): void }, socket: FakeSocket) => socket.drop(1006)],
    ['the session is aborted', (s: { abort(): void }) => s.abort()],
  ])('settles without audio when %s', async (_name, end) => {
    const audio = scriptedAudio();
    const session = await makeClient(keyMinter()).transcribe(audio, {});
    expect(await flowed(session)).toBe(false);
    end(session, FakeSocket.latest(), audio);
    expect(await flowed(session)).toBe(true);
  });
});

describe('key reuse', () => {
  it.each([
    ['4 minutes', 4 * MINUTE, 2],
    ['6 minutes', 6 * MINUTE, 1],
  ])('a cached key that expires in %s leads to %i mints', async (_what, remaining, expectedMints) => {
    const mint = keyMinter(60 * MINUTE);
    const client = makeClient(mint);
    (await client.transcribe(scriptedAudio(), {})).abort();
    now += 60 * MINUTE - remaining;
    (await client.transcribe(scriptedAudio(), {})).abort();
    expect(mint).toHaveBeenCalledTimes(expectedMints);
  });

  it('a key minted ahead opens the first socket in the same turn as the press, and a failed warm-up is tried again at the press', async () => {
    const mint = keyMinter();
    const client = makeClient(mint);
    client.warmUp();
    await settle();
    expect(mint).toHaveBeenCalledTimes(1);
    const starting = client.transcribe(scriptedAudio(), {});
    expect(FakeSocket.instances).toHaveLength(1);
    const session = await starting;
    expect(mint).toHaveBeenCalledTimes(1);
    session.abort();

    const failing = vi.fn().mockRejectedValueOnce(new Error('offline')).mockImplementation(keyMinter());
    const later = makeClient(failing);
    later.warmUp();
    await settle();
    (await later.transcribe(scriptedAudio(), {})).abort();
    expect(failing).toHaveBeenCalledTimes(2);
  });

  it('shares one running mint between concurrent sessions', async () => {
    let release!: (key: MintedKey) => void;
    const mint = vi.fn(() => new Promise<MintedKey>((resolve) => (release = resolve)));
    const client = makeClient(mint);
    const starts = [1, 2, 3].map(() => client.transcribe(scriptedAudio(), {}));
    await settle();
    release({ apiKey: 'shared', expiresAt: new Date(now + 60 * MINUTE) });
    const sessions = await Promise.all(starts);
    expect(mint).toHaveBeenCalledTimes(1);
    for (const socket of FakeSocket.instances) socket.open();
    await settle();
    expect(FakeSocket.instances.map((s) => s.start().api_key)).toEqual(['shared', 'shared', 'shared']);
    sessions.forEach((s) => s.abort());
  });

  it('rejects every waiter of a failed mint and keeps the earlier key', async () => {
    let calls = 0;
    let fail!: (error: Error) => void;
    const mint = vi.fn((): Promise<MintedKey> => {
      calls += 1;
      if (calls === 1) return Promise.resolve({ apiKey: 'old', expiresAt: new Date(now + 10 * MINUTE) });
      return new Promise((_resolve, reject) => (fail = reject));
    });
    const client = makeClient(mint);
    (await client.transcribe(scriptedAudio(), {})).abort();
    now += 6 * MINUTE; // inside the safety margin: a new mint is due
    const starts = [1, 2, 3].map(() => client.transcribe(scriptedAudio(), {}).catch((e: Error) => e));
    await settle();
    const failure = new Error('mint down');
    fail(failure);
    expect(await Promise.all(starts)).toEqual([failure, failure, failure]);
    expect(mint).toHaveBeenCalledTimes(2);
    now -= 2 * MINUTE; // the old key is fresh enough again: it is still cached
    const { session, socket } = await openSession(client);
    expect(socket.start().api_key).toBe('old');
    expect(mint).toHaveBeenCalledTimes(2);
    session.abort();
  });

  it('mints a short-lived key once per session, not again at the handshake', async () => {
    const mint = keyMinter(2 * MINUTE);
    const client = makeClient(mint);
    for (let i = 1; i <= 2; i++) {
      const { session, socket } = await openSession(client);
      expect(socket.start().api_key).toBe(`key-${i}`);
      session.abort();
    }
    expect(mint).toHaveBeenCalledTimes(2);
  });

  it('drops the cached key when the stored key changes', async () => {
    const mint = keyMinter();
    const client = makeClient(mint);
    (await client.transcribe(scriptedAudio(), {})).abort();
    generation += 1;
    const { session, socket } = await openSession(client);
    expect(socket.start().api_key).toBe('key-2');
    session.abort();
  });

  it('mints anew after the Soniox key is stored, replaced or removed, but not for another provider', async () => {
    resetSecretsCacheForTests();
    const shell = installFakeShell();
    shell.handle('secrets_set', () => null).handle('secrets_delete', () => null);
    const mint = keyMinter();
    const client = new SonioxClient({
      mint,
      baseUrl: 'wss://speech.example.test/transcribe-websocket',
      webSocketCtor: FakeSocket as unknown as WebSocketCtor,
      now: () => now,
    });
    const session = async () => (await client.transcribe(scriptedAudio(), {})).abort();
    await session();
    await setSecret('anthropic', 'sk-ant');
    await session();
    expect(mint).toHaveBeenCalledTimes(1);
    for (const change of [() => setSecret('soniox', 'sk-1'), () => setSecret('soniox', 'sk-2'), () => deleteSecret('soniox')]) {
      await change();
      await session();
    }
    expect(mint).toHaveBeenCalledTimes(4);
    resetSecretsCacheForTests();
  });

  it('fails the session as auth_failed when a reconnection cannot get a key, and opens no socket', async () => {
    const mint = keyMinter(60 * MINUTE);
    const client = makeClient(mint);
    const audio = scriptedAudio();
    const session = await client.transcribe(audio, {
      reconnect: { delaysMs: [1000] },
    });
    FakeSocket.latest().open();
    await settle();
    mint.mockRejectedValueOnce(new Error('backend unavailable'));
    client.invalidateCache();
    FakeSocket.latest().drop(1006);
    const tokens = drain(session.tokens);
    await vi.advanceTimersByTimeAsync(1000);
    const { error } = await tokens;
    expect(error).toMatchObject({ code: 'auth_failed', message: 'mint failed: backend unavailable' });
    expect(FakeSocket.instances).toHaveLength(1);
  });
});

describe('reconnection', () => {
  it('retries after the configured delays, resends the start frame and sends the held audio first', async () => {
    const attempts: number[] = [];
    let recovered = 0;
    const audio = scriptedAudio();
    const client = makeClient(keyMinter());
    const session = await client.transcribe(audio, {
      reconnect: { delaysMs: [2000, 5000], onAttempt: (n) => attempts.push(n), onSuccess: () => (recovered += 1) },
    });
    const first = FakeSocket.latest();
    first.open();
    await settle();
    audio.push(pcmChunk(0));
    await settle();
    first.drop(1006);
    expect(attempts).toEqual([1]);
    audio.push(pcmChunk(1));
    audio.push(pcmChunk(2));
    await vi.advanceTimersByTimeAsync(1999);
    expect(FakeSocket.instances).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.instances).toHaveLength(2);
    const second = FakeSocket.latest();
    second.open();
    await settle();
    audio.push(pcmChunk(3));
    await settle();
    expect(recovered).toBe(1);
    expect(typeof second.sent[0]).toBe('string');
    expect(second.start().api_key).toBe('key-1');
    expect(second.protocols).toEqual(['soniox-api-key', 'key-1']);
    expect(second.binaryFrames()).toEqual([pcmChunk(1), pcmChunk(2), pcmChunk(3)]);
    expect(first.binaryFrames()).toEqual([pcmChunk(0)]);
    session.abort();
  });

  it('gives up after the last attempt with a disconnected error', async () => {
    const client = makeClient(keyMinter());
    const session = await client.transcribe(scriptedAudio(), { reconnect: { maxAttempts: 1, delaysMs: [10] } });
    const tokens = drain(session.tokens);
    FakeSocket.latest().drop(1006);
    await vi.advanceTimersByTimeAsync(10);
    FakeSocket.latest().drop(1012);
    expect((await tokens).error).toMatchObject({ code: 'disconnected', message: 'socket closed (1012)', wireCode: 1012 });
    expect(FakeSocket.instances).toHaveLength(2);
  });

  it('opens no socket when aborted during a pending reconnection and ends the tokens cleanly', async () => {
    const client = makeClient(keyMinter());
    const session = await client.transcribe(scriptedAudio(), { reconnect: {} });
    const tokens = drain(session.tokens);
    FakeSocket.latest().open();
    await settle();
    FakeSocket.latest().drop(1006);
    session.abort();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(FakeSocket.instances).toHaveLength(1);
    expect((await tokens).error).toBeNull();
  });
});

describe('ChunkRing', () => {
  it('keeps the newest 30 s of 16 kHz audio through a 40 s outage, in order', () => {
    const ring = new ChunkRing(30_000 * 16 * 2);
    expect(ring.capacity).toBe(960_000);
    for (let i = 0; i < 400; i++) ring.push(pcmChunk(i, 3200)); // 100 ms each
    const held = ring.drain();
    expect(held).toHaveLength(300);
    expect(held[0]).toEqual(pcmChunk(100, 3200));
    expect(held.at(-1)).toEqual(pcmChunk(399, 3200));
    expect(ring.byteLength).toBe(0);
  });

  it('keeps a single chunk larger than the capacity alone', () => {
    const ring = new ChunkRing(1000);
    ring.push(pcmChunk(1, 600));
    ring.push(pcmChunk(2, 1500));
    expect(ring.drain()).toEqual([pcmChunk(2, 1500)]);
  });
});

describe('client set-up', () => {
  it('needs a WebSocket implementation', () => {
    vi.stubGlobal('WebSocket', undefined);
    try {
      expect(() => new SonioxClient({ mint: keyMinter() })).toThrow('No WebSocket constructor available; pass one via webSocketCtor');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    [false, 'ws://127.0.0.1:9/transcribe-websocket', false],
    [true, 'ws://127.0.0.1:9/transcribe-websocket', true],
    [true, 'ws://speech.example.test/transcribe-websocket', false],
    [false, 'wss://speech.example.test/transcribe-websocket', true],
  ])('dev build %s with %s opens a session: %s', async (devBuild, baseUrl, allowed) => {
    installFakeShell({ devBuild });
    const mint = keyMinter();
    const start = makeClient(mint, { baseUrl }).transcribe(scriptedAudio(), {});
    if (allowed) {
      (await start).abort();
    } else {
      await expect(start).rejects.toThrow(/refusing insecure/);
      expect(mint).not.toHaveBeenCalled();
      expect(FakeSocket.instances).toHaveLength(0);
    }
  });
});

// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { SonioxError } from './errors';
import { buildStartMessage, SonioxClient, type MintedKey, type SonioxToken, type WebSocketCtor } from './soniox-client';
import { drain, pcmChunk, scriptedAudio } from './testing/audio';
import { usePeer } from '../testing/peers';

interface Frame {
  type: 'text' | 'binary';
  length: number;
  text?: string;
  base64?: string;
}
interface PeerSession {
  protocol: string | null;
  connectionKey: string | null;
  keyVia: 'protocols' | 'authorization' | 'start' | null;
  start: Record<string, unknown> | null;
  frames: Frame[];
  endMarkers: number;
  closed: { code: number } | null;
  hung?: boolean;
}

const peer = usePeer('soniox');
let mints: number;

beforeEach(() => {
  mints = 0;
});

const script = (...scripts: unknown[]) => peer.control('/__control/script', { scripts });
const sessions = async () => (await peer.control<{ sessions: PeerSession[] }>('/__control/sessions')).sessions;

async function waitFor<T>(probe: () => Promise<T | undefined | null | false>, what: string, ms = 20_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

function mint(): Promise<MintedKey> {
  mints += 1;
  return Promise.resolve({ apiKey: `temp-${mints}`, expiresAt: new Date(Date.now() + 3600_000) });
}

function client(options: Partial<ConstructorParameters<typeof SonioxClient>[0]> = {}): SonioxClient {
  return new SonioxClient({
    mint,
    baseUrl: `${peer.url}/transcribe-websocket`,
    webSocketCtor: WebSocket as unknown as WebSocketCtor,
    keyGeneration: () => 0,
    ...options,
  });
}

const tok = (text: string, isFinal: boolean, extra: Record<string, unknown> = {}) => ({ text, is_final: isFinal, ...extra });
const bytesOf = (frame: Frame) => Buffer.from(frame.base64 ?? '', 'base64');

describe('SonioxClient against the stand-in', () => {
  it('sends the start frame, every chunk unchanged and in order, then one end marker', async () => {
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, { languageHints: ['en', 'fr'] });
    const chunks = Array.from({ length: 10 }, (_, i) => pcmChunk(i, 320 + i));
    for (const chunk of chunks.slice(0, 5)) audio.push(chunk);
    const tokens = drain(session.tokens);
    await waitFor(async () => (await sessions())[0]?.start, 'the start frame');
    for (const chunk of chunks.slice(5)) audio.push(chunk);
    audio.end();
    const first = session.finalize();
    const second = session.finalize();
    expect(second).toBe(first);
    expect(await first).toEqual({ text: 'Hello world', language: 'en' });

    const { items, error } = await tokens;
    expect(error).toBeNull();
    expect(items.map((batch) => batch.map((t) => [t.text, t.isFinal]))).toEqual([
      [
        ['Hello', true],
        [' wor', false],
      ],
      [[' world', true]],
    ]);
    expect(items[0][0]).toEqual({ text: 'Hello', isFinal: true, language: 'en', confidence: 0.97, startMs: 0, endMs: 0 });

    const [recorded] = await waitFor(async () => {
      const all = await sessions();
      return all[0]?.closed ? all : null;
    }, 'the socket to close');
    expect(recorded.frames[0].type).toBe('text');
    expect(JSON.parse(recorded.frames[0].text!)).toEqual(recorded.start);
    const binary = recorded.frames.slice(1, 11);
    expect(binary.every((f) => f.type === 'binary')).toBe(true);
    binary.forEach((frame, i) => expect(bytesOf(frame).equals(Buffer.from(chunks[i]))).toBe(true));
    const finalize = JSON.stringify({ type: 'finalize' });
    expect(recorded.frames.slice(11)).toEqual([
      { type: 'text', length: finalize.length, text: finalize },
      { type: 'text', length: 0, text: '' },
    ]);
    expect(recorded.endMarkers).toBe(1);
  });

  it('puts the session options in the start frame and leaves absent ones out', async () => {
    const audio = scriptedAudio();
    const context = { text: 'Known terms: Sorvel', terms: ['Sorvel'] };
    const session = await client().transcribe(audio, { languageHints: ['fr'], lockLanguage: true, context });
    await waitFor(async () => (await sessions())[0]?.start, 'the start frame');
    expect((await sessions())[0].start).toEqual({
      api_key: 'temp-1',
      model: 'stt-rt-v5',
      audio_format: 'pcm_s16le',
      sample_rate: 16000,
      num_channels: 1,
      enable_language_identification: false,
      enable_endpoint_detection: true,
      language_hints: ['fr'],
      language_hints_strict: true,
      context,
    });
    session.abort();
  });

  it.each([
    ['a key a protocol name can hold goes in the protocols list and the start frame', 'temp-a1b2', 'soniox-api-key', 'temp-a1b2', 'protocols'],
    ['a key no protocol name can hold goes in the start frame only', 'temp:a1/b2', null, null, 'start'],
  ])('%s', async (_what, apiKey, protocol, connectionKey, keyVia) => {
    const audio = scriptedAudio();
    const session = await client({ mint: async () => ({ apiKey, expiresAt: new Date(Date.now() + 3600_000) }) }).transcribe(audio, {});
    audio.end();
    expect(await session.finalize()).toEqual({ text: 'Hello world', language: 'en' });
    const [recorded] = await sessions();
    expect([recorded.protocol, recorded.connectionKey, recorded.keyVia, recorded.start?.api_key]).toEqual([protocol, connectionKey, keyVia, apiKey]);
  });

  it('is accepted by a service that refuses keys sent only in the start frame', async () => {
    await peer.control('/__control/auth', { refuseStartMessageKeys: true });
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, {});
    audio.end();
    expect(await session.finalize()).toEqual({ text: 'Hello world', language: 'en' });
  });

  it('sends the context as an object the service takes', async () => {
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, { context: { text: 'Known terms: Sorvel', terms: ['Sorvel'] } });
    audio.end();
    expect(await session.finalize()).toEqual({ text: 'Hello world', language: 'en' });
  });

  it('drops control tokens and pushes no batch for a message of only those', async () => {
    await script({
      onEnd: [
        { tokens: [tok('<end>', true), tok('<FIN>', true)] },
        { tokens: [tok('<a-b>', true), tok('< x>', true), tok('<fin_2>', false), tok('<Fin_x>', true)] },
        { tokens: [], finished: true },
      ],
    });
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, {});
    const tokens = drain(session.tokens);
    audio.end();
    expect(await session.finalize()).toEqual({ text: '<a-b>< x>' });
    const { items } = await tokens;
    expect(items.map((b) => b.map((t) => t.text))).toEqual([['<a-b>', '< x>', '<fin_2>']]);
  });

  it('resolves a finalisation at once when the service finished before it was asked', async () => {
    await script({ onStart: [{ tokens: [tok('Hi', true, { language: 'fr' })], finished: true }] });
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, {});
    const { error } = await drain(session.tokens);
    expect(error).toBeNull();
    const started = Date.now();
    expect(await session.finalize()).toEqual({ text: 'Hi', language: 'fr' });
    expect(Date.now() - started).toBeLessThan(100);
  });

  it('accepts a binary message that holds UTF-8 JSON', async () => {
    await script({ onEnd: [{ binary: JSON.stringify({ tokens: [tok('ça', true)], finished: true }) }] });
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, {});
    audio.end();
    expect(await session.finalize()).toEqual({ text: 'ça' });
  });

  it.each([
    ['error 401', { json: { error_code: 401, error_message: 'Invalid API key.' } }, 'auth_failed', 'Invalid API key.', 401],
    ['error 500', { json: { error_code: 500, error_message: 'Internal error' } }, 'protocol', 'Internal error', 500],
    ['an error without a message', { json: { error_code: 408 } }, 'protocol', 'soniox error', 408],
    ['text that is not JSON', { text: 'not json' }, 'protocol', 'invalid JSON: not json', undefined],
    ['an empty text', { text: '' }, 'protocol', 'non-text message received', undefined],
    ['bytes that are not UTF-8', { binaryHex: 'fffe00' }, 'protocol', 'non-text message received', undefined],
    ['a close before the handshake', { close: 1011 }, 'disconnected', 'socket closed (1011)', 1011],
    ['a connection dropped without a close frame', { terminate: true }, 'disconnected', 'socket closed (1006)', 1006],
  ])('fails the stream on %s and the finalisation at once with the same cause', async (_what, action, code, message, wireCode) => {
    const onConnect = (action as { close?: number; terminate?: boolean }).close || (action as { terminate?: boolean }).terminate;
    await script(onConnect ? { onConnect: [action] } : { onStart: [action] });
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, {});
    audio.push(pcmChunk(0));
    const { error } = await drain(session.tokens);
    expect(error).toBeInstanceOf(SonioxError);
    const failure = error as SonioxError;
    expect([failure.code, failure.message, failure.wireCode]).toEqual([code, message, wireCode]);
    const started = Date.now();
    await expect(session.finalize()).rejects.toBe(failure);
    expect(Date.now() - started).toBeLessThan(200);
  });

  it('fails on a close after the handshake with the close code', async () => {
    await script({ onAudio: { after: 2, actions: [{ close: 4002, reason: 'bye' }] } });
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, {});
    for (let i = 0; i < 5; i++) audio.push(pcmChunk(i));
    const { error } = await drain(session.tokens);
    expect(error).toMatchObject({ code: 'disconnected', message: 'socket closed (4002)', wireCode: 4002 });
  });

  it('truncates an echoed text that is not JSON', async () => {
    await script({ onStart: [{ text: `<html>${'x'.repeat(5000)}` }] });
    const session = await client().transcribe(scriptedAudio(), {});
    const { error } = await drain(session.tokens);
    expect((error as Error).message.startsWith('invalid JSON: <html>xxx')).toBe(true);
    expect((error as Error).message.length).toBeLessThan(400);
  });

  it('forgets the key after a 401 so the next session mints again; other errors keep it', async () => {
    const speech = client();
    await script({ onStart: [{ json: { error_code: 500 } }] }, { onStart: [{ json: { error_code: 401 } }] });
    for (let i = 0; i < 2; i++) {
      const session = await speech.transcribe(scriptedAudio(), {});
      await drain(session.tokens);
    }
    expect(mints).toBe(1);
    const session = await speech.transcribe(scriptedAudio(), {});
    await waitFor(async () => (await sessions())[2]?.start, 'the third start frame');
    expect(mints).toBe(2);
    expect((await sessions()).map((s) => s.start?.api_key)).toEqual(['temp-1', 'temp-1', 'temp-2']);
    session.abort();
  });

  it('reports a key the service refuses as auth_failed', async () => {
    await peer.control('/__control/keys', { valid: ['someone-else'] });
    const session = await client().transcribe(scriptedAudio(), {});
    const { error } = await drain(session.tokens);
    expect(error).toMatchObject({ code: 'auth_failed', wireCode: 401 });
  });

  it('sends what arrived when the audio source fails, then the end marker, and marks the result truncated', async () => {
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, {});
    audio.push(pcmChunk(1));
    audio.push(pcmChunk(2));
    audio.fail(new Error('microphone lost'));
    expect(await session.finalize()).toEqual({ text: 'Hello world', language: 'en', truncated: true });
    const [recorded] = await sessions();
    expect(recorded.frames.map((f) => f.type)).toEqual(['text', 'binary', 'binary', 'text', 'text']);
    expect(recorded.endMarkers).toBe(1);
  });

  it('ends the token stream without an error on abort and closes the socket', async () => {
    await script({ onStart: [{ tokens: [tok('partial', false)] }] });
    const audio = scriptedAudio();
    const session = await client().transcribe(audio, {});
    const iterator = session.tokens[Symbol.asyncIterator]();
    const first = await iterator.next();
    expect(first.done).toBe(false);
    expect((first.value as SonioxToken[]).map((t) => t.text)).toEqual(['partial']);
    session.abort();
    const { items, error } = await drain({ [Symbol.asyncIterator]: () => iterator });
    expect(error).toBeNull();
    expect(items).toEqual([]);
    await waitFor(async () => (await sessions())[0]?.closed, 'the close');
    await expect(session.finalize()).rejects.toMatchObject({ code: 'disconnected' });
  });

  it('times out a finalisation while the handshake never completes and closes the socket', async () => {
    await script({ handshake: 'hang' });
    const audio = scriptedAudio();
    const session = await client({ finalizeTimeoutMs: 300 }).transcribe(audio, {});
    audio.push(pcmChunk(0));
    audio.end();
    const tokens = drain(session.tokens);
    const error = await session.finalize().catch((e) => e);
    expect(error).toMatchObject({ code: 'disconnected', message: 'finalize timeout (300ms)' });
    expect((await tokens).error).toBe(error);
    expect((await sessions())[0].hung).toBe(true);
  });

  it('rejects transcribe with the minting error before any socket exists', async () => {
    const failure = new Error('mint refused');
    await expect(client({ mint: () => Promise.reject(failure) }).transcribe(scriptedAudio(), {})).rejects.toBe(failure);
    await new Promise((r) => setTimeout(r, 50));
    expect(await sessions()).toEqual([]);
  });
});

describe('buildStartMessage', () => {
  it.each([
    [{}, { enable_language_identification: true }],
    [{ languageHints: ['fr'], lockLanguage: true }, { enable_language_identification: false, language_hints: ['fr'], language_hints_strict: true }],
    [{ languageHints: [] }, { enable_language_identification: true, language_hints: [] }],
    [{ languageHints: ['fr', 'en'], context: { text: 'Voice shortcuts: sign' } }, { enable_language_identification: true, language_hints: ['fr', 'en'], language_hints_strict: true, context: { text: 'Voice shortcuts: sign' } }],
    [{ context: { text: '', terms: [] } }, { enable_language_identification: true }],
    [{ context: { terms: ['Sorvel'], general: [] } }, { enable_language_identification: true, context: { terms: ['Sorvel'] } }],
    [{ enableSpeakerDiarization: true, sampleRate: 48000, model: 'm2' }, { enable_language_identification: true, enable_speaker_diarization: true, sample_rate: 48000, model: 'm2' }],
    [{ enableSpeakerDiarization: false, context: undefined }, { enable_language_identification: true }],
  ])('%j', (options, expected) => {
    const message = buildStartMessage('k', options);
    expect(message).toEqual({
      api_key: 'k',
      model: 'stt-rt-v5',
      audio_format: 'pcm_s16le',
      sample_rate: 16000,
      num_channels: 1,
      enable_endpoint_detection: true,
      ...expected,
    });
    expect(JSON.stringify(message)).not.toContain('null');
  });
});

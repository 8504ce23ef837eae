// @vitest-environment node
// The speech stand-in speaks the service's handshake: the key with the
// connection or in the start frame, `context` as an object. The service's own
// client library runs against it, so the two cannot drift apart unnoticed.
import { AuthError, BadRequestError, SonioxClient } from '@soniox/client';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { startSonioxPeer, WS_PATH } from './main.mjs';

let peer;
beforeAll(async () => {
  peer = await startSonioxPeer();
});
afterAll(() => peer?.close());

const control = async (name, body) => {
  const response = await fetch(`${peer.httpUrl}/__control/${name}`, {
    method: body === undefined ? 'GET' : 'POST',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return response.json();
};
beforeEach(() => control('reset', {}));

const START = { model: 'stt-rt-v5', audio_format: 'pcm_s16le', sample_rate: 16000, num_channels: 1 };

/**
 * One conversation: start frame, then `frames` (default: the end marker); the
 * messages that came back and the protocol chosen.
 */
function converse({ protocols, headers, start, frames = [''] }) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${peer.url}${WS_PATH}`, protocols, { headers });
    const messages = [];
    ws.on('open', () => {
      ws.send(JSON.stringify(start));
      for (const frame of frames) ws.send(frame);
    });
    ws.on('message', (data) => messages.push(JSON.parse(data.toString())));
    ws.on('close', () => resolve({ protocol: ws.protocol, messages }));
    ws.on('error', reject);
  });
}

const finished = (messages) => messages.at(-1)?.finished === true;
const refusal = (messages) => messages.find((m) => m.error_code !== undefined) ?? null;

describe('the times of a conversation', () => {
  it('are noted in the order they came, on the wall clock', async () => {
    const before = Date.now();
    await converse({ protocols: ['soniox-api-key', 'k-1'], start: START, frames: [Buffer.alloc(640), ''] });
    const after = Date.now() + 1;
    const [{ times }] = (await control('sessions')).sessions;
    const steps = ['connected', 'upgrade', 'answered', 'start', 'firstAudio'].map((name) => times[name]);
    for (const at of steps) expect(at).toBeGreaterThanOrEqual(before);
    expect(steps.at(-1)).toBeLessThanOrEqual(after);
    expect([...steps].sort((a, b) => a - b)).toEqual(steps);
  });
});

describe('the key', () => {
  it.each([
    ['the protocols list', { protocols: ['soniox-api-key', 'k-1'], start: START }, 'soniox-api-key', 'protocols'],
    ['the authorization header', { headers: { authorization: 'Bearer k-1' }, start: START }, '', 'authorization'],
    ['the start frame', { start: { ...START, api_key: 'k-1' } }, '', 'start'],
  ])('is read from %s', async (_where, how, protocol, keyVia) => {
    await control('keys', { valid: ['k-1'] });
    const { protocol: chosen, messages } = await converse(how);
    expect(refusal(messages)).toBeNull();
    expect(finished(messages)).toBe(true);
    expect(chosen).toBe(protocol);
    const [session] = (await control('sessions')).sessions;
    expect(session.keyVia).toBe(keyVia);
  });

  it('of the connection wins over the one in the start frame', async () => {
    await control('keys', { valid: ['good'] });
    const { messages } = await converse({ protocols: ['soniox-api-key', 'good'], start: { ...START, api_key: 'stale' } });
    expect(finished(messages)).toBe(true);
    const refused = await converse({ protocols: ['soniox-api-key', 'stale'], start: { ...START, api_key: 'good' } });
    expect(refusal(refused.messages)).toMatchObject({ error_code: 401 });
  });

  it('sent only in the start frame is refused once the stand-in is told to, and a connection key still passes', async () => {
    await control('auth', { refuseStartMessageKeys: true });
    const late = await converse({ start: { ...START, api_key: 'k-1' } });
    expect(refusal(late.messages)).toMatchObject({ error_code: 401 });
    const both = await converse({ protocols: ['soniox-api-key', 'k-1'], start: { ...START, api_key: 'k-1' } });
    expect(refusal(both.messages)).toBeNull();
    await control('reset', {});
    expect(refusal((await converse({ start: { ...START, api_key: 'k-1' } })).messages)).toBeNull();
  });
});

describe('the context', () => {
  it.each([
    ['a string', 'Known terms: Sorvel', 400],
    ['a list', ['Sorvel'], 400],
    ['terms that are not strings', { terms: [1] }, 400],
    ['an unknown section', { words: ['Sorvel'] }, 400],
    ['an object of the four sections', { general: [{ key: 'domain', value: 'dictation' }], text: 'Known terms: Sorvel', terms: ['Sorvel'], translation_terms: [{ source: 'a', target: 'b' }] }, null],
    // The limit is on the whole context, every section counted.
    ['texts of exactly the limit', { general: [{ key: 'k', value: 'v' }], text: 'x'.repeat(4000), terms: ['t'.repeat(5000), 'uu'], translation_terms: [{ source: 'a'.repeat(497), target: 'b'.repeat(499) }] }, null],
    ['one character over the limit', { text: 'x'.repeat(5000), terms: ['t'.repeat(4999), 'uu'] }, 400],
  ])('%s', async (_what, context, code) => {
    const { messages } = await converse({ protocols: ['soniox-api-key', 'k'], start: { ...START, context } });
    expect(refusal(messages)?.error_code ?? null).toBe(code);
  });
});

describe('manual finalisation', () => {
  const FINALIZE = JSON.stringify({ type: 'finalize' });
  const texts = (messages) => messages.flatMap((m) => (m.tokens ?? []).filter((t) => t.is_final).map((t) => t.text)).join('');
  const LEGACY = { onEnd: [{ tokens: [{ text: 'said', is_final: true }] }, { tokens: [], finished: true }, { close: 1000 }] };

  it.each([
    ['finalize, then the end marker', undefined, [FINALIZE, ''], 'Hello world<fin>', { finalizes: 1, finalizesBeforeEnd: 1 }],
    ['the end marker alone still finalises', undefined, [''], 'Hello world<fin>', { finalizes: 0 }],
    ['a script of the end alone plays once, at the finalize', LEGACY, [FINALIZE, ''], 'said', { finalizes: 1 }],
    ['a second finalize answers <fin> alone', undefined, [FINALIZE, FINALIZE, ''], 'Hello world<fin><fin>', { finalizes: 2 }],
  ])('%s', async (_what, script, frames, transcript, recorded) => {
    if (script) await control('script', { scripts: [script] });
    const { messages } = await converse({ protocols: ['soniox-api-key', 'k'], start: START, frames });
    expect(refusal(messages)).toBeNull();
    expect(texts(messages)).toBe(transcript);
    expect(finished(messages)).toBe(true);
    // Nothing follows `finished`.
    expect(messages.filter((m) => m.finished)).toHaveLength(1);
    const [session] = (await control('sessions')).sessions;
    expect(session).toMatchObject(recorded);
  });

  it('answers the final tokens and <fin> before the end marker is sent', async () => {
    const ws = new WebSocket(`${peer.url}${WS_PATH}`, ['soniox-api-key', 'k']);
    const messages = [];
    await new Promise((resolve) => ws.on('open', resolve));
    const fin = new Promise((resolve) =>
      ws.on('message', (data) => {
        const message = JSON.parse(data.toString());
        messages.push(message);
        if (message.tokens?.some((t) => t.text === '<fin>' && t.is_final)) resolve();
      }),
    );
    ws.send(JSON.stringify(START));
    ws.send(FINALIZE);
    await fin;
    expect(texts(messages)).toBe('Hello world<fin>');
    expect(finished(messages)).toBe(false);
    ws.close();
  });
});

describe('a held answer', () => {
  const HELD = { onEnd: [{ hold: 'final' }, { tokens: [{ text: 'late', is_final: true }] }, { tokens: [], finished: true }, { close: 1000 }] };
  const gates = () => control('gates');

  it('waits at its gate until the gate is released, then plays the rest', async () => {
    await control('script', { scripts: [HELD] });
    const answered = converse({ protocols: ['soniox-api-key', 'k'], start: START });
    await expect.poll(async () => (await gates()).waiting).toEqual(['final']);
    const [session] = (await control('sessions')).sessions;
    expect(session.endMarkers).toBe(1);
    expect(await control('release', { gate: 'final' })).toEqual({ gate: 'final', released: true });
    const { messages } = await answered;
    expect(messages.flatMap((m) => m.tokens.map((t) => t.text))).toEqual(['late']);
    expect(finished(messages)).toBe(true);
    expect(await gates()).toEqual({ waiting: [], released: ['final'] });
  });

  it('released before the conversation comes to it, does not wait', async () => {
    await control('release', { gate: 'final' });
    await control('script', { scripts: [HELD] });
    const { messages } = await converse({ protocols: ['soniox-api-key', 'k'], start: START });
    expect(finished(messages)).toBe(true);
  });
});

describe("the service's own client library", () => {
  // The library opens its socket with the runtime's WebSocket.
  let saved;
  beforeAll(() => {
    saved = globalThis.WebSocket;
    globalThis.WebSocket = WebSocket;
  });
  afterAll(() => {
    globalThis.WebSocket = saved;
  });

  const session = (config = {}) =>
    new SonioxClient({ api_key: 'lib-key', ws_base_url: `${peer.url}${WS_PATH}` }).realtime.stt(
      { model: 'stt-rt-v5', audio_format: 'pcm_s16le', sample_rate: 16000, num_channels: 1, ...config },
      { api_key: 'lib-key' },
    );

  it('streams audio and reads the transcript, with its context as an object', async () => {
    const stt = session({ context: { text: 'Known terms: Sorvel', terms: ['Sorvel'] } });
    const tokens = [];
    stt.on('token', (token) => tokens.push(token));
    await stt.connect();
    stt.sendAudio(new Uint8Array(640));
    await stt.finish();
    expect(tokens.filter((t) => t.is_final).map((t) => t.text).join('')).toBe('Hello world');
    const [recorded] = (await control('sessions')).sessions;
    expect(recorded.start).toMatchObject({ api_key: 'lib-key', context: { text: 'Known terms: Sorvel', terms: ['Sorvel'] } });
    expect(recorded.audioBytes).toBe(640);
  });

  it('finalises on request: the final tokens and its "finalized" event come before the end of the stream', async () => {
    const stt = session();
    const tokens = [];
    stt.on('token', (token) => tokens.push(token));
    const finalized = new Promise((resolve) => stt.on('finalized', resolve));
    await stt.connect();
    stt.sendAudio(new Uint8Array(640));
    stt.finalize();
    await finalized;
    expect(tokens.filter((t) => t.is_final).map((t) => t.text).join('')).toBe('Hello world');
    await stt.finish();
    const [recorded] = (await control('sessions')).sessions;
    expect(recorded).toMatchObject({ finalizes: 1, finalizesBeforeEnd: 1, endMarkers: 1 });
  });

  it.each([
    ['a refused key', () => control('keys', { valid: ['other'] }), {}, AuthError],
    ['a key sent only in the start frame, once that is refused', () => control('auth', { refuseStartMessageKeys: true }), {}, AuthError],
    ['a context that is not an object', async () => {}, { context: 'Known terms: Sorvel' }, BadRequestError],
  ])('raises its own error class for %s', async (_what, arrange, config, ErrorClass) => {
    await arrange();
    const stt = session(config);
    const failed = new Promise((resolve) => stt.on('error', resolve));
    await stt.connect();
    const error = await failed;
    expect(error).toBeInstanceOf(ErrorClass);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { createAsyncQueue } from '@/audio/async-queue';
import type { TranscriptionOptions } from '../ports';
import { buildSessionContext, buildSttContext, buildSttTerms, STT_CONTEXT_CAP, type SonioxResult, type SonioxSession, type SonioxSessionOptions, type SonioxToken } from './soniox-client';
import { drain, scriptedAudio } from './testing/audio';
import { SonioxTranscriptionAdapter } from './transcription-adapter';

function fakeClient(result: SonioxResult = { text: 'Bonjour', language: 'fr', truncated: true }) {
  const tokens = createAsyncQueue<SonioxToken[]>();
  const session: SonioxSession & { aborted: number } = {
    tokens,
    audioFlowing: Promise.resolve(),
    aborted: 0,
    finalize: vi.fn(async () => result),
    received: () => result,
    abort() {
      session.aborted += 1;
    },
  };
  const calls: SonioxSessionOptions[] = [];
  let beforeResolve: () => void = () => {};
  const client = {
    transcribe: vi.fn(async (_audio: AsyncIterable<Uint8Array>, options: SonioxSessionOptions) => {
      calls.push(options);
      beforeResolve();
      return session;
    }),
  };
  return { client, session, tokens, calls, onTranscribe: (fn: () => void) => (beforeResolve = fn) };
}

const options = (extra: Partial<TranscriptionOptions> = {}): TranscriptionOptions => ({
  languageHints: ['fr', 'en'],
  dictionaryEntries: [],
  snippetTriggers: [],
  ...extra,
});

describe('SonioxTranscriptionAdapter', () => {
  it('passes only the hints, the language lock and the context', async () => {
    const fake = fakeClient();
    const adapter = new SonioxTranscriptionAdapter(fake.client);
    await adapter.transcribe(
      scriptedAudio(),
      options({
        languageHints: ['fr'],
        lockLanguage: true,
        dictionaryEntries: [{ id: 'd1', term: 'Sorvel', variants: ['sorvelle'] }],
        snippetTriggers: [' my sig '],
      }),
      new AbortController().signal,
    );
    await adapter.transcribe(scriptedAudio(), options(), new AbortController().signal);
    expect(fake.calls).toEqual([
      {
        languageHints: ['fr'],
        lockLanguage: true,
        context: { text: 'Known terms: Sorvel (sorvelle). Voice shortcuts: my sig', terms: ['Sorvel'] },
      },
      { languageHints: ['fr', 'en'] },
    ]);
  });

  it('hands on tokens as {text, isFinal, language} and the result as {text, language}', async () => {
    const fake = fakeClient();
    const stream = await new SonioxTranscriptionAdapter(fake.client).transcribe(scriptedAudio(), options(), new AbortController().signal);
    fake.tokens.push([
      { text: 'Bon', isFinal: true, language: 'fr', confidence: 0.9, startMs: 0, endMs: 120, speaker: '1' },
      { text: 'jour', isFinal: false },
    ]);
    fake.tokens.close();
    expect((await drain(stream.tokens)).items).toEqual([[{ text: 'Bon', isFinal: true, language: 'fr' }, { text: 'jour', isFinal: false }]]);
    expect(await stream.finalize()).toEqual({ text: 'Bonjour', language: 'fr' });
    stream.abort();
    expect(fake.session.aborted).toBe(1);
  });

  it('passes a stream failure on to the token reader', async () => {
    const fake = fakeClient();
    const stream = await new SonioxTranscriptionAdapter(fake.client).transcribe(scriptedAudio(), options(), new AbortController().signal);
    const failure = new Error('socket closed (1011)');
    fake.tokens.fail(failure);
    expect((await drain(stream.tokens)).error).toBe(failure);
  });

  it('refuses an already aborted start without opening a session', async () => {
    const fake = fakeClient();
    const controller = new AbortController();
    controller.abort();
    await expect(new SonioxTranscriptionAdapter(fake.client).transcribe(scriptedAudio(), options(), controller.signal)).rejects.toThrow(
      'Transcription aborted',
    );
    expect(fake.client.transcribe).not.toHaveBeenCalled();
  });

  it('aborts the session that arrives after the start was cancelled', async () => {
    const fake = fakeClient();
    const controller = new AbortController();
    fake.onTranscribe(() => controller.abort());
    await expect(new SonioxTranscriptionAdapter(fake.client).transcribe(scriptedAudio(), options(), controller.signal)).rejects.toThrow(
      'Transcription aborted',
    );
    expect(fake.session.aborted).toBe(1);
  });
});

describe('buildSttContext', () => {
  it.each([
    [
      'the documented example',
      [{ term: 'PostgreSQL', variants: ['postgres', 'post gres'] }],
      [' my address '],
      'Known terms: PostgreSQL (postgres, post gres). Voice shortcuts: my address',
    ],
    ['terms only, one without variants', [{ term: 'Kubernetes', variants: [] }, { term: 'gRPC', variants: ['g rpc'] }], [], 'Known terms: Kubernetes, gRPC (g rpc)'],
    ['entries without a term are skipped', [{ term: '', variants: ['x'] }], ['  ', 'sig'], 'Voice shortcuts: sig'],
    ['nothing usable', [{ term: '', variants: [] }], ['   ', ''], undefined],
    ['nothing at all', [], [], undefined],
  ])('%s', (_what, entries, triggers, expected) => {
    expect(buildSttContext(entries, triggers)).toBe(expected);
  });

  it('caps the text at 10 000 units', () => {
    const context = buildSttContext([{ term: 'a'.repeat(12_000), variants: [] }], [])!;
    expect(context).toHaveLength(STT_CONTEXT_CAP);
    expect(context.startsWith('Known terms: aaa')).toBe(true);
  });

  it('never cuts inside a surrogate pair', () => {
    const prefix = 'Known terms: ';
    const term = 'a'.repeat(STT_CONTEXT_CAP - prefix.length - 1) + '🎙🎙';
    const context = buildSttContext([{ term, variants: [] }], [])!;
    expect(context).toHaveLength(STT_CONTEXT_CAP - 1);
    expect(context.endsWith('a')).toBe(true);
    expect(/[\uD800-\uDBFF]$/.test(context)).toBe(false);
  });
});

describe('buildSttTerms and the session context', () => {
  it.each([
    ['each term once, in order, without variants', [{ term: 'gRPC', variants: ['g rpc'] }, { term: '', variants: ['x'] }, { term: 'Kafka' }, { term: 'gRPC' }], ['gRPC', 'Kafka']],
    ['none', [{ term: '', variants: ['x'] }], undefined],
  ])('%s', (_what, entries, expected) => {
    expect(buildSttTerms(entries)).toEqual(expected);
  });

  it('leaves out whole the terms past the cap', () => {
    const long = 'b'.repeat(STT_CONTEXT_CAP - 2);
    expect(buildSttTerms([{ term: 'abc' }, { term: long }, { term: 'de' }])).toEqual(['abc']);
    const terms = buildSttTerms(Array.from({ length: 3000 }, (_, i) => ({ term: `t${String(i).padStart(4, '0')}` })))!;
    expect(terms.join('').length).toBeLessThanOrEqual(STT_CONTEXT_CAP);
    expect(terms.join('').length).toBeGreaterThan(STT_CONTEXT_CAP - 5);
  });

  // The service refuses a context whose texts add up to more than the cap.
  it('keeps the whole context within the cap: the text is cut first, then whole terms from the end', () => {
    const dictionary = (count: number) =>
      Array.from({ length: count }, (_, i) => ({ term: `Term${String(i).padStart(4, '0')}`, variants: [`term ${i}`, `turm ${i}`] }));
    const size = (c: { text?: string; terms?: string[] }) => (c.text?.length ?? 0) + (c.terms ?? []).join('').length;
    for (const [count, triggers] of [[2000, ['my signature']], [1200, []], [300, ['my signature']], [3, []]] as const) {
      const entries = dictionary(count);
      const context = buildSessionContext(entries, triggers)!;
      const whole = { text: buildSttContext(entries, triggers, Infinity)!, terms: entries.map((e) => e.term) };
      expect(size(context), `${count} terms`).toBeLessThanOrEqual(STT_CONTEXT_CAP);
      if (size(whole) <= STT_CONTEXT_CAP) {
        expect(context).toEqual(whole);
        continue;
      }
      // Terms go only once there is no text left, and then whole, from the end.
      const terms = context.terms ?? [];
      expect(terms).toEqual(whole.terms.slice(0, terms.length));
      expect(whole.text.startsWith(context.text ?? '')).toBe(true);
      if (terms.length < whole.terms.length) expect(context.text).toBeUndefined();
      expect(size(context)).toBeGreaterThan(STT_CONTEXT_CAP - 10);
    }
  });

  it.each([
    ['triggers only', [], ['sig'], { text: 'Voice shortcuts: sig' }],
    ['terms and triggers', [{ term: 'Sorvel', variants: [] }], ['sig'], { text: 'Known terms: Sorvel. Voice shortcuts: sig', terms: ['Sorvel'] }],
    ['nothing', [], ['  '], undefined],
  ])('%s', (_what, entries, triggers, expected) => {
    expect(buildSessionContext(entries, triggers)).toEqual(expected);
  });
});

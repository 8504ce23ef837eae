// @vitest-environment node
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AnthropicTextRefinementAdapter,
  BASE_PROMPT,
  CLEANUP_MODEL_IDS,
  OUTPUT_CONTRACT,
  REFINEMENT_PIECE_GAP_MS,
  buildSystemPrompt,
  maxTokensFor,
  validateAnthropicKey,
} from './text-refinement';
import type { DictationProfile, RefinementResult } from './ports';
import { usePeer } from './testing/peers';

const fixture = (name: string) => readFileSync(resolve(__dirname, '__fixtures__', `system-prompt-${name}.txt`), 'utf8');

const peer = usePeer('anthropic');

const control = (path: string, body?: unknown): Promise<any> => peer.control(`/__control/${path}`, body);

const requests = async () => (await control('requests')).requests as Array<{ path: string; query: string; headers: Record<string, string>; body: any }>;
const script = (...scripts: unknown[]) => control('script', { scripts });

const profile = (over: Partial<DictationProfile> = {}): DictationProfile => ({
  id: 'p1',
  cleanupEnabled: true,
  languages: ['fr'],
  promptContent: '',
  cleanupModel: null,
  ...over,
});

function adapter(over: { getSecret?: () => Promise<string | null>; timeoutMs?: number } = {}) {
  return new AnthropicTextRefinementAdapter({
    baseURL: peer.url,
    getSecret: over.getSecret ?? (async () => 'sk-ant-test'),
    timeoutMs: over.timeoutMs,
  });
}

async function collect(chunks: AsyncIterable<string>): Promise<{ pieces: string[]; error?: unknown }> {
  const pieces: string[] = [];
  try {
    for await (const piece of chunks) pieces.push(piece);
    return { pieces };
  } catch (error) {
    return { pieces, error };
  }
}

describe('system prompt', () => {
  it.each([
    ['empty', ''],
    ['placeholder-only', '{transcript}'],
    ['blanks', '  \t'],
    ['instruction', '  Écris un email {transcript} poli\n'],
  ])('%s instruction gives the exact prompt', (name, instruction) => {
    expect(buildSystemPrompt(instruction)).toBe(fixture(name));
  });

  it('keeps the arrows, em dashes and blank runs of the fixed texts', () => {
    const lines = BASE_PROMPT.split('\n');
    expect(lines).toHaveLength(15);
    expect(OUTPUT_CONTRACT.split('\n')).toHaveLength(5);
    expect(lines.slice(8, 12).map((line) => /" *→/.exec(line)![0].length - 2)).toEqual([8, 12, 1, 5]);
    expect(lines[5]).toContain('\u2014');
    expect(OUTPUT_CONTRACT.split('\n')[3]).toContain('\u2014');
    expect(BASE_PROMPT + OUTPUT_CONTRACT).not.toMatch(/[\u00a0\u202f\u2019]/);
  });
});

describe('models', () => {
  it.each([
    [null, 'claude-haiku-4-5', 1024],
    ['gpt-4', 'claude-haiku-4-5', 1024],
    ['claude-haiku-4-5', 'claude-haiku-4-5', 1024],
    ['claude-sonnet-4-7', 'claude-sonnet-4-7', 2048],
    ['claude-opus-4-7', 'claude-opus-4-7', 2048],
  ])('%s is sent as %s with %i output tokens', async (cleanupModel, model, maxTokens) => {
    const call = adapter().refine('bonjour', profile({ cleanupModel }), 'user-1', new AbortController().signal);
    await call.final();
    const [request] = await requests();
    expect(request.body.model).toBe(model);
    expect(request.body.max_tokens).toBe(maxTokens);
    expect(maxTokensFor(cleanupModel)).toBe(maxTokens);
  });

  it('lists the models in the order the profiles page offers them', () => {
    expect(CLEANUP_MODEL_IDS).toEqual(['claude-haiku-4-5', 'claude-sonnet-4-7', 'claude-opus-4-7']);
  });
});

describe('refine', () => {
  it('sends one streaming request with the exact fields and headers', async () => {
    const call = adapter().refine('euh salut', profile({ promptContent: 'Sois bref' }), 'user-42', new AbortController().signal);
    await call.final();
    const [request] = await requests();
    expect(request.path).toBe('/v1/messages');
    expect(request.body).toEqual({
      model: 'claude-haiku-4-5',
      max_tokens: 1024,
      system: buildSystemPrompt('Sois bref'),
      messages: [{ role: 'user', content: 'euh salut' }],
      metadata: { user_id: 'user-42' },
      stream: true,
    });
    expect(request.headers['x-api-key']).toBe('sk-ant-test');
    expect(request.headers['anthropic-version']).toBe('2023-06-01');
    expect(request.headers['anthropic-dangerous-direct-browser-access']).toBe('true');
  });

  it('leaves out metadata without a user id', async () => {
    await adapter().refine('salut', profile(), '', new AbortController().signal).final();
    const [request] = await requests();
    expect(request.body).not.toHaveProperty('metadata');
    expect(request.body).not.toHaveProperty('temperature');
  });

  it('streams the pieces in order and reports the usage', async () => {
    await script({ kind: 'ok', deltas: ['Salut', ', ça ', 'va ?'], usage: { input: 12, output: 7 } });
    const call = adapter().refine('salut ca va', profile(), 'u', new AbortController().signal);
    const [{ pieces, error }, result] = await Promise.all([collect(call.chunks), call.final()]);
    expect(error).toBeUndefined();
    expect(pieces).toEqual(['Salut', ', ça ', 'va ?']);
    expect(result).toEqual<RefinementResult>({ text: 'Salut, ça va ?', tokensIn: 12, tokensOut: 7 });
  });

  it.each([
    ['an error event after two pieces', { kind: 'error-after', after: 2, deltas: ['a', 'b', 'c'] }, ['a', 'b'], /overloaded/i],
    ['an answer cut at the output limit', { kind: 'max_tokens', deltas: ['Un texte ', 'coupé'] }, ['Un texte ', 'coupé'], /output limit/],
    ['a connection dropped mid-answer', { kind: 'drop', after: 1, deltas: ['a', 'b'] }, ['a'], /ended before/],
    ['a refused key', { kind: 'status', status: 401 }, [], /401/],
    ['an overloaded service, after its retry', { kind: 'status', status: 529 }, [], /529/],
  ])('fails on %s, keeping the pieces already streamed', async (_name, answer, expectedPieces, message) => {
    await script(answer, answer);
    const call = adapter().refine('texte', profile(), 'u', new AbortController().signal);
    const [{ pieces, error }, outcome] = await Promise.all([
      collect(call.chunks),
      call.final().then(
        () => null,
        (e: unknown) => e,
      ),
    ]);
    expect(pieces).toEqual(expectedPieces);
    expect(String((outcome as Error)?.message)).toMatch(message);
    expect(error).toBe(outcome);
  });

  it('retries an overloaded service once', async () => {
    await script({ kind: 'status', status: 529 }, { kind: 'ok', deltas: ['ok'] });
    const result = await adapter().refine('texte', profile(), 'u', new AbortController().signal).final();
    expect(result.text).toBe('ok');
    expect((await requests()).length).toBe(2);
  });

  it.each([
    ['null', null],
    ['empty', ''],
  ])('without a key (%s) fails and sends nothing', async (_name, key) => {
    const call = adapter({ getSecret: async () => key }).refine('x', profile(), 'u', new AbortController().signal);
    await expect(call.final()).rejects.toThrow('anthropic key missing');
    expect(await requests()).toEqual([]);
  });

  it('passes a secret-store failure on', async () => {
    const storeError = Object.assign(new Error('secrets_get failed: keyring locked'), { code: 'store_failed' });
    const call = adapter({ getSecret: () => Promise.reject(storeError) }).refine('x', profile(), 'u', new AbortController().signal);
    await expect(call.final()).rejects.toBe(storeError);
  });

  it('cancelling aborts the request', async () => {
    await script({ kind: 'hang' });
    const controller = new AbortController();
    const call = adapter().refine('x', profile(), 'u', controller.signal);
    await vi.waitFor(async () => expect((await requests()).length).toBe(1));
    controller.abort(new Error('cancelled by user'));
    await expect(call.final()).rejects.toThrow('cancelled by user');
  });

  describe('time limit', () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it('gives up on a request that never answers', async () => {
      await script({ kind: 'hang' });
      const call = adapter().refine('x', profile(), 'u', new AbortController().signal);
      const outcome = call.final().then(
        () => null,
        (e: unknown) => e,
      );
      await vi.waitFor(async () => expect((await requests()).length).toBe(1));
      await vi.advanceTimersByTimeAsync(19_000);
      expect(await Promise.race([outcome, Promise.resolve('pending')])).toBe('pending');
      await vi.advanceTimersByTimeAsync(1_500);
      expect(await outcome).toMatchObject({ name: 'RefinementError', code: 'timeout' });
    });

    it('gives up on an answer that stops coming mid-way, keeping what it had shown', async () => {
      await script({ kind: 'stall', after: 2, deltas: ['Un', ' deux', ' trois'] });
      const call = adapter().refine('x', profile(), 'u', new AbortController().signal);
      const shown: string[] = [];
      const pumped = (async () => {
        try {
          for await (const piece of call.chunks) shown.push(piece);
        } catch {
          // The failure is read from final().
        }
      })();
      const outcome = call.final().then(
        () => null,
        (e: unknown) => e,
      );
      await vi.waitFor(() => expect(shown).toEqual(['Un', ' deux']));
      await vi.advanceTimersByTimeAsync(REFINEMENT_PIECE_GAP_MS - 1_000);
      expect(await Promise.race([outcome, Promise.resolve('pending')])).toBe('pending');
      await vi.advanceTimersByTimeAsync(1_500);
      expect(await outcome).toMatchObject({ name: 'RefinementError', code: 'timeout', message: expect.stringMatching(/stalled/) });
      await pumped;
    });
  });

  // Real time on purpose: 1,500 pieces at 50 a second run for 30 s, longer
  // than the wait for a first piece; what matters is that nothing cuts it.
  it('keeps a long answer that streams for longer than the first-piece wait', { timeout: 120_000 }, async () => {
    await script({ kind: 'ok', count: 1500, perSecond: 50, usage: { input: 40, output: 1500 } });
    const call = adapter().refine('a long dictation', profile({ cleanupModel: 'claude-sonnet-4-7' }), 'u', new AbortController().signal);
    const [{ pieces, error }, result] = await Promise.all([collect(call.chunks), call.final()]);
    expect(error).toBeUndefined();
    expect(pieces).toHaveLength(1500);
    expect(result.text).toBe(pieces.join(''));
    expect(result.text.endsWith(' word.')).toBe(true);
    expect(result.tokensOut).toBe(1500);
  });
});

describe('validateAnthropicKey', () => {
  it('asks the models list once with the three headers', async () => {
    expect(await validateAnthropicKey('sk-ant-valid', { baseURL: peer.url })).toBe(true);
    const [request] = await requests();
    expect(request.path).toBe('/v1/models');
    expect(request.query).toBe('?limit=1');
    expect(request.headers['x-api-key']).toBe('sk-ant-valid');
    expect(request.headers['anthropic-version']).toBe('2023-06-01');
    expect(request.headers['anthropic-dangerous-direct-browser-access']).toBe('true');
  });

  it('is false for a refused key and when nothing answers', async () => {
    await control('keys', { valid: ['sk-good'] });
    expect(await validateAnthropicKey('sk-bad', { baseURL: peer.url })).toBe(false);
    expect(await validateAnthropicKey('sk-good', { baseURL: peer.url })).toBe(true);
    expect(await validateAnthropicKey('sk-good', { baseURL: 'http://127.0.0.1:9' })).toBe(false);
  });
});

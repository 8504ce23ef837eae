// Polishing of a finished transcript by a Claude model, streamed so the
// preview grows while the model writes. The user's own key is read from the
// secrets cache for each request and never logged.

import type Anthropic from '@anthropic-ai/sdk';
import { AppError } from '@/app/errors';
import { createAsyncQueue } from '@/audio/async-queue';
import { buildSettings } from '@/shell/core';
import { getSecret as readSecret } from './speech/secrets-cache';
import type { DictationProfile, PolishPort, RefinementResult, PolishStream } from './ports';
import { BASE_PROMPT, CONTEXT_HEADER, OUTPUT_CONTRACT, PROMPT_SEPARATOR } from './refinement-prompts';

export { BASE_PROMPT, OUTPUT_CONTRACT };

export const CLEANUP_MODEL_IDS = ['claude-haiku-4-5', 'claude-sonnet-4-7', 'claude-opus-4-7'] as const;
export type CleanupModelId = (typeof CLEANUP_MODEL_IDS)[number];
export const DEFAULT_CLEANUP_MODEL: CleanupModelId = 'claude-haiku-4-5';

export const ANTHROPIC_VERSION = '2023-06-01';

/**
 * The wait for the answer's first piece, its single retry included, and then
 * for each next piece. Past either the dictation inserts the transcript: a
 * hung request must not hold every later dictation behind it. A long answer
 * that keeps coming is not cut; its output limit bounds its length.
 */
export const REFINEMENT_TIMEOUT_MS = 20_000;
export const REFINEMENT_PIECE_GAP_MS = 10_000;
const REFINEMENT_MAX_RETRIES = 1;
const KEY_CHECK_TIMEOUT_MS = 15_000;

export function isCleanupModelId(model: unknown): model is CleanupModelId {
  return typeof model === 'string' && (CLEANUP_MODEL_IDS as readonly string[]).includes(model);
}

export function resolveCleanupModel(model: string | null | undefined): CleanupModelId {
  return isCleanupModelId(model) ? model : DEFAULT_CLEANUP_MODEL;
}

export function maxTokensFor(model: string | null | undefined): number {
  return resolveCleanupModel(model) === 'claude-haiku-4-5' ? 1024 : 2048;
}

export function buildSystemPrompt(userPrompt: string | null | undefined): string {
  const instruction = (userPrompt ?? '').split('{transcript}').join('').trim();
  if (instruction === '') return BASE_PROMPT + PROMPT_SEPARATOR + OUTPUT_CONTRACT;
  return BASE_PROMPT + PROMPT_SEPARATOR + CONTEXT_HEADER + '\n' + instruction + PROMPT_SEPARATOR + OUTPUT_CONTRACT;
}

export type RefinementErrorCode = 'key_missing' | 'max_tokens' | 'timeout';

export class RefinementError extends AppError {
  declare readonly code: RefinementErrorCode;
  constructor(message: string, code: RefinementErrorCode, options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'RefinementError';
  }
}

function anthropicBase(): string {
  return buildSettings().anthropicBase.replace(/\/+$/, '');
}

// ------------------------------------------------------------ client

// The vendor's library is most of this module's weight and only a polishing
// needs it, so it loads then (or when a dictation that will be polished
// starts) instead of with the page.
let library: Promise<typeof Anthropic> | null = null;

export function loadClaudeLibrary(): Promise<typeof Anthropic> {
  if (!library) {
    library = import('@anthropic-ai/sdk').then(
      (module) => module.default,
      (error: unknown) => {
        // A failed load (say, a page being torn down) may be tried again.
        library = null;
        throw error;
      },
    );
  }
  return library;
}

export interface ClaudeStreamRequest {
  system: string;
  user: string;
  userId?: string | null;
  model?: string;
  maxTokens?: number;
  temperature?: number;
}

export interface ClaudeUsage {
  inputTokens: number;
  outputTokens: number;
}

export interface ClaudeStream extends AsyncIterable<string> {
  finalUsage(): ClaudeUsage;
  /** Why the model stopped, once the stream has ended. */
  stopReason(): string | null;
  /** True once the end of the message arrived; an aborted or dropped stream just stops. */
  completed(): boolean;
}

export interface ClaudeClientOptions {
  apiKey: string;
  dangerouslyAllowBrowser?: boolean;
  baseURL?: string;
  timeoutMs?: number;
  maxRetries?: number;
  fetch?: typeof fetch;
}

export class ClaudeClient {
  private readonly client: Promise<Anthropic>;

  constructor(options: ClaudeClientOptions) {
    this.client = loadClaudeLibrary().then((Library) => ClaudeClient.open(Library, options));
    // Seen by the first stream; a client never streamed must not report it.
    this.client.catch(() => {});
  }

  private static open(Library: typeof Anthropic, options: ClaudeClientOptions): Anthropic {
    return new Library({
      apiKey: options.apiKey,
      baseURL: options.baseURL ?? anthropicBase(),
      dangerouslyAllowBrowser: options.dangerouslyAllowBrowser ?? false,
      timeout: options.timeoutMs ?? REFINEMENT_TIMEOUT_MS,
      maxRetries: options.maxRetries ?? REFINEMENT_MAX_RETRIES,
      ...(options.fetch ? { fetch: options.fetch } : {}),
      // The key travels as `x-api-key` (the library would send a bearer token),
      // with the API version this client speaks, whatever the library's default.
      defaultHeaders: {
        'x-api-key': options.apiKey,
        Authorization: null,
        'anthropic-version': ANTHROPIC_VERSION,
        ...(options.dangerouslyAllowBrowser ? { 'anthropic-dangerous-direct-browser-access': 'true' } : {}),
      },
    });
  }

  /** `onEvent` hears the type of every event of the answer: the sign that it still comes. */
  stream(request: ClaudeStreamRequest, signal?: AbortSignal, onEvent?: (type: string) => void): ClaudeStream {
    const model = request.model ?? DEFAULT_CLEANUP_MODEL;
    const params = {
      model,
      max_tokens: request.maxTokens ?? 1024,
      system: request.system,
      messages: [{ role: 'user' as const, content: request.user }],
      ...(request.userId ? { metadata: { user_id: request.userId } } : {}),
      ...(request.temperature !== undefined ? { temperature: request.temperature } : {}),
      stream: true as const,
    };
    const usage: ClaudeUsage = { inputTokens: 0, outputTokens: 0 };
    let stopReason: string | null = null;
    let completed = false;
    const opened = this.client;

    async function* pieces(): AsyncGenerator<string> {
      const client = await opened;
      if (signal?.aborted) throw abortReason(signal);
      const events = await client.messages.create(params, signal ? { signal } : undefined);
      for await (const event of events) {
        onEvent?.(event.type);
        if (event.type === 'message_start') {
          usage.inputTokens = event.message.usage?.input_tokens ?? 0;
          usage.outputTokens = event.message.usage?.output_tokens ?? 0;
        } else if (event.type === 'content_block_delta' && event.delta.type === 'text_delta') {
          yield event.delta.text;
        } else if (event.type === 'message_delta') {
          if (event.usage?.output_tokens != null) usage.outputTokens = event.usage.output_tokens;
          if (event.usage?.input_tokens != null) usage.inputTokens = event.usage.input_tokens;
          stopReason = event.delta.stop_reason ?? stopReason;
        } else if (event.type === 'message_stop') {
          completed = true;
        }
      }
    }

    return {
      [Symbol.asyncIterator]: () => pieces(),
      finalUsage: () => ({ ...usage }),
      stopReason: () => stopReason,
      completed: () => completed,
    };
  }
}

// ------------------------------------------------------------ adapter

export interface AnthropicTextRefinementOptions {
  /** Reads the stored key; default the page's secrets cache. */
  getSecret?: (provider: 'anthropic') => Promise<string | null>;
  baseURL?: string;
  /** The wait for the first piece. */
  timeoutMs?: number;
  /** The wait for each piece after the first. */
  pieceGapMs?: number;
  fetch?: typeof fetch;
}

export class AnthropicTextRefinementAdapter implements PolishPort {
  private readonly getSecret: (provider: 'anthropic') => Promise<string | null>;

  constructor(private readonly options: AnthropicTextRefinementOptions = {}) {
    this.getSecret = options.getSecret ?? ((provider) => readSecret(provider));
  }

  refine(transcript: string, profile: DictationProfile, userId: string, signal: AbortSignal): PolishStream {
    const chunks = createAsyncQueue<string>();
    const final = this.run(transcript, profile, userId, signal, (piece) => chunks.push(piece)).then(
      (result) => {
        chunks.close();
        return result;
      },
      (error: unknown) => {
        chunks.fail(error);
        throw error;
      },
    );
    // `final` may be read late or never; its rejection is reported through it.
    final.catch(() => {});
    return { chunks, final: () => final };
  }

  private async run(
    transcript: string,
    profile: DictationProfile,
    userId: string,
    signal: AbortSignal,
    push: (piece: string) => void,
  ): Promise<RefinementResult> {
    const apiKey = await this.getSecret('anthropic');
    if (!apiKey) throw new RefinementError('anthropic key missing', 'key_missing');
    if (signal.aborted) throw abortReason(signal);

    const model = resolveCleanupModel(profile.cleanupModel);
    const timeoutMs = this.options.timeoutMs ?? REFINEMENT_TIMEOUT_MS;
    const gapMs = this.options.pieceGapMs ?? REFINEMENT_PIECE_GAP_MS;
    // One controller for the request: the caller's cancel and our time limits both end it.
    const request = new AbortController();
    const onAbort = () => request.abort();
    signal.addEventListener('abort', onAbort, { once: true });
    // A watchdog, not a limit on the whole answer: armed for the first piece
    // of text, then re-armed by every event that arrives after it.
    let timedOut: number | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = (ms: number) => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        timedOut = ms;
        request.abort();
      }, ms);
    };
    arm(timeoutMs);
    let writing = false;

    const client = new ClaudeClient({
      apiKey,
      dangerouslyAllowBrowser: true,
      baseURL: this.options.baseURL,
      timeoutMs,
      maxRetries: REFINEMENT_MAX_RETRIES,
      fetch: this.options.fetch,
    });
    let text = '';
    try {
      const stream = client.stream(
        {
          system: buildSystemPrompt(profile.promptContent),
          user: transcript,
          userId,
          model,
          maxTokens: maxTokensFor(model),
        },
        request.signal,
        (type) => {
          if (type === 'content_block_delta') writing = true;
          if (writing) arm(gapMs);
        },
      );
      for await (const piece of stream) {
        if (signal.aborted) throw abortReason(signal);
        text += piece;
        push(piece);
      }
      if (signal.aborted) throw abortReason(signal);
      if (!stream.completed()) {
        if (timedOut !== null) throw new RefinementError(timeoutMessage(timedOut, writing), 'timeout');
        throw new Error('polishing answer ended before the end of the message');
      }
      if (stream.stopReason() === 'max_tokens') {
        // A text cut mid-sentence would be typed as if it were whole.
        throw new RefinementError('polished text reached the output limit', 'max_tokens');
      }
      const usage = stream.finalUsage();
      return { text, tokensIn: usage.inputTokens, tokensOut: usage.outputTokens };
    } catch (error) {
      if (signal.aborted) throw abortReason(signal);
      if (timedOut !== null && !(error instanceof RefinementError)) {
        throw new RefinementError(timeoutMessage(timedOut, writing), 'timeout', { cause: error });
      }
      throw error;
    } finally {
      clearTimeout(timer);
      signal.removeEventListener('abort', onAbort);
    }
  }
}

function timeoutMessage(ms: number, started: boolean): string {
  const seconds = Math.round(ms / 1000);
  return started ? `polishing answer stalled for ${seconds} s` : `polishing gave no answer within ${seconds} s`;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new Error('aborted');
}

// ------------------------------------------------------------ key check

export type AnthropicKeyCheck = 'valid' | 'invalid' | 'unverified';

/**
 * One models-list request with the key: 2xx is valid, 401/403 a refused key;
 * anything else (429, 5xx, no answer) says nothing about the key.
 */
export async function checkAnthropicKey(
  key: string,
  options: { baseURL?: string; fetch?: typeof fetch; timeoutMs?: number } = {},
): Promise<AnthropicKeyCheck> {
  const base = (options.baseURL ?? anthropicBase()).replace(/\/+$/, '');
  const doFetch = options.fetch ?? fetch;
  try {
    const response = await doFetch(`${base}/v1/models?limit=1`, {
      method: 'GET',
      headers: {
        'x-api-key': key,
        'anthropic-version': ANTHROPIC_VERSION,
        'anthropic-dangerous-direct-browser-access': 'true',
      },
      signal: AbortSignal.timeout(options.timeoutMs ?? KEY_CHECK_TIMEOUT_MS),
    });
    await response.body?.cancel().catch(() => {});
    if (response.status >= 200 && response.status < 300) return 'valid';
    return response.status === 401 || response.status === 403 ? 'invalid' : 'unverified';
  } catch {
    return 'unverified';
  }
}

/** True when the API accepts the key; any other answer, or no answer, is false. */
export async function validateAnthropicKey(
  key: string,
  options: { baseURL?: string; fetch?: typeof fetch; timeoutMs?: number } = {},
): Promise<boolean> {
  return (await checkAnthropicKey(key, options)) === 'valid';
}

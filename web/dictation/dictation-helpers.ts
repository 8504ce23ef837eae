// General helpers of the dictation engine: session ids, languages and
// transcription options, durations, abortable waits, and watching an audio
// source. None of them holds state.
import type { AudioSource, DictationProfile, DictionaryEntry, Snippet, TranscriptionOptions } from './ports';

const FALLBACK_LANGUAGES = ['fr', 'en'];

/** Typing runs keystroke by keystroke, so a long text gets a longer limit. */
export function insertionTimeLimitMs(text: string): number {
  return 20_000 + 50 * text.length;
}
const ID_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-';
export const noop = () => {};

/** 21 URL-safe characters, each from the low six bits of a random byte. */
export function createSessionId(): string {
  const bytes = new Uint8Array(21);
  crypto.getRandomValues(bytes);
  let id = '';
  for (const byte of bytes) id += ID_ALPHABET[byte & 63];
  return id;
}

export function resolveLanguages(profileLanguages: readonly string[] | undefined, defaults: readonly string[] | undefined): string[] {
  if (profileLanguages && profileLanguages.length > 0) return [...profileLanguages];
  if (defaults && defaults.length > 0) return [...defaults];
  return [...FALLBACK_LANGUAGES];
}

export function buildTranscriptionOptions(
  profile: DictationProfile,
  defaultLanguages: readonly string[],
  dictionary: readonly DictionaryEntry[],
  snippets: readonly Snippet[],
): TranscriptionOptions {
  const languageHints = resolveLanguages(profile.languages, defaultLanguages);
  return {
    languageHints,
    ...(languageHints.length === 1 ? { lockLanguage: true as const } : {}),
    dictionaryEntries: [...dictionary],
    snippetTriggers: snippets.map((snippet) => snippet.triggerPhrase),
  };
}

/** Whole seconds from press to end, halves rounded up, at least 1. */
export function sttDurationSeconds(startedAt: Date, endedAt: Date): number {
  const ms = endedAt.getTime() - startedAt.getTime();
  return Math.max(1, Math.floor(ms / 1000 + 0.5));
}

/** A timer that honours its signal: rejects at once when the signal aborts. */
export function waitFor(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    if (signal.aborted) {
      reject(abortError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError';
}

export function abortError(): Error {
  const error = new Error('Dictation phase aborted');
  error.name = 'AbortError';
  return error;
}

/** Settles as `promise` does, or rejects with an AbortError as soon as `signal` aborts. */
export function abortable<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) {
    promise.catch(noop);
    return Promise.reject(abortError());
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

/** Wraps the audio source to notice the first chunk read and a failing read. */
export function observeAudio(
  source: AudioSource,
  hooks: { onFirstChunk: () => void; onError: (error: unknown) => void },
): AudioSource {
  let seen = false;
  return {
    stop: (until?: number) => source.stop(until),
    [Symbol.asyncIterator](): AsyncIterator<Uint8Array> {
      const inner = source[Symbol.asyncIterator]();
      return {
        async next() {
          let result: IteratorResult<Uint8Array>;
          try {
            result = await inner.next();
          } catch (error) {
            hooks.onError(error);
            throw error;
          }
          if (!result.done && !seen) {
            seen = true;
            hooks.onFirstChunk();
          }
          return result;
        },
        async return(value?: unknown) {
          if (inner.return) return inner.return(value);
          return { value: undefined, done: true };
        },
      };
    },
  };
}

/** Runs `run` and waits for it, ignoring whatever it throws or rejects with. */
export function swallow(run: () => unknown): Promise<void> {
  try {
    return Promise.resolve(run()).then(noop, noop);
  } catch {
    return Promise.resolve();
  }
}

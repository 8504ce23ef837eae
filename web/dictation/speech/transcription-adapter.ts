// The dictation actor's transcription port over the Soniox client.
import type {
  AudioSource,
  FinalTranscript,
  TranscriptionOptions,
  TranscriptionPort,
  TranscriptionStream,
  TranscriptToken,
} from '../ports';
import { buildSessionContext, type SonioxClient, type SonioxResult, type SonioxSessionOptions, type SonioxToken } from './soniox-client';

async function* toTranscriptBatches(batches: AsyncIterable<SonioxToken[]>): AsyncIterable<TranscriptToken[]> {
  for await (const batch of batches) {
    yield batch.map((token) => {
      const out: TranscriptToken = { text: token.text, isFinal: token.isFinal };
      if (token.language !== undefined) out.language = token.language;
      return out;
    });
  }
}

function toSessionOptions(options: TranscriptionOptions): SonioxSessionOptions {
  const sessionOptions: SonioxSessionOptions = { languageHints: options.languageHints };
  if (options.lockLanguage) sessionOptions.lockLanguage = true;
  const context = buildSessionContext(options.dictionaryEntries ?? [], options.snippetTriggers ?? []);
  if (context !== undefined) sessionOptions.context = context;
  return sessionOptions;
}

export class SonioxTranscriptionAdapter implements TranscriptionPort {
  constructor(private readonly client: Pick<SonioxClient, 'transcribe'>) {}

  async transcribe(
    audio: AudioSource,
    options: TranscriptionOptions | PromiseLike<TranscriptionOptions>,
    signal?: AbortSignal,
  ): Promise<TranscriptionStream> {
    if (signal?.aborted) throw new Error('Transcription aborted');
    const sessionOptions =
      typeof (options as { then?: unknown }).then === 'function'
        ? Promise.resolve(options).then(toSessionOptions)
        : toSessionOptions(options as TranscriptionOptions);
    // Withdrawn options are the session's to act on; without a session (the key failed) nobody waits for them.
    if (sessionOptions instanceof Promise) sessionOptions.catch(() => {});

    const session = await this.client.transcribe(audio, sessionOptions);
    if (signal?.aborted) {
      try {
        session.abort();
      } catch {
        // The session is being dropped either way.
      }
      throw new Error('Transcription aborted');
    }
    const reduce = (result: SonioxResult): FinalTranscript =>
      result.language !== undefined ? { text: result.text, language: result.language } : { text: result.text };
    return {
      tokens: toTranscriptBatches(session.tokens),
      audioFlowing: session.audioFlowing,
      finalize: async (): Promise<FinalTranscript> => reduce(await session.finalize()),
      received: () => reduce(session.received()),
      abort: () => session.abort(),
    };
  }
}

import { createAsyncQueue, type AsyncQueue } from '@/audio/async-queue';
import type {
  AudioSource,
  DictationPlatform,
  DictationProfile,
  DictionaryEntry,
  FinalTranscript,
  FocusedApp,
  InsertMethod,
  InsertionLookAhead,
  InsertionPort,
  PolishPort,
  RefinementResult,
  PolishStream,
  Snippet,
  TranscriptToken,
  TranscriptionOptions,
  TranscriptionPort,
  TranscriptionStream,
} from '../ports';
import { createDeferred, type Deferred } from './deferred';
import { FakeClock } from './fake-clock';

/** One call of a port: its arguments and the answer the test gives by hand. */
export class FakeCall<A, R> {
  readonly answer: Deferred<R> = createDeferred<R>();
  constructor(readonly args: A) {}
  resolve(value: R): void {
    this.answer.resolve(value);
  }
  reject(error: unknown): void {
    this.answer.reject(error);
  }
}

/**
 * A port method that answers by itself through `auto`, or, with `manual`
 * set, leaves every call pending until the test settles it.
 */
export class FakePort<A, R> {
  readonly calls: Array<FakeCall<A, R>> = [];
  manual = false;
  constructor(public auto: (args: A) => R | Promise<R>) {}

  call(args: A): Promise<R> {
    const call = new FakeCall<A, R>(args);
    this.calls.push(call);
    if (!this.manual) {
      Promise.resolve()
        .then(() => this.auto(args))
        .then(
          (value) => call.resolve(value),
          (error) => call.reject(error),
        );
    }
    return call.answer.promise;
  }

  get last(): FakeCall<A, R> {
    const call = this.calls[this.calls.length - 1];
    if (!call) throw new Error('port not called');
    return call;
  }
}

// ------------------------------------------------------------ transcription

/** A speech stream that reads its audio like the real one and is fed tokens by the test. */
export class FakeTranscriptionStream implements TranscriptionStream {
  private readonly tokenQueue: AsyncQueue<TranscriptToken[]> = createAsyncQueue<TranscriptToken[]>();
  readonly tokens: AsyncIterable<TranscriptToken[]> = this.tokenQueue;
  readonly finalizeCalls: Array<FakeCall<AbortSignal | undefined, FinalTranscript>> = [];
  readonly chunksRead: Uint8Array[] = [];
  audioError: unknown = undefined;
  audioEnded = false;
  abortCalls = 0;
  private readonly flowing = createDeferred<void>();
  /** Flows with the first chunk read, unless the stream was opened holding it (then at `flow()`). */
  readonly audioFlowing: Promise<void> = this.flowing.promise;

  constructor(
    audio: AudioSource,
    private readonly finalize$: FakePort<AbortSignal | undefined, FinalTranscript>,
    private readonly log: string[],
    private readonly holdFlow = false,
    private readonly receivedSoFar: () => FinalTranscript = () => ({ text: '' }),
  ) {
    void this.read(audio);
  }

  private async read(audio: AudioSource): Promise<void> {
    try {
      for await (const chunk of audio) {
        this.chunksRead.push(chunk);
        if (!this.holdFlow) this.flow();
      }
      this.audioEnded = true;
    } catch (error) {
      this.audioError = error;
    }
    this.flow();
  }

  flow(): void {
    this.flowing.resolve();
  }

  emit(batch: TranscriptToken[]): void {
    this.tokenQueue.push(batch);
  }

  failTokens(error: unknown): void {
    this.tokenQueue.fail(error);
  }

  finalize(signal?: AbortSignal): Promise<FinalTranscript> {
    this.log.push('finalize');
    const answer = this.finalize$.call(signal);
    this.finalizeCalls.push(this.finalize$.last);
    return answer;
  }

  received(): FinalTranscript {
    return this.receivedSoFar();
  }

  abort(): void {
    this.abortCalls += 1;
    this.tokenQueue.close();
    this.flow();
  }
}

interface TranscribeArgs {
  audio: AudioSource;
  /** Filled in once the caller's options are known. */
  options?: TranscriptionOptions;
  /** Set when the caller withdrew its options. */
  optionsError?: unknown;
  signal: AbortSignal;
}

export class FakeTranscription implements TranscriptionPort {
  readonly streams: FakeTranscriptionStream[] = [];
  /** What `finalize` answers when not manual. */
  finalText: FinalTranscript = { text: 'bonjour le monde', language: 'fr' };
  readonly finalizePort = new FakePort<AbortSignal | undefined, FinalTranscript>(() => this.finalText);
  readonly port: FakePort<TranscribeArgs, TranscriptionStream>;
  /** Streams opened from now on flow only at their `flow()`. */
  holdFlow = false;
  /** What a stream says the service made final so far (asked once its finalisation failed). */
  receivedText: FinalTranscript = { text: '' };

  constructor(private readonly log: string[]) {
    this.port = new FakePort<TranscribeArgs, TranscriptionStream>((args) => this.open(args.audio));
  }

  /** Makes a stream over the call's audio; use it to answer a manual call. */
  open(audio: AudioSource): FakeTranscriptionStream {
    const stream = new FakeTranscriptionStream(audio, this.finalizePort, this.log, this.holdFlow, () => this.receivedText);
    this.streams.push(stream);
    return stream;
  }

  transcribe(
    audio: AudioSource,
    options: TranscriptionOptions | PromiseLike<TranscriptionOptions>,
    signal: AbortSignal,
  ): Promise<TranscriptionStream> {
    this.log.push('transcribe');
    const args: TranscribeArgs = { audio, signal };
    Promise.resolve(options).then(
      (known) => {
        args.options = known;
        this.log.push('options');
      },
      (error) => (args.optionsError = error),
    );
    return this.port.call(args);
  }

  get last(): FakeTranscriptionStream {
    const stream = this.streams[this.streams.length - 1];
    if (!stream) throw new Error('no stream opened');
    return stream;
  }
}

// ------------------------------------------------------------ refinement

export interface RefineCall {
  text: string;
  profile: DictationProfile;
  userId: string;
  signal: AbortSignal;
  chunks: AsyncQueue<string>;
  final: FakeCall<AbortSignal | undefined, RefinementResult>;
}

export class FakePolish implements PolishPort {
  readonly calls: RefineCall[] = [];
  /** Chunks streamed and result given when not manual; an Error rejects `final`. */
  script: { chunks: string[]; result: RefinementResult } | Error = {
    chunks: ['Bonjour', ' le monde.'],
    result: { text: 'Bonjour le monde.', tokensIn: 12, tokensOut: 7 },
  };
  manual = false;

  constructor(private readonly log: string[]) {}

  refine(text: string, profile: DictationProfile, userId: string, signal: AbortSignal): PolishStream {
    this.log.push('refine');
    const chunks = createAsyncQueue<string>();
    const finalPort = new FakePort<AbortSignal | undefined, RefinementResult>(() => {
      throw new Error('unreachable');
    });
    finalPort.manual = true;
    let finalCall: FakeCall<AbortSignal | undefined, RefinementResult> | undefined;
    const call: RefineCall = {
      text,
      profile,
      userId,
      signal,
      chunks,
      get final() {
        if (!finalCall) throw new Error('final not awaited yet');
        return finalCall;
      },
    };
    this.calls.push(call);
    const script = this.script;
    return {
      chunks,
      final: (s?: AbortSignal) => {
        const answer = finalPort.call(s);
        finalCall = finalPort.last;
        if (!this.manual) {
          if (script instanceof Error) {
            chunks.fail(script);
            finalCall.reject(script);
          } else {
            for (const piece of script.chunks) chunks.push(piece);
            chunks.close();
            finalCall.resolve(script.result);
          }
        }
        return answer;
      },
    };
  }

  get last(): RefineCall {
    const call = this.calls[this.calls.length - 1];
    if (!call) throw new Error('refine not called');
    return call;
  }
}

// ------------------------------------------------------------ insertion

export class FakeInsertion implements InsertionPort {
  readonly port = new FakePort<{ text: string; signal: AbortSignal; ahead?: InsertionLookAhead; onWaiting?: (waiting: boolean) => void }, { method: InsertMethod }>(
    () => ({ method: 'keyboard' }),
  );
  readonly lookAheads: InsertionLookAhead[] = [];

  constructor(private readonly log: string[]) {}

  /** How often the typing was readied. */
  prepares = 0;

  prepare(): void {
    this.prepares += 1;
  }

  lookAhead(): InsertionLookAhead {
    this.log.push('look-ahead');
    const ahead = { secureField: Promise.resolve(false) };
    this.lookAheads.push(ahead);
    return ahead;
  }

  insertAtCursor(
    text: string,
    signal: AbortSignal,
    ahead?: InsertionLookAhead,
    onWaiting?: (waiting: boolean) => void,
  ): Promise<{ method: InsertMethod }> {
    this.log.push('insert');
    return this.port.call({ text, signal, ahead, onWaiting });
  }

  get texts(): string[] {
    return this.port.calls.map((call) => call.args.text);
  }
}

// ------------------------------------------------------------ platform

export const TEST_APP: FocusedApp = Object.freeze({
  bundleId: 'C:\\Program Files\\Editor\\editor.exe',
  exeName: 'editor.exe',
  windowTitle: 'Notes',
});

export const TEST_PROFILE: DictationProfile = Object.freeze({
  id: 'profile-default',
  cleanupEnabled: false,
  languages: [],
  promptContent: '',
  cleanupModel: null,
});

export class FakePlatform implements DictationPlatform {
  readonly focusedApp = new FakePort<AbortSignal, FocusedApp>(() => ({ ...TEST_APP }));
  readonly profile: FakePort<{ targetApp: FocusedApp; signal: AbortSignal }, DictationProfile>;
  profileValue: DictationProfile = { ...TEST_PROFILE };
  dictionary: DictionaryEntry[] = [];
  snippets: Snippet[] = [];
  defaultLanguages: string[] = [];
  readonly snippetReads: string[] = [];
  private ids = 0;

  constructor(
    readonly clock: FakeClock,
    private readonly log: string[],
  ) {
    this.profile = new FakePort((): DictationProfile => ({ ...this.profileValue }));
  }

  getFocusedApp(signal: AbortSignal): Promise<FocusedApp> {
    this.log.push('focus');
    return this.focusedApp.call(signal);
  }

  resolveProfile(targetApp: FocusedApp, signal: AbortSignal): Promise<DictationProfile> {
    this.log.push('profile');
    return this.profile.call({ targetApp, signal });
  }

  loadDictionary(): DictionaryEntry[] {
    return this.dictionary;
  }

  loadSnippets(profileId: string): Snippet[] {
    this.snippetReads.push(profileId);
    return this.snippets;
  }

  loadDefaultLanguages(): string[] {
    return this.defaultLanguages;
  }

  wait(ms: number, signal: AbortSignal): Promise<void> {
    return this.clock.wait(ms, signal);
  }

  now(): number {
    return this.clock.now();
  }

  monotonicNow(): number {
    return this.clock.monotonicNow();
  }

  createId(): string {
    this.ids += 1;
    return `S${this.ids}`;
  }
}

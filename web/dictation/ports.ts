// The dictation actor's contract with the rest of the app: the records it
// publishes and the ports and sources the runtime hands it. The actor itself
// does no I/O; everything outside it comes through these.

// ---------------------------------------------------------------- vocabulary

export type DictationState =
  | 'idle'
  | 'preparing'
  | 'recording'
  | 'finalizing'
  | 'refining'
  | 'inserting'
  | 'completed'
  | 'cancelling'
  | 'cancelled'
  | 'failed';

export type CancelReason = 'short_release' | 'esc' | 'app_shutdown';

export type FailureReason = 'start_failed' | 'audio_lost' | 'stt_timeout' | 'insertion_failed' | 'unknown';

export type TerminalStatus = 'done' | 'cancelled' | 'failed';

export type InsertMethod = 'keyboard' | 'clipboard';

/** Events the actor accepts; any other text passes through the mailbox and does nothing. */
export type DictationEvent = 'press' | 'release' | 'escape' | 'shutdown';

/** A press held for less than this with nothing transcribed is a misfire, not a dictation. */
export const SHORT_RELEASE_THRESHOLD_MS = 200;

/** Audio still captured after the key comes up, so the last syllable is not cut. */
export const RELEASE_TAIL_MS = 300;

/**
 * The longest a press's start keeps snapshots from the listeners that wait for
 * it (`subscribe(listener, { afterStart: true })`), when its audio is slow to
 * reach the speech service. Short enough that the island and the start sound
 * still answer the press at once over a distant service's slower handshake.
 */
export const START_GATE_LIMIT_MS = 30;

/**
 * A key's message that seems to have taken longer than this to arrive is
 * taken to have come at once: a wall clock set meanwhile, not a delay.
 */
export const KEY_DELIVERY_LIMIT_MS = 1000;

// ---------------------------------------------------------------- records

/** What the host reports as focused. `focusedUrl` is absent when none is known. */
export interface FocusedApp {
  bundleId: string;
  exeName: string;
  windowTitle: string;
  focusedUrl?: string;
}

/** The per-dictation settings chosen from the user's profiles. */
export interface DictationProfile {
  id: string;
  cleanupEnabled: boolean;
  languages: string[];
  promptContent: string;
  cleanupModel: string | null;
}

/** Backend dictionary entry: spoken `variants` are rewritten to `term`. */
export interface DictionaryEntry {
  id: string;
  term: string;
  variants: string[];
}

/** Backend snippet: `triggerPhrase` is replaced by `expansion`. */
export interface Snippet {
  id: string;
  triggerPhrase: string;
  expansion: string;
  caseSensitive: boolean;
  /** Not read by the engine: the caller has already chosen the snippets. */
  scope?: unknown;
}

export interface TranscriptionOptions {
  languageHints: string[];
  /** Present (and true) only when exactly one language was resolved. */
  lockLanguage?: true;
  dictionaryEntries: DictionaryEntry[];
  snippetTriggers: string[];
}

/** One token of the live transcript. */
export interface TranscriptToken {
  text: string;
  isFinal: boolean;
  language?: string;
}

export interface FinalTranscript {
  text: string;
  language?: string;
}

/**
 * An open speech stream. It reads the audio source by itself; `tokens` yields
 * one non-empty batch per service message; `finalize` resolves once the end of
 * the audio has been processed.
 */
export interface TranscriptionStream {
  tokens: AsyncIterable<TranscriptToken[]>;
  /**
   * Resolves once the service has the session's start and its first audio, or
   * once the stream ended without them; never rejects. A stream without it
   * counts as flowing once it is open.
   */
  audioFlowing?: Promise<void>;
  finalize(signal?: AbortSignal): Promise<FinalTranscript>;
  /** The text the service made final so far: what survives a finalisation that failed. */
  received?(): FinalTranscript;
  abort(): void;
}

export interface RefinementResult {
  text: string;
  tokensIn: number;
  tokensOut: number;
}

/** A polishing call that started at once: pieces as they stream, then the whole. */
export interface PolishStream {
  chunks: AsyncIterable<string>;
  final(signal?: AbortSignal): Promise<RefinementResult>;
}

/**
 * Captured audio: 16-bit little-endian mono PCM chunks, kept from the start
 * until read. `stop` is idempotent and never rejects.
 */
export interface AudioSource extends AsyncIterable<Uint8Array> {
  /**
   * Ends the capture and resolves once its audio has ended. With `until`
   * (wall-clock epoch ms) it captures up to then first: the audio is timed
   * where it is captured, not by a timer here; a later call without `until`
   * ends it at once.
   */
  stop(until?: number): Promise<void>;
}

export interface DictationError {
  reason: FailureReason;
  message: string;
}

/** The record of an ended session, stored and sent by the outbox. */
export interface TerminalSnapshot {
  id: string;
  userId: string;
  profileId: string;
  status: TerminalStatus;
  startedAt: Date;
  endedAt: Date;
  sttDurationSeconds: number;
  llmTokens: number;
  finalText?: string;
  insertMethod?: InsertMethod;
  cancelReason?: CancelReason;
  failureReason?: FailureReason;
  targetApp: FocusedApp;
}

/** One history item: a session that inserted its text. */
export interface CompletionSnapshot {
  sessionId: string;
  finalText: string;
  rawTranscript: string;
  cleanupApplied: boolean;
  insertMethod: InsertMethod;
  completedAt: Date;
}

/** What the actor publishes after every change; a new frozen value each time. */
export interface DictationSnapshot {
  state: DictationState;
  sessionId?: string;
  transcript: string;
  refinementPreview: string;
  error?: DictationError;
  terminal?: TerminalSnapshot;
  history: readonly CompletionSnapshot[];
}

export const INITIAL_DICTATION_SNAPSHOT: DictationSnapshot = Object.freeze({
  state: 'idle',
  transcript: '',
  refinementPreview: '',
  history: Object.freeze([]) as readonly CompletionSnapshot[],
}) as DictationSnapshot;

// ---------------------------------------------------------------- ports

/** Starts the microphone; returns at once, audio is buffered until read. */
export interface AudioCapturePort {
  start(): AudioSource;
}

/**
 * Opens a speech stream over the audio; resolves once it can take audio.
 * Options may come later than the call: the connection opens at once, the
 * audio waits, in order, until they are sent; a rejection drops the stream.
 */
export interface TranscriptionPort {
  transcribe(
    audio: AudioSource,
    options: TranscriptionOptions | PromiseLike<TranscriptionOptions>,
    signal: AbortSignal,
  ): Promise<TranscriptionStream>;
}

/** Polishes a transcript through the language model. */
export interface PolishPort {
  refine(text: string, profile: DictationProfile, userId: string, signal: AbortSignal): PolishStream;
}

/** What an insertion asks the host before it types, asked ahead of the text. */
export interface InsertionLookAhead {
  readonly secureField: Promise<boolean>;
}

/** Types or pastes text at the cursor of the focused application. */
export interface InsertionPort {
  /**
   * Starts the insertion's questions while the transcript is still being
   * finalised, so the text need not wait for their answers; the answers are
   * used by the one insertion they are handed to.
   */
  lookAhead?(): InsertionLookAhead;
  /**
   * Readies the typing for an insertion that comes soon (asked at the
   * release: nothing of the focus goes into it), so the text's first key
   * does not wait for it.
   */
  prepare?(): void;
  /**
   * `onWaiting` hears true when the keys must wait for the keyboard (our own
   * shortcut is still held) and false when they go out after that. Once the
   * signal is aborted, nothing of the text is sent any more.
   */
  insertAtCursor(
    text: string,
    signal: AbortSignal,
    ahead?: InsertionLookAhead,
    onWaiting?: (waiting: boolean) => void,
  ): Promise<{ method: InsertMethod }>;
}

/** Which application has the focus; never rejects for lack of one (a placeholder comes back). */
export interface FocusedAppPort {
  getFocusedApp(signal: AbortSignal): Promise<FocusedApp>;
}

/** The profile that applies to the focused application; rejects when none does. */
export interface ProfileResolverPort {
  resolveProfile(targetApp: FocusedApp, signal: AbortSignal): Promise<DictationProfile>;
}

// ---------------------------------------------------------------- sources

/** The user's dictionary as currently cached. */
export interface DictionarySource {
  loadDictionary(): DictionaryEntry[];
}

/** The snippets that apply to a profile, as currently cached. */
export interface SnippetSource {
  loadSnippets(profileId: string): Snippet[];
}

/** Default language codes from the preferences. */
export interface DefaultLanguagesSource {
  loadDefaultLanguages(): string[];
}

export interface DictationClock {
  /** Resolves after `ms`; rejects at once when `signal` aborts. Default a timer. */
  wait?(ms: number, signal: AbortSignal): Promise<void>;
  /** Wall-clock milliseconds, used for the dates of records. Default `Date.now`. */
  now?(): number;
  /**
   * Monotonic milliseconds for held times, so a clock step cannot turn a tap
   * into a long press. Default `performance.now`, or `now` when only that is given.
   */
  monotonicNow?(): number;
}

/** Everything the actor asks of the host side besides the four main ports. */
export interface DictationPlatform
  extends FocusedAppPort,
    ProfileResolverPort,
    DictionarySource,
    SnippetSource,
    DefaultLanguagesSource,
    DictationClock {
  /** Session ids; default 21 random URL-safe characters. */
  createId?(): string;
}

export interface DictationActorInput {
  userId: string;
  audio: AudioCapturePort;
  transcription: TranscriptionPort;
  /** Absent means no polishing. */
  refinement?: PolishPort;
  insertion: InsertionPort;
  platform: DictationPlatform;
}

export type DictationListener = (snapshot: DictationSnapshot) => void;

export interface SubscribeOptions {
  /**
   * From a press until its audio flows to the speech service (at most
   * START_GATE_LIMIT_MS, and no longer than the session stays preparing or
   * recording), this listener's snapshots are kept back, then handed over in
   * order: the page's thread, which the island shares, is then free when the
   * socket opens. For what the user sees and hears, not for what the
   * dictation needs.
   */
  afterStart?: boolean;
}

export interface DictationActor {
  /** `at`: when the host heard the key of a press or release, wall-clock epoch ms. */
  send(event: DictationEvent | string, at?: number): Promise<void>;
  subscribe(listener: DictationListener, options?: SubscribeOptions): () => void;
  getSnapshot(): DictationSnapshot;
  hasActiveSession(): boolean;
  /** A session is held or capturing its tail: the one Escape would cancel. */
  hasForeground(): boolean;
}

// The dictation actor: one press, speech and release of the shortcut become
// text at the cursor. At most two sessions live at once: the foreground (key
// held, or released and capturing its tail) and the background (awaiting its
// final transcript, polishing, inserting), so the next dictation can start
// while the previous one is still being typed. Every state change runs through
// one serial mailbox; the actor does no I/O of its own.

import { describeError } from '@/app/errors';
import {
  insertionTimeLimitMs,
  createSessionId,
  buildTranscriptionOptions,
  sttDurationSeconds,
  waitFor,
  abortError,
  abortable,
  observeAudio,
  swallow,
  noop,
} from './dictation-helpers';
import { applyDictionary, expandTriggers } from './text-transforms';
import { markStep } from './steps';
import {
  INITIAL_DICTATION_SNAPSHOT,
  KEY_DELIVERY_LIMIT_MS,
  RELEASE_TAIL_MS,
  SHORT_RELEASE_THRESHOLD_MS,
  START_GATE_LIMIT_MS,
  type AudioSource,
  type CancelReason,
  type CompletionSnapshot,
  type DictationActor,
  type DictationActorInput,
  type DictationError,
  type DictationListener,
  type DictationProfile,
  type DictationSnapshot,
  type DictationState,
  type DictionaryEntry,
  type FailureReason,
  type FinalTranscript,
  type FocusedApp,
  type InsertionLookAhead,
  type InsertMethod,
  type Snippet,
  type TerminalSnapshot,
  type TerminalStatus,
  type TranscriptToken,
  type TranscriptionOptions,
  type TranscriptionStream,
} from './ports';

export { INITIAL_DICTATION_SNAPSHOT, RELEASE_TAIL_MS, SHORT_RELEASE_THRESHOLD_MS };

type SessionState = Extract<DictationState, 'preparing' | 'recording' | 'finalizing' | 'refining' | 'inserting' | 'cancelling'>;
type Phase = 'finalizing' | 'refining' | 'inserting';

/** The states in which a press's start may keep the later listeners' snapshots back. */
const GATED_STATES: ReadonlySet<DictationState> = new Set(['preparing', 'recording']);

interface ActorSession {
  id: string;
  startedAt: Date;
  pressedAt: number;
  /** When the host heard the release (monotonic), not when its mailbox item runs. */
  releasedAt?: number;
  /** The same, on the wall clock: the tail's audio is timed from it where it is captured. */
  releasedWallAt?: number;
  audio: AudioSource;
  controller: AbortController;
  liveController: AbortController;
  firstAudioChunkObserved: boolean;
  releaseRequested: boolean;
  dictionary: DictionaryEntry[];
  buffer: { committed: string; provisional: string };
  llmTokens: number;
  state: SessionState;
  preview: string;
  targetApp?: FocusedApp;
  profile?: DictationProfile;
  transcription?: TranscriptionStream;
  finalTranscript?: FinalTranscript;
  refinedText?: string;
  finalText?: string;
  insertMethod?: InsertMethod;
  /** Asked at the end of the tail; stale once polishing has run. */
  insertionAhead?: InsertionLookAhead;
  polishAsked?: boolean;
  /** Lost the microphone, or the speech service's end: what was final is still inserted. */
  failureReason?: 'audio_lost' | 'stt_timeout';
  ended: Promise<void>;
  markEnded: () => void;
}

function orderedSnapshot(s: DictationSnapshot): DictationSnapshot {
  const out: DictationSnapshot = { state: s.state } as DictationSnapshot;
  if (s.sessionId !== undefined) out.sessionId = s.sessionId;
  out.transcript = s.transcript;
  out.refinementPreview = s.refinementPreview;
  if (s.error !== undefined) out.error = Object.freeze({ ...s.error });
  if (s.terminal !== undefined) out.terminal = s.terminal;
  out.history = s.history;
  return Object.freeze(out);
}

export function createDictationActor(input: DictationActorInput): DictationActor {
  const { userId, audio, transcription, refinement, insertion, platform } = input;
  const wallNow = platform.now ? () => platform.now!() : () => Date.now();
  const monotonicNow = platform.monotonicNow
    ? () => platform.monotonicNow!()
    : platform.now
      ? wallNow
      : () => performance.now();
  const createId = platform.createId ? () => platform.createId!() : createSessionId;
  const wait = platform.wait ? (ms: number, signal: AbortSignal) => platform.wait!(ms, signal) : waitFor;

  /** How long ago the host heard a key it stamped `at`; 0 when it did not say. */
  function sinceHeard(at: number | undefined): number {
    if (at === undefined || !Number.isFinite(at)) return 0;
    const since = wallNow() - at;
    return since >= 0 && since <= KEY_DELIVERY_LIMIT_MS ? since : 0;
  }

  let snapshot: DictationSnapshot = INITIAL_DICTATION_SNAPSHOT;
  const listeners = new Set<DictationListener>();
  const laterListeners = new Set<DictationListener>();
  // The press whose start keeps the later listeners' snapshots back (the publication gate).
  let gate: { session: ActorSession; queued: DictationSnapshot[]; limit: AbortController } | null = null;
  let mailbox: Promise<void> = Promise.resolve();
  let insertionChain: Promise<void> = Promise.resolve();
  let foreground: ActorSession | null = null;
  let background: ActorSession | null = null;

  // ------------------------------------------------------------ mailbox

  function enqueue<T>(work: () => T | Promise<T>): Promise<T> {
    const run = mailbox.then(() => work());
    mailbox = run.then(noop, (error) => {
      console.error('[dictation] mailbox event failed', error);
    });
    return run;
  }

  /** Enqueue without caring for the result; the mailbox logs a failure. */
  function post(work: () => unknown): void {
    enqueue(work).catch(noop);
  }

  // ------------------------------------------------------------ publication

  function deliver(to: Set<DictationListener>, published: DictationSnapshot): void {
    for (const listener of [...to]) {
      try {
        listener(published);
      } catch (error) {
        console.error('[dictation] listener failed', error);
      }
    }
  }

  function publish(next: DictationSnapshot): void {
    snapshot = orderedSnapshot(next);
    if (gate && !GATED_STATES.has(snapshot.state)) openGate();
    deliver(listeners, snapshot);
    if (gate) gate.queued.push(snapshot);
    else deliver(laterListeners, snapshot);
  }

  function closeGate(session: ActorSession): void {
    openGate();
    const limit = new AbortController();
    gate = { session, queued: [], limit };
    wait(START_GATE_LIMIT_MS, limit.signal).then(() => openGateOf(session), noop);
  }

  function openGateOf(session: ActorSession): void {
    if (gate?.session === session) openGate();
  }

  function openGate(): void {
    const ended = gate;
    if (!ended) return;
    gate = null;
    ended.limit.abort();
    for (const queued of ended.queued) deliver(laterListeners, queued);
  }

  function patch(fields: Partial<DictationSnapshot>): void {
    publish({ ...snapshot, ...fields });
  }

  function patchForeground(session: ActorSession, fields: Partial<DictationSnapshot>): void {
    if (foreground !== session) return;
    patch({ ...fields, terminal: undefined });
  }

  function patchBackground(session: ActorSession, fields: Partial<DictationSnapshot>): void {
    if (background !== session || foreground) return;
    patch({ ...fields, terminal: undefined });
  }

  function publishTerminal(
    state: DictationState,
    terminal: TerminalSnapshot | undefined,
    history: readonly CompletionSnapshot[],
    error?: DictationError,
  ): void {
    if (foreground) patch({ terminal, history });
    else patch({ state, error, terminal, history });
  }

  // ------------------------------------------------------------ records

  function buildTerminalSnapshot(
    session: ActorSession,
    status: TerminalStatus,
    extra: { cancelReason?: CancelReason; failureReason?: FailureReason; insertMethod?: InsertMethod },
  ): TerminalSnapshot {
    if (!session.profile) throw new Error('Dictation profile missing');
    if (!session.targetApp) throw new Error('Dictation target app missing');
    const endedAt = new Date(wallNow());
    const record: TerminalSnapshot = {
      id: session.id,
      userId,
      profileId: session.profile.id,
      status,
      startedAt: session.startedAt,
      endedAt,
      sttDurationSeconds: sttDurationSeconds(session.startedAt, endedAt),
      llmTokens: session.llmTokens,
    } as TerminalSnapshot;
    if (session.finalText !== undefined) record.finalText = session.finalText;
    if (status === 'done') record.insertMethod = extra.insertMethod ?? 'clipboard';
    if (status === 'cancelled' && extra.cancelReason) record.cancelReason = extra.cancelReason;
    if (status !== 'cancelled' && extra.failureReason) record.failureReason = extra.failureReason;
    record.targetApp = session.targetApp;
    return Object.freeze(record);
  }

  const canPersistSession = (session: ActorSession) => Boolean(session.profile && session.targetApp);
  const isCancelled = (session: ActorSession) => session.controller.signal.aborted;

  function detach(session: ActorSession): void {
    if (foreground === session) foreground = null;
    if (background === session) background = null;
  }

  // ------------------------------------------------------------ press and preparation

  function createActorSession(heardAt?: number): ActorSession {
    const startedAt = new Date(wallNow());
    // Held times count between the keys as the host heard them.
    const pressedAt = monotonicNow() - sinceHeard(heardAt);
    const id = createId();
    let markEnded = noop;
    const ended = new Promise<void>((resolve) => (markEnded = resolve));
    // The microphone starts now; the source keeps the audio until the stream reads it.
    const source = audio.start();
    const session: ActorSession = {
      id,
      startedAt,
      pressedAt,
      audio: observeAudio(source, {
        onFirstChunk: () => {
          markStep('first-chunk');
          post(() => registerFirstAudioChunk(session));
        },
        onError: (error) => post(() => handleAudioFailure(session, error)),
      }),
      controller: new AbortController(),
      liveController: new AbortController(),
      firstAudioChunkObserved: false,
      releaseRequested: false,
      dictionary: [],
      buffer: { committed: '', provisional: '' },
      llmTokens: 0,
      state: 'preparing',
      preview: '',
      ended,
      markEnded,
    };
    return session;
  }

  function acceptPress(heardAt?: number): Promise<void> {
    if (foreground) return Promise.resolve();
    markStep('press');
    let session: ActorSession;
    try {
      session = createActorSession(heardAt);
    } catch (error) {
      patch({ state: 'failed', error: { reason: 'start_failed', message: describeError(error) }, terminal: undefined });
      return Promise.resolve();
    }
    foreground = session;
    closeGate(session);
    // The press's questions go out before anything is published: the
    // snapshot's listeners (the island, the tray, Escape) have work of their
    // own on the page's thread and the host's.
    const start = beginStart(session);
    patch({
      state: 'preparing',
      sessionId: session.id,
      transcript: '',
      refinementPreview: '',
      error: undefined,
      terminal: undefined,
    });
    return enqueue(() => prepare(session, start));
  }

  interface StartRequests {
    opening: Promise<TranscriptionStream>;
    focusedApp: Promise<FocusedApp>;
    settle: { resolve(options: TranscriptionOptions): void; reject(error: unknown): void };
  }

  // The socket's upgrade takes about as long as finding the focused app and
  // its profile, so it runs beside them; only the start message (every option
  // in it comes from the profile) waits, and the audio waits behind it.
  function beginStart(session: ActorSession): StartRequests {
    const signal = session.controller.signal;
    let settle!: StartRequests['settle'];
    const options = new Promise<TranscriptionOptions>((resolve, reject) => (settle = { resolve, reject }));
    options.catch(noop);
    let opening: Promise<TranscriptionStream>;
    try {
      opening = transcription.transcribe(session.audio, options, signal);
    } catch (error) {
      opening = Promise.reject(error);
    }
    let focusedApp: Promise<FocusedApp>;
    try {
      focusedApp = platform.getFocusedApp(signal);
    } catch (error) {
      focusedApp = Promise.reject(error);
    }
    focusedApp.catch(noop);
    return { opening, focusedApp, settle };
  }

  async function prepare(session: ActorSession, { opening, focusedApp, settle }: StartRequests): Promise<void> {
    const signal = session.controller.signal;
    // A stream nobody will use (cancelled, or the start failed) is closed as soon as it exists.
    let opened: TranscriptionStream | undefined;
    let abandoned = false;
    opening.then(
      (stream) => {
        opened = stream;
        if (abandoned || isCancelled(session)) void swallow(() => stream.abort());
      },
      noop,
    );
    // A stream that cannot open fails the start without waiting for the profile.
    const openFailed = opening.then(() => new Promise<never>(noop));
    openFailed.catch(noop);
    const beside = <T>(work: Promise<T>) => Promise.race([abortable(work, signal), openFailed]);
    try {
      session.targetApp = Object.freeze({ ...(await beside(focusedApp)) });
      session.profile = await beside(platform.resolveProfile(session.targetApp, signal));
      session.dictionary = platform.loadDictionary();
      settle.resolve(
        buildTranscriptionOptions(
          session.profile,
          platform.loadDefaultLanguages(),
          session.dictionary,
          platform.loadSnippets(session.profile.id),
        ),
      );
      const stream = await abortable(opening, signal);
      session.transcription = stream;
      void (stream.audioFlowing ?? Promise.resolve()).then(() => openGateOf(session));
      if (foreground !== session || isCancelled(session)) return;
      void pumpTranscript(session, stream);
      startRecordingWhenReady(session);
    } catch (error) {
      abandoned = true;
      settle.reject(error);
      if (opened && opened !== session.transcription) void swallow(() => opened!.abort());
      if (isCancelled(session)) return;
      await failStart(session, error);
    }
  }

  function startRecordingWhenReady(session: ActorSession): void {
    if (foreground !== session || session.state !== 'preparing') return;
    if (!session.transcription || !session.firstAudioChunkObserved || session.releaseRequested) return;
    session.state = 'recording';
    patchForeground(session, { state: 'recording' });
  }

  function registerFirstAudioChunk(session: ActorSession): void {
    if (foreground !== session || isCancelled(session) || session.firstAudioChunkObserved) return;
    session.firstAudioChunkObserved = true;
    startRecordingWhenReady(session);
  }

  async function pumpTranscript(session: ActorSession, stream: TranscriptionStream): Promise<void> {
    const live = session.liveController.signal;
    try {
      for await (const batch of stream.tokens) {
        if (live.aborted || foreground !== session) return;
        post(() => appendSessionTokens(session, batch));
      }
    } catch (error) {
      if (!live.aborted) console.warn('[dictation] live transcript pump interrupted', error);
    }
  }

  function appendSessionTokens(session: ActorSession, batch: readonly TranscriptToken[]): void {
    if (foreground !== session || session.liveController.signal.aborted) return;
    let finals = '';
    let provisional = '';
    for (const token of batch) {
      if (token.isFinal) finals += token.text;
      else provisional += token.text;
    }
    session.buffer.committed += finals;
    session.buffer.provisional = provisional;
    patchForeground(session, { transcript: session.buffer.committed + session.buffer.provisional });
  }

  // ------------------------------------------------------------ release and hand-off

  function canRelease(session: ActorSession): boolean {
    return session.state === 'recording' || (session.state === 'preparing' && session.transcription !== undefined);
  }

  function shouldCancelShortPress(session: ActorSession): boolean {
    const held = (session.releasedAt ?? monotonicNow()) - session.pressedAt;
    return held < SHORT_RELEASE_THRESHOLD_MS && session.buffer.committed === '' && session.buffer.provisional === '';
  }

  /** True when the release acted on the session (finalised or cancelled it). */
  async function releaseForeground(session: ActorSession): Promise<boolean> {
    if (foreground !== session || !canRelease(session)) return false;
    if (shouldCancelShortPress(session)) {
      await cancelSession(session, 'short_release');
    } else {
      await finalizeForeground(session);
    }
    return true;
  }

  async function finalizeForeground(session: ActorSession): Promise<void> {
    const signal = session.controller.signal;
    session.state = 'finalizing';
    patchForeground(session, { state: 'finalizing' });
    session.liveController.abort();
    // The typing gets ready while the tail is captured.
    void swallow(() => insertion.prepare?.());
    try {
      // The tail counts from the key as the host heard it, and the capture
      // ends it where the audio is: no delivery delay or timer of ours in it.
      const tailEnd = (session.releasedWallAt ?? wallNow()) + RELEASE_TAIL_MS;
      await abortable(session.audio.stop(tailEnd), signal);
      markStep('audio-ended');
      // The focus the text goes to is known now; its question to the host
      // runs beside the finalisation.
      session.insertionAhead = insertion.lookAhead?.();
    } catch (error) {
      if (isCancelled(session)) return;
      await failForeground(session, 'stt_timeout', error);
      return;
    }
    handoffToBackground(session);
  }

  function handoffToBackground(session: ActorSession): void {
    if (foreground !== session || isCancelled(session)) return;
    if (!background) {
      startBackground(session);
      return;
    }
    // Only one background at a time: try again once the running one has ended.
    background.ended.then(() => post(() => handoffToBackground(session)));
  }

  function startBackground(session: ActorSession): void {
    foreground = null;
    background = session;
    patch({ terminal: undefined });
    completeInBackground(session).catch((error) => {
      console.error('[dictation] background session failed', error);
    });
  }

  // ------------------------------------------------------------ background work

  function phaseFailure(phase: Phase): FailureReason {
    if (phase === 'finalizing') return 'stt_timeout';
    if (phase === 'inserting') return 'insertion_failed';
    return 'unknown';
  }

  async function completeInBackground(session: ActorSession): Promise<void> {
    const signal = session.controller.signal;
    let phase: Phase = 'finalizing';
    try {
      const stream = session.transcription;
      if (!stream) throw new Error('Dictation transcription missing');
      const final = await finalOrReceived(session, stream, signal);
      const transformed = transformFinalTranscript(session, final);
      markStep('transformed');
      if (background === session) {
        session.finalTranscript = transformed;
        post(() => patchBackground(session, { transcript: transformed.text }));
      }
      phase = 'refining';
      await refineSession(session);
      phase = 'inserting';
      await queueInsertion(session);
    } catch (error) {
      if (isCancelled(session)) return;
      await swallow(() => session.transcription?.abort());
      await enqueue(() => failBackground(session, phaseFailure(phase), error));
    } finally {
      if (foreground !== session && background !== session) session.markEnded();
    }
  }

  /**
   * The final transcript; when the service's end is lost (an error, a dropped
   * connection, no answer in time), the words it had already made final.
   * Only a session with no such words fails.
   */
  async function finalOrReceived(session: ActorSession, stream: TranscriptionStream, signal: AbortSignal): Promise<FinalTranscript> {
    try {
      return await abortable(stream.finalize(signal), signal);
    } catch (error) {
      if (isCancelled(session)) throw error;
      let kept: FinalTranscript | undefined;
      try {
        kept = stream.received?.();
      } catch {
        kept = undefined;
      }
      if (!kept || typeof kept.text !== 'string' || kept.text.trim() === '') throw error;
      console.warn('[dictation] speech ended early, inserting the final text so far', error);
      session.failureReason = 'stt_timeout';
      await swallow(() => stream.abort());
      return kept;
    }
  }

  function transformFinalTranscript(session: ActorSession, final: FinalTranscript): FinalTranscript {
    const text = typeof final?.text === 'string' ? final.text : '';
    const afterDictionary = applyDictionary(text, session.dictionary).result;
    // Snippets are read again: the user may have edited them while speaking.
    const snippets = session.profile ? platform.loadSnippets(session.profile.id) : [];
    const result = expandTriggers(afterDictionary, snippets).result;
    return final?.language === undefined ? { text: result } : { text: result, language: final.language };
  }

  async function refineSession(session: ActorSession): Promise<void> {
    const profile = session.profile;
    const transcript = session.finalTranscript;
    if (!profile?.cleanupEnabled || !refinement || !transcript) return;
    // Nothing to polish: a paid request would only echo an empty text back.
    if (transcript.text.trim() === '') return;
    const signal = session.controller.signal;
    session.polishAsked = true;
    session.preview = '';
    post(() => {
      if (background !== session) return;
      session.state = 'refining';
      patchBackground(session, { state: 'refining', refinementPreview: '' });
    });
    try {
      const call = refinement.refine(transcript.text, profile, userId, signal);
      void pumpRefinement(session, call.chunks);
      const result = await abortable(call.final(signal), signal);
      if (background === session) {
        session.refinedText = typeof result?.text === 'string' ? result.text : '';
        session.llmTokens = (Number(result?.tokensIn) || 0) + (Number(result?.tokensOut) || 0);
      }
    } catch (error) {
      if (isCancelled(session)) throw error;
      console.warn('[dictation] refinement failed, falling back to raw transcript', error);
    }
  }

  async function pumpRefinement(session: ActorSession, chunks: AsyncIterable<string>): Promise<void> {
    try {
      for await (const chunk of chunks) {
        if (background !== session || isCancelled(session)) return;
        post(() => {
          if (background !== session || isCancelled(session)) return;
          session.preview += chunk;
          patchBackground(session, { refinementPreview: session.preview });
        });
      }
    } catch (error) {
      if (!isCancelled(session)) console.warn('[dictation] refinement preview stream interrupted', error);
    }
  }

  // A blank polished answer falls back to the transcript, like a failed one.
  function polishedTextUsed(session: ActorSession): boolean {
    const refined = session.refinedText;
    return !!session.profile?.cleanupEnabled && refined !== undefined && refined.trim() !== '';
  }

  function resolveFinalText(session: ActorSession): string {
    if (polishedTextUsed(session)) return session.refinedText!;
    return session.finalTranscript?.text ?? '';
  }

  function queueInsertion(session: ActorSession): Promise<void> {
    const run = insertionChain.then(() => insertSession(session));
    insertionChain = run.then(noop, noop);
    return run;
  }

  async function insertSession(session: ActorSession): Promise<void> {
    const signal = session.controller.signal;
    if (!session.finalTranscript) throw new Error('Dictation final transcript missing');
    if (signal.aborted) throw abortError();
    session.finalText = resolveFinalText(session);
    post(() => {
      if (background !== session) return;
      session.state = 'inserting';
      patchBackground(session, { state: 'inserting' });
    });
    // Polishing can take seconds, long enough for the focus to move: ask again.
    const ahead = session.polishAsked ? undefined : session.insertionAhead;
    const { method } = await abortable(insertWithinLimit(session.finalText, signal, ahead), signal);
    await enqueue(() => completeSession(session, method));
  }

  /**
   * Insertion with a time limit. One insertion that never returns would
   * otherwise hold the only background slot, and every later dictation would
   * wait behind it in "finalizing". On time-out the insertion's own signal is
   * aborted so the port stops at its next step; the text stays in the record.
   */
  async function insertWithinLimit(
    text: string,
    signal: AbortSignal,
    ahead?: InsertionLookAhead,
  ): Promise<{ method: InsertMethod }> {
    const insertController = new AbortController();
    const watchdog = new AbortController();
    const forward = () => insertController.abort(signal.reason);
    signal.addEventListener('abort', forward, { once: true });
    const limitMs = insertionTimeLimitMs(text);
    const expired = wait(limitMs, watchdog.signal).then(
      () => {
        insertController.abort();
        throw new Error(`Insertion did not finish within ${Math.round(limitMs / 1000)} s`);
      },
      () => new Promise<never>(noop),
    );
    try {
      return await Promise.race([insertion.insertAtCursor(text, insertController.signal, ahead), expired]);
    } finally {
      watchdog.abort();
      signal.removeEventListener('abort', forward);
    }
  }

  function completeSession(session: ActorSession, method: InsertMethod): void {
    if (background !== session) return;
    session.insertMethod = method === 'keyboard' ? 'keyboard' : 'clipboard';
    const terminal = buildTerminalSnapshot(session, 'done', {
      insertMethod: session.insertMethod,
      failureReason: session.failureReason,
    });
    const completion: CompletionSnapshot = Object.freeze({
      sessionId: session.id,
      finalText: session.finalText ?? '',
      rawTranscript: session.finalTranscript?.text ?? '',
      cleanupApplied: polishedTextUsed(session),
      insertMethod: session.insertMethod,
      completedAt: terminal.endedAt,
    });
    background = null;
    publishTerminal('completed', terminal, Object.freeze([completion, ...snapshot.history]));
    session.markEnded();
  }

  // ------------------------------------------------------------ cancellation and failures

  async function cancelSession(session: ActorSession, reason: CancelReason): Promise<void> {
    if (foreground === session) {
      session.state = 'cancelling';
      patchForeground(session, { state: 'cancelling' });
    }
    session.controller.abort();
    session.liveController.abort();
    await Promise.all([swallow(() => session.audio.stop()), swallow(() => session.transcription?.abort())]);
    if (foreground !== session && background !== session) {
      session.markEnded();
      return;
    }
    const terminal = canPersistSession(session) ? buildTerminalSnapshot(session, 'cancelled', { cancelReason: reason }) : undefined;
    detach(session);
    publishTerminal('cancelled', terminal, snapshot.history);
    session.markEnded();
  }

  async function failStart(session: ActorSession, error: unknown): Promise<void> {
    // An open stream would keep the service working on audio nobody will use.
    await Promise.all([swallow(() => session.audio.stop()), swallow(() => session.transcription?.abort())]);
    session.liveController.abort();
    if (foreground === session) {
      foreground = null;
      // Clearing the terminal keeps an earlier session's record from being announced twice.
      patch({ state: 'failed', error: { reason: 'start_failed', message: describeError(error) }, terminal: undefined });
    }
    session.markEnded();
  }

  async function failForeground(session: ActorSession, reason: FailureReason, error: unknown): Promise<void> {
    await Promise.all([swallow(() => session.audio.stop()), swallow(() => session.transcription?.abort())]);
    session.liveController.abort();
    if (foreground === session) {
      const terminal = buildTerminalSnapshot(session, 'failed', { failureReason: reason });
      foreground = null;
      patch({ state: 'failed', error: { reason, message: describeError(error) }, terminal });
    }
    session.markEnded();
  }

  function failBackground(session: ActorSession, reason: FailureReason, error: unknown): void {
    if (background !== session) return;
    const terminal = buildTerminalSnapshot(session, 'failed', { failureReason: reason });
    background = null;
    publishTerminal('failed', terminal, snapshot.history, { reason, message: describeError(error) });
    session.markEnded();
  }

  async function handleAudioFailure(session: ActorSession, error: unknown): Promise<void> {
    if (foreground !== session || session.releaseRequested || isCancelled(session)) return;
    if (session.state === 'preparing') {
      await failStart(session, error);
    } else if (session.state === 'recording') {
      session.failureReason = 'audio_lost';
      await finalizeForeground(session);
    }
  }

  // ------------------------------------------------------------ events

  function send(event: string, at?: number): Promise<void> {
    switch (event) {
      case 'press':
        return acceptPress(at);
      case 'release': {
        const session = foreground;
        if (session && !session.releaseRequested) {
          session.releaseRequested = true;
          const since = sinceHeard(at);
          session.releasedAt = monotonicNow() - since;
          session.releasedWallAt = wallNow() - since;
        }
        return enqueue(async () => (session ? releaseForeground(session) : false)).then((acted) =>
          acted && session ? session.ended : undefined,
        );
      }
      case 'escape': {
        const session = foreground;
        session?.controller.abort();
        return enqueue(async () => {
          if (session && foreground === session) await cancelSession(session, 'esc');
        });
      }
      case 'shutdown': {
        foreground?.controller.abort();
        background?.controller.abort();
        return enqueue(async () => {
          const fg = foreground;
          const bg = background;
          if (!fg && !bg) {
            patch({ state: 'idle', sessionId: undefined, terminal: undefined, error: undefined });
            return;
          }
          if (fg) await cancelSession(fg, 'app_shutdown');
          if (bg) await cancelSession(bg, 'app_shutdown');
        });
      }
      default:
        return enqueue(noop);
    }
  }

  return {
    send,
    subscribe(listener, options = {}) {
      const set = options.afterStart ? laterListeners : listeners;
      set.add(listener);
      return () => {
        set.delete(listener);
      };
    },
    getSnapshot: () => snapshot,
    hasActiveSession: () => foreground !== null || background !== null,
    hasForeground: () => foreground !== null,
  };
}

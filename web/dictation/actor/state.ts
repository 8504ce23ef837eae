// The actor's state and the machinery every phase shares: the serial
// mailbox, publication (with the publication gate) and the terminal records.
// Each phase is a set of functions of this state; none holds state of its own.

import { createSessionId, sttDurationSeconds, waitFor, noop } from '../dictation-helpers';
import {
  INITIAL_DICTATION_SNAPSHOT,
  KEY_DELIVERY_LIMIT_MS,
  START_GATE_LIMIT_MS,
  type AudioSource,
  type CancelReason,
  type CompletionSnapshot,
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
  type TerminalSnapshot,
  type TerminalStatus,
  type TranscriptionStream,
} from '../ports';

type SessionState = Extract<DictationState, 'preparing' | 'recording' | 'finalizing' | 'refining' | 'inserting' | 'cancelling'>;

/** The states in which a press's start may keep the later listeners' snapshots back. */
const GATED_STATES: ReadonlySet<DictationState> = new Set(['preparing', 'recording']);

export interface ActorSession {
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

export interface ActorState {
  readonly input: DictationActorInput;
  readonly wallNow: () => number;
  readonly monotonicNow: () => number;
  readonly createId: () => string;
  readonly wait: (ms: number, signal: AbortSignal) => Promise<void>;
  snapshot: DictationSnapshot;
  readonly listeners: Set<DictationListener>;
  readonly laterListeners: Set<DictationListener>;
  // The press whose start keeps the later listeners' snapshots back (the publication gate).
  gate: { session: ActorSession; queued: DictationSnapshot[]; limit: AbortController } | null;
  mailbox: Promise<void>;
  insertionChain: Promise<void>;
  /** Key held, or released and capturing its tail. */
  foreground: ActorSession | null;
  /** Awaiting its final transcript, polishing, inserting. */
  background: ActorSession | null;
}

export function createActorState(input: DictationActorInput): ActorState {
  const { platform } = input;
  const wallNow = platform.now ? () => platform.now!() : () => Date.now();
  const monotonicNow = platform.monotonicNow
    ? () => platform.monotonicNow!()
    : platform.now
      ? wallNow
      : () => performance.now();
  return {
    // The ports as they were given: replacing one on the input later changes nothing here.
    input: Object.freeze({ ...input }),
    wallNow,
    monotonicNow,
    createId: platform.createId ? () => platform.createId!() : createSessionId,
    wait: platform.wait ? (ms: number, signal: AbortSignal) => platform.wait!(ms, signal) : waitFor,
    snapshot: INITIAL_DICTATION_SNAPSHOT,
    listeners: new Set(),
    laterListeners: new Set(),
    gate: null,
    mailbox: Promise.resolve(),
    insertionChain: Promise.resolve(),
    foreground: null,
    background: null,
  };
}

/** How long ago the host heard a key it stamped `at`; 0 when it did not say. */
export function sinceHeard(actor: ActorState, at: number | undefined): number {
  if (at === undefined || !Number.isFinite(at)) return 0;
  const since = actor.wallNow() - at;
  return since >= 0 && since <= KEY_DELIVERY_LIMIT_MS ? since : 0;
}

// ------------------------------------------------------------ mailbox

export function enqueue<T>(actor: ActorState, work: () => T | Promise<T>): Promise<T> {
  const run = actor.mailbox.then(() => work());
  actor.mailbox = run.then(noop, (error) => {
    console.error('[dictation] mailbox event failed', error);
  });
  return run;
}

/** Enqueue without caring for the result; the mailbox logs a failure. */
export function post(actor: ActorState, work: () => unknown): void {
  enqueue(actor, work).catch(noop);
}

// ------------------------------------------------------------ publication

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

function deliver(to: Set<DictationListener>, published: DictationSnapshot): void {
  for (const listener of [...to]) {
    try {
      listener(published);
    } catch (error) {
      console.error('[dictation] listener failed', error);
    }
  }
}

function publish(actor: ActorState, next: DictationSnapshot): void {
  actor.snapshot = orderedSnapshot(next);
  if (actor.gate && !GATED_STATES.has(actor.snapshot.state)) openGate(actor);
  deliver(actor.listeners, actor.snapshot);
  if (actor.gate) actor.gate.queued.push(actor.snapshot);
  else deliver(actor.laterListeners, actor.snapshot);
}

export function closeGate(actor: ActorState, session: ActorSession): void {
  openGate(actor);
  const limit = new AbortController();
  actor.gate = { session, queued: [], limit };
  actor.wait(START_GATE_LIMIT_MS, limit.signal).then(() => openGateOf(actor, session), noop);
}

export function openGateOf(actor: ActorState, session: ActorSession): void {
  if (actor.gate?.session === session) openGate(actor);
}

function openGate(actor: ActorState): void {
  const ended = actor.gate;
  if (!ended) return;
  actor.gate = null;
  ended.limit.abort();
  for (const queued of ended.queued) deliver(actor.laterListeners, queued);
}

export function patch(actor: ActorState, fields: Partial<DictationSnapshot>): void {
  publish(actor, { ...actor.snapshot, ...fields });
}

export function patchForeground(actor: ActorState, session: ActorSession, fields: Partial<DictationSnapshot>): void {
  if (actor.foreground !== session) return;
  patch(actor, { ...fields, terminal: undefined });
}

export function patchBackground(actor: ActorState, session: ActorSession, fields: Partial<DictationSnapshot>): void {
  if (actor.background !== session || actor.foreground) return;
  patch(actor, { ...fields, terminal: undefined });
}

export function publishTerminal(
  actor: ActorState,
  state: DictationState,
  terminal: TerminalSnapshot | undefined,
  history: readonly CompletionSnapshot[],
  error?: DictationError,
): void {
  if (actor.foreground) patch(actor, { terminal, history });
  else patch(actor, { state, error, terminal, history });
}

// ------------------------------------------------------------ records

export function buildTerminalSnapshot(
  actor: ActorState,
  session: ActorSession,
  status: TerminalStatus,
  extra: { cancelReason?: CancelReason; failureReason?: FailureReason; insertMethod?: InsertMethod },
): TerminalSnapshot {
  if (!session.profile) throw new Error('Dictation profile missing');
  if (!session.targetApp) throw new Error('Dictation target app missing');
  const endedAt = new Date(actor.wallNow());
  const record: TerminalSnapshot = {
    id: session.id,
    userId: actor.input.userId,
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

export const canPersistSession = (session: ActorSession) => Boolean(session.profile && session.targetApp);
export const isCancelled = (session: ActorSession) => session.controller.signal.aborted;

export function detach(actor: ActorState, session: ActorSession): void {
  if (actor.foreground === session) actor.foreground = null;
  if (actor.background === session) actor.background = null;
}

// The island follows the main window through two streams: the dictation's
// ("dictation:stream", answered on "dictation:actions") and the updater's.
// Messages come from another window, so each is checked before it is used;
// a registration that fails is tried again after a growing pause.
import { useCallback, useEffect } from 'react';
import { publishDictationAction, publishUpdaterAction, subscribeWithReplay, type StreamPair } from '@/app/broadcast-channels';
import type { DictationActionMessage, DictationStreamMessage, StreamResult, StreamState } from '@/dictation/dictation-stream';
import type { DictationState } from '@/dictation/ports';
import type { SttFailureClass } from '@/dictation/speech/stt-keys';
import type { IslandActions } from './island-runtime';

/** Pauses before each new try of a failed registration. */
export const STREAM_RETRY_DELAYS_MS: readonly number[] = [500, 1000, 2000, 4000, 8000];

const STATUSES: ReadonlySet<string> = new Set<DictationState>([
  'idle',
  'preparing',
  'recording',
  'finalizing',
  'refining',
  'inserting',
  'completed',
  'cancelling',
  'cancelled',
  'failed',
]);
const STT_FAILURES: ReadonlySet<string> = new Set<SttFailureClass>(['invalid_key', 'no_credit', 'provider_down', 'network']);

type Loose = Record<string, unknown>;
const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v);
const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const isTime = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function parseState(raw: Loose): StreamState | null {
  if (typeof raw.status !== 'string' || !STATUSES.has(raw.status)) return null;
  const profileName = typeof raw.profileName === 'string' ? raw.profileName : null;
  const sttFailure = typeof raw.sttFailure === 'string' && STT_FAILURES.has(raw.sttFailure) ? (raw.sttFailure as SttFailureClass) : null;
  return { status: raw.status as DictationState, profileName, sttFailure };
}

function parseResult(raw: Loose): StreamResult | null {
  if (!isCount(raw.wordCount) || !isTime(raw.occurredAtMs)) return null;
  if (raw.outcome === 'inserted') return { outcome: 'inserted', wordCount: raw.wordCount, occurredAtMs: raw.occurredAtMs };
  if (raw.outcome === 'insert_failed' && typeof raw.finalText === 'string') {
    return { outcome: 'insert_failed', wordCount: raw.wordCount, occurredAtMs: raw.occurredAtMs, finalText: raw.finalText };
  }
  return null;
}

/** A well-formed dictation stream message, or null for anything else. */
export function parseDictationStreamMessage(raw: unknown): DictationStreamMessage | null {
  if (!isObject(raw)) return null;
  switch (raw.kind) {
    case 'state': {
      const state = parseState(raw);
      return state ? { kind: 'state', status: state.status, profileName: state.profileName, sttFailure: state.sttFailure ?? null } : null;
    }
    case 'result': {
      const result = parseResult(raw);
      return result ? { kind: 'result', ...result } : null;
    }
    case 'result-dismissed':
      return isTime(raw.occurredAtMs) ? { kind: 'result-dismissed', outcome: 'insert_failed', occurredAtMs: raw.occurredAtMs } : null;
    case 'replay': {
      const snapshot = raw.snapshot;
      if (!isObject(snapshot) || !isObject(snapshot.state)) return null;
      const state = parseState(snapshot.state);
      if (!state) return null;
      if (snapshot.result === null || snapshot.result === undefined) return { kind: 'replay', snapshot: { state, result: null } };
      const result = isObject(snapshot.result) ? parseResult(snapshot.result) : null;
      return result ? { kind: 'replay', snapshot: { state, result } } : null;
    }
    default:
      return null;
  }
}

function applyState(state: StreamState, actions: IslandActions): void {
  if (state.status === 'failed' && state.sttFailure) actions.setDictationSttBlocked(state.sttFailure);
  else actions.setDictationState(state.status, state.profileName);
}

function applyResult(result: StreamResult, actions: IslandActions): void {
  if (result.outcome === 'inserted') actions.setDictationInserted(result.wordCount, result.occurredAtMs);
  else actions.setDictationInsertFailed(result.finalText, result.wordCount, result.occurredAtMs);
}

/** Applies one message from the main window; returns false when it was not one the island knows. */
export function applyDictationStreamMessage(raw: unknown, actions: IslandActions): boolean {
  const message = parseDictationStreamMessage(raw);
  if (!message) return false;
  switch (message.kind) {
    case 'state':
      applyState(message, actions);
      break;
    case 'result':
      applyResult(message, actions);
      break;
    case 'result-dismissed':
      actions.dismissDictationFailure(message.occurredAtMs);
      break;
    case 'replay':
      applyState(message.snapshot.state, actions);
      if (message.snapshot.result) applyResult(message.snapshot.result, actions);
      break;
  }
  return true;
}

export interface FollowOptions {
  delaysMs?: readonly number[];
  schedule?(callback: () => void, delayMs: number): () => void;
}

const defaultSchedule = (callback: () => void, delayMs: number) => {
  const id = setTimeout(callback, delayMs);
  return () => clearTimeout(id);
};

/**
 * Listens on a stream and asks for its replay; a failed registration is
 * tried again after each pause of `delaysMs`, then given up with a log line.
 */
export function followStream(
  pair: StreamPair,
  onMessage: (message: unknown) => void,
  failureLog: string,
  options: FollowOptions = {},
): () => void {
  const delays = options.delaysMs ?? STREAM_RETRY_DELAYS_MS;
  const schedule = options.schedule ?? defaultSchedule;
  let stopped = false;
  let subscription: ReturnType<typeof subscribeWithReplay> | null = null;
  let cancelRetry: (() => void) | null = null;

  const attempt = (tries: number) => {
    if (stopped) return;
    const current = subscribeWithReplay<unknown>(pair, onMessage);
    subscription = current;
    void current.ready.then((ready) => {
      if (ready || stopped || subscription !== current) return;
      const delay = delays[tries];
      if (delay === undefined) {
        console.error(`${failureLog}; not retrying`);
        return;
      }
      console.error(`${failureLog}; retrying in ${delay} ms`);
      cancelRetry = schedule(() => {
        cancelRetry = null;
        attempt(tries + 1);
      }, delay);
    });
  };
  attempt(0);

  return () => {
    stopped = true;
    cancelRetry?.();
    subscription?.stop();
  };
}

/** Follows the dictation; the returned callback copies a failed insertion and tells the main window. */
export function useIslandDictationStream(actions: IslandActions, options?: FollowOptions): () => Promise<void> {
  useEffect(
    () => followStream('dictation', (message) => applyDictationStreamMessage(message, actions), '[island] dictation stream failed', options),
    // Options are fixed for the page's life.
    [actions],
  );
  return useCallback(async () => {
    const occurredAtMs = await actions.recoverText();
    if (occurredAtMs === null) return;
    const dismiss: DictationActionMessage = { kind: 'dismiss-result', outcome: 'insert_failed', occurredAtMs };
    publishDictationAction(dismiss);
  }, [actions]);
}

/** The updater's one message the island reads: {kind: "state", ready}. */
export function parseUpdaterStreamMessage(raw: unknown): { ready: boolean } | null {
  return isObject(raw) && raw.kind === 'state' && typeof raw.ready === 'boolean' ? { ready: raw.ready } : null;
}

/** Follows whether an update waits for a restart; the returned callback asks the main window to restart. */
export function useIslandUpdaterStream(actions: IslandActions, options?: FollowOptions): () => void {
  useEffect(
    () =>
      followStream(
        'updater',
        (message) => {
          const parsed = parseUpdaterStreamMessage(message);
          if (parsed) actions.setUpdateReady(parsed.ready);
        },
        '[island] updater stream failed',
        options,
      ),
    [actions],
  );
  return useCallback(() => publishUpdaterAction({ kind: 'restart' }), []);
}

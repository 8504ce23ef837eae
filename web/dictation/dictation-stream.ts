// What the island sees of the dictation: the main window turns the actor's
// snapshots into "dictation:stream" messages and keeps a summary it replays
// to a window that starts late. The island answers on "dictation:actions".
import { onDictationAction, publishDictationStream, type Unlisten } from '@/app/broadcast-channels';
import type { SttFailureClass } from './speech/stt-keys';
import type { DictationSnapshot, DictationState, TerminalSnapshot } from './ports';

export interface StreamState {
  status: DictationState;
  profileName: string | null;
  /** Only while the status is "failed"; absent counts as null. */
  sttFailure?: SttFailureClass | null;
}

export type StreamResult =
  | { outcome: 'inserted'; wordCount: number; occurredAtMs: number }
  | { outcome: 'insert_failed'; wordCount: number; occurredAtMs: number; finalText: string };

export interface StreamSnapshot {
  state: StreamState;
  result: StreamResult | null;
}

export type DictationStreamMessage =
  | { kind: 'state'; status: DictationState; profileName: string | null; sttFailure: SttFailureClass | null }
  | ({ kind: 'result' } & StreamResult)
  | { kind: 'result-dismissed'; outcome: 'insert_failed'; occurredAtMs: number }
  | { kind: 'replay'; snapshot: StreamSnapshot };

export type DictationActionMessage =
  | { kind: 'request-replay' }
  | { kind: 'dismiss-result'; outcome: 'insert_failed'; occurredAtMs: number };

export const INITIAL_STREAM_SNAPSHOT: StreamSnapshot = Object.freeze({
  state: Object.freeze({ status: 'idle', profileName: null }) as StreamState,
  result: null,
});

export interface DictationStreamPublisher {
  publishActorSnapshot(snapshot: DictationSnapshot, profileName: string | null, sttFailure: SttFailureClass | null): void;
  replay(): void;
  dismissResult(occurredAtMs: number): void;
  reset(): void;
}

const WHITE_SPACE = /\s+/u;

/** Words of a text: pieces between runs of Unicode white space. */
export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : trimmed.split(WHITE_SPACE).length;
}

/** The island's result for an ended session: an insertion, a failed insertion with its text, or nothing. */
export function toStreamResult(terminal: TerminalSnapshot): StreamResult | null {
  const occurredAtMs = terminal.endedAt.getTime();
  if (terminal.status === 'done') {
    return { outcome: 'inserted', wordCount: countWords(terminal.finalText ?? ''), occurredAtMs };
  }
  if (terminal.status === 'failed' && terminal.failureReason === 'insertion_failed' && terminal.finalText !== undefined) {
    return { outcome: 'insert_failed', wordCount: countWords(terminal.finalText), occurredAtMs, finalText: terminal.finalText };
  }
  return null;
}

function sameState(a: StreamState, b: StreamState): boolean {
  return a.status === b.status && a.profileName === b.profileName && (a.sttFailure ?? null) === (b.sttFailure ?? null);
}

export function createDictationStreamPublisher(
  publish: (message: DictationStreamMessage) => void = publishDictationStream,
): DictationStreamPublisher {
  let summary: StreamSnapshot = INITIAL_STREAM_SNAPSHOT;
  let lastSessionId: string | undefined;
  let lastTerminalId: string | undefined;
  // The session a "failed" state was last sent for, so a new session's failure is sent even when the state reads the same.
  let failureSessionId: string | undefined;

  return {
    publishActorSnapshot(snapshot, profileName, sttFailure) {
      if ((snapshot.state === 'preparing' && snapshot.sessionId !== lastSessionId) || snapshot.state === 'idle') {
        summary = { ...summary, result: null };
      }

      const failed = snapshot.state === 'failed';
      const newTerminal = snapshot.terminal !== undefined && snapshot.terminal.id !== lastTerminalId;
      const state: StreamState = { status: snapshot.state, profileName, sttFailure: failed ? sttFailure : null };
      const newFailure = failed && summary.state.status === 'failed' && (snapshot.sessionId !== failureSessionId || newTerminal);
      if (!sameState(state, summary.state) || newFailure) {
        summary = { ...summary, state };
        publish({ kind: 'state', status: state.status, profileName: state.profileName, sttFailure: state.sttFailure ?? null });
        if (failed) failureSessionId = snapshot.sessionId;
      }

      if (snapshot.terminal && newTerminal) {
        lastTerminalId = snapshot.terminal.id;
        const result = toStreamResult(snapshot.terminal);
        if (result) {
          summary = { ...summary, result };
          publish({ kind: 'result', ...result });
        }
      }

      lastSessionId = snapshot.sessionId;
    },

    replay() {
      publish({ kind: 'replay', snapshot: summary });
    },

    dismissResult(occurredAtMs) {
      const result = summary.result;
      if (result?.outcome !== 'insert_failed' || result.occurredAtMs !== occurredAtMs) return;
      summary = { ...summary, result: null };
      publish({ kind: 'result-dismissed', outcome: 'insert_failed', occurredAtMs });
    },

    reset() {
      summary = INITIAL_STREAM_SNAPSHOT;
      lastSessionId = undefined;
      lastTerminalId = undefined;
      failureSessionId = undefined;
    },
  };
}

/** A checked "dictation:actions" message, or null for anything the island does not send. */
export function parseDictationAction(message: unknown): DictationActionMessage | null {
  if (typeof message !== 'object' || message === null) return null;
  const { kind, occurredAtMs } = message as { kind?: unknown; occurredAtMs?: unknown };
  if (kind === 'request-replay') return { kind: 'request-replay' };
  if (kind === 'dismiss-result' && typeof occurredAtMs === 'number' && Number.isFinite(occurredAtMs)) {
    return { kind: 'dismiss-result', outcome: 'insert_failed', occurredAtMs };
  }
  return null;
}

export interface DictationActionHandlers {
  replay(): void;
  dismiss(occurredAtMs: number): void;
}

/** Routes one action message; returns false when it was ignored. */
export function handleDictationAction(message: unknown, handlers: DictationActionHandlers): boolean {
  const action = parseDictationAction(message);
  if (!action) return false;
  if (action.kind === 'request-replay') handlers.replay();
  else handlers.dismiss(action.occurredAtMs);
  return true;
}

/** Listens on "dictation:actions"; resolves to the unlisten function once in place. */
export function listenDictationActions(handlers: DictationActionHandlers): Promise<Unlisten> {
  return onDictationAction((message: unknown) => {
    handleDictationAction(message, handlers);
  });
}

// The island's store: the state wanted and the state drawn. The window is
// shown before the pill is drawn in it (so its entrance is seen) and hidden
// only after the pill has collapsed. Hides and shows are ordered: a show that
// comes while a hide is in flight waits for it, so the window never ends up
// hidden under a visible pill.
import type { DictationState } from '@/dictation/ports';
import {
  INITIAL_ISLAND_STATE,
  ISLAND_COLLAPSE_DURATION_MS,
  reduceIsland,
  type HistoryItem,
  type IslandEvent,
  type IslandState,
  type SttBlockedReason,
} from './island-model';

/** A history answer this young is shown again instead of asking the backend on every hover. */
export const HISTORY_REUSE_MS = 5000;

export type TimerHandle = unknown;

export interface IslandEffects {
  showWindow(): Promise<void>;
  hideWindow(): Promise<void>;
  now(): number;
  schedule(callback: () => void, delayMs: number): TimerHandle;
  cancelSchedule(handle: TimerHandle): void;
  requestFrame(callback: () => void): TimerHandle;
  cancelFrame(handle: TimerHandle): void;
  copyText(text: string): Promise<void>;
  loadRecentHistory(): Promise<readonly HistoryItem[]>;
  reportError(action: string, error: unknown): void;
}

export interface IslandActions {
  setAlwaysVisible(enabled: boolean): void;
  setUpdateReady(ready: boolean): void;
  setDictationState(status: DictationState, profileName: string | null): void;
  setDictationInserted(wordCount: number, occurredAtMs: number): void;
  setDictationInsertFailed(finalText: string, wordCount: number, occurredAtMs: number): void;
  setDictationSttBlocked(reason: SttBlockedReason): void;
  dismissDictationFailure(occurredAtMs: number): void;
  /** Copies the text of a failed insertion; its `occurredAtMs` once copied, else null. */
  recoverText(): Promise<number | null>;
  openHistory(): void;
  closeHistory(): void;
  moveHistory(direction: 1 | -1): void;
  copyHistory(): void;
}

export interface IslandRuntime {
  subscribe(listener: () => void): () => void;
  /** The state drawn now. */
  getSnapshot(): IslandState;
  actions: IslandActions;
  dispose(): void;
}

const isVisible = (state: IslandState) => state.presentation.kind !== 'hidden';

export function createIslandRuntime(effects: IslandEffects): IslandRuntime {
  let desired = INITIAL_ISLAND_STATE;
  let rendered = INITIAL_ISLAND_STATE;
  let windowShown = false;
  let showing = false;
  // Counts hides sent; the one in flight is re-checked against the wanted state when it ends.
  let hideGeneration = 0;
  let hideInFlight: number | null = null;
  let hideTimer: TimerHandle | null = null;
  let transientTimer: TimerHandle | null = null;
  let frame: TimerHandle | null = null;
  let requestCounter = 0;
  let disposed = false;
  let history: { items: readonly HistoryItem[]; atMs: number } | null = null;
  let historyLoad: Promise<readonly HistoryItem[]> | null = null;
  const listeners = new Set<() => void>();

  const commit = (state: IslandState) => {
    if (rendered === state) return;
    rendered = state;
    for (const listener of [...listeners]) listener();
  };

  const cancelHide = () => {
    if (hideTimer !== null) effects.cancelSchedule(hideTimer);
    hideTimer = null;
  };

  const reveal = () => {
    if (frame !== null) effects.cancelFrame(frame);
    frame = effects.requestFrame(() => {
      frame = null;
      if (!disposed && isVisible(desired)) commit(desired);
    });
  };

  const showForDesired = () => {
    cancelHide();
    // The hide that is running decides when it ends.
    if (hideInFlight !== null) return;
    if (windowShown) {
      commit(desired);
      return;
    }
    if (showing) return;
    showing = true;
    effects.showWindow().then(
      () => {
        showing = false;
        if (disposed) return;
        windowShown = true;
        if (isVisible(desired)) reveal();
        else hideAfterCollapse();
      },
      (error: unknown) => {
        showing = false;
        if (!disposed) effects.reportError('show', error);
      },
    );
  };

  const hideAfterCollapse = () => {
    cancelHide();
    if (!windowShown || hideInFlight !== null) return;
    hideTimer = effects.schedule(() => {
      hideTimer = null;
      if (disposed || isVisible(desired)) return;
      const generation = ++hideGeneration;
      hideInFlight = generation;
      effects.hideWindow().then(
        () => {
          if (hideInFlight === generation) windowShown = false;
        },
        (error: unknown) => {
          if (!disposed) effects.reportError('hide', error);
        },
      ).finally(() => {
        if (hideInFlight !== generation) return;
        hideInFlight = null;
        if (!disposed && isVisible(desired)) showForDesired();
      });
    }, ISLAND_COLLAPSE_DURATION_MS);
  };

  const armTransient = () => {
    if (transientTimer !== null) effects.cancelSchedule(transientTimer);
    transientTimer = null;
    const p = desired.presentation;
    if (p.kind !== 'success' && p.kind !== 'copied' && p.kind !== 'stt-blocked') return;
    transientTimer = effects.schedule(() => {
      transientTimer = null;
      dispatch({ type: 'transient-expired', nowMs: effects.now() });
    }, Math.max(0, p.expiresAtMs - effects.now()));
  };

  function dispatch(event: IslandEvent): void {
    if (disposed) return;
    const next = reduceIsland(desired, event);
    if (next === desired) return;
    desired = next;
    armTransient();
    if (isVisible(next)) {
      showForDesired();
    } else {
      commit(next);
      hideAfterCollapse();
    }
  }

  const loadHistory = (): Promise<readonly HistoryItem[]> => {
    if (history && effects.now() - history.atMs < HISTORY_REUSE_MS) return Promise.resolve(history.items);
    // Hover jitter while a load runs joins it.
    historyLoad ??= effects.loadRecentHistory().then(
      (items) => {
        historyLoad = null;
        history = { items, atMs: effects.now() };
        return items;
      },
      (error: unknown) => {
        historyLoad = null;
        throw error;
      },
    );
    return historyLoad;
  };

  // A new result makes the remembered list stale.
  const forgetHistory = () => {
    history = null;
  };

  const actions: IslandActions = {
    setAlwaysVisible: (enabled) => dispatch({ type: 'always-visible-changed', enabled }),
    setUpdateReady: (ready) => dispatch({ type: 'update-ready-changed', ready }),
    setDictationState: (status, profileName) => dispatch({ type: 'dictation-state-changed', status, profileName, nowMs: effects.now() }),
    setDictationInserted: (wordCount, occurredAtMs) => {
      forgetHistory();
      dispatch({ type: 'dictation-inserted', wordCount, occurredAtMs, nowMs: effects.now() });
    },
    setDictationInsertFailed: (finalText, wordCount, occurredAtMs) => {
      forgetHistory();
      dispatch({ type: 'dictation-insert-failed', finalText, wordCount, occurredAtMs });
    },
    setDictationSttBlocked: (reason) => dispatch({ type: 'dictation-stt-blocked', reason, nowMs: effects.now() }),
    dismissDictationFailure: (occurredAtMs) => dispatch({ type: 'dictation-result-dismissed', occurredAtMs }),

    async recoverText() {
      const p = desired.presentation;
      if (disposed || p.kind !== 'recoverable' || p.copying) return null;
      const { occurredAtMs, finalText } = p;
      dispatch({ type: 'recovery-copy-started', occurredAtMs });
      try {
        await effects.copyText(finalText);
      } catch (error) {
        dispatch({ type: 'recovery-copy-failed', occurredAtMs });
        effects.reportError('copy recovery', error);
        return null;
      }
      dispatch({ type: 'recovery-copied', occurredAtMs, nowMs: effects.now() });
      return occurredAtMs;
    },

    openHistory() {
      if (disposed || !desired.alwaysVisible || desired.presentation.kind !== 'ambient') return;
      const requestId = ++requestCounter;
      dispatch({ type: 'history-opened', requestId });
      loadHistory().then(
        (items) => dispatch({ type: 'history-loaded', requestId, items }),
        (error: unknown) => {
          dispatch({ type: 'history-load-failed', requestId });
          if (!disposed) effects.reportError('load history', error);
        },
      );
    },
    closeHistory: () => dispatch({ type: 'history-closed' }),
    moveHistory: (direction) => dispatch({ type: 'history-moved', direction }),

    copyHistory() {
      const p = desired.presentation;
      if (disposed || p.kind !== 'history' || p.status !== 'ready' || p.copying) return;
      const item = p.items[p.index];
      if (!item) return;
      dispatch({ type: 'history-copy-started', itemId: item.id });
      effects.copyText(item.text).then(
        () => dispatch({ type: 'history-copied', itemId: item.id, nowMs: effects.now() }),
        (error: unknown) => {
          dispatch({ type: 'history-copy-failed', itemId: item.id });
          effects.reportError('copy history', error);
        },
      );
    },
  };

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => rendered,
    actions,
    dispose() {
      if (disposed) return;
      disposed = true;
      cancelHide();
      if (transientTimer !== null) effects.cancelSchedule(transientTimer);
      if (frame !== null) effects.cancelFrame(frame);
      transientTimer = null;
      frame = null;
      listeners.clear();
      if (windowShown) effects.hideWindow().catch((error: unknown) => effects.reportError('hide', error));
      windowShown = false;
      desired = INITIAL_ISLAND_STATE;
      rendered = INITIAL_ISLAND_STATE;
    },
  };
}

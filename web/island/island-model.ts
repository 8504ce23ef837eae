// What the island shows, as a pure reducer over the events it hears from the
// main window, its own timers and the pointer. The runtime keeps the state;
// nothing here touches the window.
import type { DictationState } from '@/dictation/ports';
import type { SttFailureClass } from '@/dictation/speech/stt-keys';

export const ISLAND_SUCCESS_DURATION_MS = 2000;
export const ISLAND_COPIED_DURATION_MS = 2000;
export const ISLAND_STT_BLOCKED_DURATION_MS = 5000;
export const ISLAND_COLLAPSE_DURATION_MS = 300;
export const BASE_WIDTH = '184px';
export const HISTORY_PREVIEW_LENGTH = 48;

export type SttBlockedReason = SttFailureClass;
export type DictatingPhase = 'preparing' | 'recording';
export type ProcessingPhase = 'finalizing' | 'refining' | 'inserting';
export type HistoryStatus = 'loading' | 'ready' | 'empty' | 'error';

export interface HistoryItem {
  id: string;
  text: string;
  startedAtMs: number;
}

export interface DictatingPresentation {
  kind: 'dictating';
  phase: DictatingPhase;
  profileName: string | null;
}
export interface ProcessingPresentation {
  kind: 'processing';
  phase: ProcessingPhase;
}

export type IslandPresentation =
  | { kind: 'hidden' }
  | { kind: 'ambient' }
  | DictatingPresentation
  | ProcessingPresentation
  | { kind: 'success'; wordCount: number; expiresAtMs: number }
  | { kind: 'recoverable'; finalText: string; wordCount: number; occurredAtMs: number; copying: boolean }
  | { kind: 'copied'; origin: 'recovery' | 'history'; expiresAtMs: number }
  | { kind: 'stt-blocked'; reason: SttBlockedReason; expiresAtMs: number }
  | { kind: 'history'; requestId: number; status: HistoryStatus; items: readonly HistoryItem[]; index: number; copying: boolean };

export type PresentationKind = IslandPresentation['kind'];
type Of<K extends PresentationKind> = Extract<IslandPresentation, { kind: K }>;

/** A result that came from a background session while the foreground was recording. */
export type HeldResult =
  | { outcome: 'inserted'; wordCount: number; expiresAtMs: number }
  | { outcome: 'insert_failed'; finalText: string; wordCount: number; occurredAtMs: number };

export interface IslandState {
  alwaysVisible: boolean;
  updateReady: boolean;
  presentation: IslandPresentation;
  /**
   * The foreground dictation's own view while one of its phases is current.
   * A banner that ends during a dictation falls back to it instead of hiding
   * the pill under a dictation that is still running.
   */
  dictation: DictatingPresentation | ProcessingPresentation | null;
  /** Shown once the foreground stops recording; never over the recording pill. */
  heldResult: HeldResult | null;
}

const HIDDEN: IslandPresentation = Object.freeze({ kind: 'hidden' });
const AMBIENT: IslandPresentation = Object.freeze({ kind: 'ambient' });

export const INITIAL_ISLAND_STATE: IslandState = Object.freeze({
  alwaysVisible: false,
  updateReady: false,
  presentation: HIDDEN,
  dictation: null,
  heldResult: null,
});

export type IslandEvent =
  | { type: 'always-visible-changed'; enabled: boolean }
  | { type: 'update-ready-changed'; ready: boolean }
  | { type: 'transient-expired'; nowMs: number }
  | { type: 'dictation-state-changed'; status: DictationState; profileName: string | null; nowMs: number }
  | { type: 'dictation-inserted'; wordCount: number; occurredAtMs: number; nowMs: number }
  | { type: 'dictation-insert-failed'; finalText: string; wordCount: number; occurredAtMs: number }
  | { type: 'dictation-stt-blocked'; reason: SttBlockedReason; nowMs: number }
  | { type: 'dictation-result-dismissed'; occurredAtMs: number }
  | { type: 'recovery-copy-started'; occurredAtMs: number }
  | { type: 'recovery-copy-failed'; occurredAtMs: number }
  | { type: 'recovery-copied'; occurredAtMs: number; nowMs: number }
  | { type: 'history-opened'; requestId: number }
  | { type: 'history-loaded'; requestId: number; items: readonly HistoryItem[] }
  | { type: 'history-load-failed'; requestId: number }
  | { type: 'history-moved'; direction: 1 | -1 }
  | { type: 'history-copy-started'; itemId: string }
  | { type: 'history-copy-failed'; itemId: string }
  | { type: 'history-copied'; itemId: string; nowMs: number }
  | { type: 'history-closed' };

export function fallbackIslandPresentation(state: Pick<IslandState, 'alwaysVisible'> & Partial<IslandState>): IslandPresentation {
  if (state.dictation) return state.dictation;
  return state.alwaysVisible ? AMBIENT : HIDDEN;
}

export function samePresentation(a: IslandPresentation, b: IslandPresentation): boolean {
  if (a === b) return true;
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case 'hidden':
    case 'ambient':
      return true;
    case 'dictating': {
      const o = b as Of<'dictating'>;
      return a.phase === o.phase && a.profileName === o.profileName;
    }
    case 'processing':
      return a.phase === (b as Of<'processing'>).phase;
    case 'success': {
      const o = b as Of<'success'>;
      return a.wordCount === o.wordCount && a.expiresAtMs === o.expiresAtMs;
    }
    case 'recoverable': {
      const o = b as Of<'recoverable'>;
      return a.finalText === o.finalText && a.wordCount === o.wordCount && a.occurredAtMs === o.occurredAtMs && a.copying === o.copying;
    }
    case 'copied': {
      const o = b as Of<'copied'>;
      return a.origin === o.origin && a.expiresAtMs === o.expiresAtMs;
    }
    case 'stt-blocked': {
      const o = b as Of<'stt-blocked'>;
      return a.reason === o.reason && a.expiresAtMs === o.expiresAtMs;
    }
    case 'history': {
      const o = b as Of<'history'>;
      return a.requestId === o.requestId && a.status === o.status && a.items === o.items && a.index === o.index && a.copying === o.copying;
    }
  }
}

function sameHeld(a: HeldResult | null, b: HeldResult | null): boolean {
  if (a === b) return true;
  if (!a || !b || a.outcome !== b.outcome) return false;
  if (a.outcome === 'inserted') {
    const o = b as Extract<HeldResult, { outcome: 'inserted' }>;
    return a.wordCount === o.wordCount && a.expiresAtMs === o.expiresAtMs;
  }
  const o = b as Extract<HeldResult, { outcome: 'insert_failed' }>;
  return a.finalText === o.finalText && a.wordCount === o.wordCount && a.occurredAtMs === o.occurredAtMs;
}

/** Replaces the parts that changed; the very same state when none did. */
function update(state: IslandState, patch: Partial<IslandState>): IslandState {
  const next = { ...state, ...patch };
  if (
    next.alwaysVisible === state.alwaysVisible &&
    next.updateReady === state.updateReady &&
    samePresentation(next.presentation, state.presentation) &&
    (next.dictation === state.dictation || (next.dictation !== null && state.dictation !== null && samePresentation(next.dictation, state.dictation))) &&
    sameHeld(next.heldResult, state.heldResult)
  ) {
    return state;
  }
  if (samePresentation(next.presentation, state.presentation)) next.presentation = state.presentation;
  return next;
}

const foregroundRecording = (state: IslandState) => state.dictation?.kind === 'dictating';
const fromHistory = (p: IslandPresentation) => p.kind === 'history' || (p.kind === 'copied' && p.origin === 'history');

function dictationPresentation(status: DictationState, profileName: string | null): DictatingPresentation | ProcessingPresentation | null {
  switch (status) {
    case 'preparing':
    case 'recording':
      return { kind: 'dictating', phase: status, profileName };
    case 'finalizing':
    case 'refining':
    case 'inserting':
      return { kind: 'processing', phase: status };
    default:
      return null;
  }
}

function successOrFallback(state: IslandState, wordCount: number, occurredAtMs: number, nowMs: number): IslandPresentation {
  const expiresAtMs = occurredAtMs + ISLAND_SUCCESS_DURATION_MS;
  // A result that is already over is never flashed.
  return expiresAtMs <= nowMs ? fallbackIslandPresentation(state) : { kind: 'success', wordCount, expiresAtMs };
}

function onDictationState(state: IslandState, status: DictationState, profileName: string | null, nowMs: number): IslandState {
  const current = state.presentation;
  const dictation = dictationPresentation(status, profileName);
  let presentation: IslandPresentation;
  // A recover banner holds text that exists nowhere else: the phases and the
  // end of the dictation after it never take it away; only a new recording
  // covers it (see the dictating case below).
  if (current.kind === 'recoverable' && dictation?.kind !== 'dictating') presentation = current;
  else if (dictation) presentation = dictation;
  else if (status === 'completed') presentation = current;
  else if ((status === 'idle' || status === 'failed') && current.kind === 'stt-blocked') presentation = current;
  else presentation = fallbackIslandPresentation({ ...state, dictation: null });

  const next: Partial<IslandState> = { presentation, dictation };
  const held = state.heldResult;
  // The foreground stopped recording: a background result it held back gets its turn,
  // except over a speech failure, which keeps its few seconds.
  if (held && dictation?.kind !== 'dictating' && presentation.kind !== 'stt-blocked') {
    next.heldResult = null;
    const shown = heldPresentation(held, nowMs);
    if (shown) next.presentation = shown;
  }
  return update(state, next);
}

function heldPresentation(held: HeldResult, nowMs: number): IslandPresentation | null {
  if (held.outcome === 'insert_failed') {
    return { kind: 'recoverable', finalText: held.finalText, wordCount: held.wordCount, occurredAtMs: held.occurredAtMs, copying: false };
  }
  return held.expiresAtMs > nowMs ? { kind: 'success', wordCount: held.wordCount, expiresAtMs: held.expiresAtMs } : null;
}

export function reduceIsland(state: IslandState, event: IslandEvent): IslandState {
  const p = state.presentation;
  switch (event.type) {
    case 'always-visible-changed': {
      if (event.enabled === state.alwaysVisible) return state;
      const next = { ...state, alwaysVisible: event.enabled };
      const follows = p.kind === 'hidden' || p.kind === 'ambient' || fromHistory(p);
      return update(state, { alwaysVisible: event.enabled, presentation: follows ? fallbackIslandPresentation(next) : p });
    }
    case 'update-ready-changed':
      return update(state, { updateReady: event.ready });
    case 'transient-expired': {
      if (p.kind !== 'success' && p.kind !== 'copied' && p.kind !== 'stt-blocked') return state;
      if (event.nowMs < p.expiresAtMs) return state;
      const held = state.dictation?.kind === 'dictating' ? null : state.heldResult;
      const shown = held ? heldPresentation(held, event.nowMs) : null;
      return update(state, { presentation: shown ?? fallbackIslandPresentation(state), heldResult: held ? null : state.heldResult });
    }
    case 'dictation-state-changed':
      return onDictationState(state, event.status, event.profileName, event.nowMs);
    case 'dictation-inserted': {
      // Another session's success never covers text still waiting to be copied.
      if (p.kind === 'recoverable') return state;
      if (foregroundRecording(state)) {
        return update(state, { heldResult: { outcome: 'inserted', wordCount: event.wordCount, expiresAtMs: event.occurredAtMs + ISLAND_SUCCESS_DURATION_MS } });
      }
      return update(state, { presentation: successOrFallback(state, event.wordCount, event.occurredAtMs, event.nowMs) });
    }
    case 'dictation-insert-failed': {
      const { finalText, wordCount, occurredAtMs } = event;
      if (foregroundRecording(state)) return update(state, { heldResult: { outcome: 'insert_failed', finalText, wordCount, occurredAtMs } });
      // A banner this one replaces waits behind it rather than losing its text.
      const heldResult: HeldResult | null =
        p.kind === 'recoverable' && p.occurredAtMs !== occurredAtMs && !state.heldResult
          ? { outcome: 'insert_failed', finalText: p.finalText, wordCount: p.wordCount, occurredAtMs: p.occurredAtMs }
          : state.heldResult;
      return update(state, { presentation: { kind: 'recoverable', finalText, wordCount, occurredAtMs, copying: false }, heldResult });
    }
    case 'dictation-stt-blocked': {
      // Sent for a failed foreground: no dictation phase is current any more.
      // A recover banner it covers comes back once the speech failure has had its seconds.
      const heldResult: HeldResult | null =
        p.kind === 'recoverable' && !state.heldResult
          ? { outcome: 'insert_failed', finalText: p.finalText, wordCount: p.wordCount, occurredAtMs: p.occurredAtMs }
          : state.heldResult;
      return update(state, {
        presentation: { kind: 'stt-blocked', reason: event.reason, expiresAtMs: event.nowMs + ISLAND_STT_BLOCKED_DURATION_MS },
        dictation: null,
        heldResult,
      });
    }
    case 'dictation-result-dismissed': {
      const held = state.heldResult;
      if (held?.outcome === 'insert_failed' && held.occurredAtMs === event.occurredAtMs) return update(state, { heldResult: null });
      if (p.kind !== 'recoverable' || p.occurredAtMs !== event.occurredAtMs) return state;
      return update(state, { presentation: fallbackIslandPresentation(state) });
    }
    case 'recovery-copy-started':
    case 'recovery-copy-failed': {
      if (p.kind !== 'recoverable' || p.occurredAtMs !== event.occurredAtMs) return state;
      return update(state, { presentation: { ...p, copying: event.type === 'recovery-copy-started' } });
    }
    case 'recovery-copied': {
      if (p.kind !== 'recoverable' || p.occurredAtMs !== event.occurredAtMs) return state;
      return update(state, { presentation: { kind: 'copied', origin: 'recovery', expiresAtMs: event.nowMs + ISLAND_COPIED_DURATION_MS } });
    }
    case 'history-opened': {
      if (!state.alwaysVisible || p.kind !== 'ambient') return state;
      return update(state, { presentation: { kind: 'history', requestId: event.requestId, status: 'loading', items: [], index: 0, copying: false } });
    }
    case 'history-loaded':
    case 'history-load-failed': {
      if (p.kind !== 'history' || p.requestId !== event.requestId) return state;
      const items = event.type === 'history-loaded' ? event.items : [];
      const status: HistoryStatus = event.type === 'history-load-failed' ? 'error' : items.length ? 'ready' : 'empty';
      return update(state, { presentation: { kind: 'history', requestId: p.requestId, status, items, index: 0, copying: false } });
    }
    case 'history-moved': {
      if (p.kind !== 'history' || p.status !== 'ready' || p.copying) return state;
      const index = Math.min(Math.max(p.index + event.direction, 0), p.items.length - 1);
      return update(state, { presentation: { ...p, index } });
    }
    case 'history-copy-started':
    case 'history-copy-failed':
    case 'history-copied': {
      if (p.kind !== 'history' || p.status !== 'ready' || p.items[p.index]?.id !== event.itemId) return state;
      if (event.type === 'history-copied') {
        return update(state, { presentation: { kind: 'copied', origin: 'history', expiresAtMs: event.nowMs + ISLAND_COPIED_DURATION_MS } });
      }
      return update(state, { presentation: { ...p, copying: event.type === 'history-copy-started' } });
    }
    case 'history-closed':
      return fromHistory(p) ? update(state, { presentation: fallbackIslandPresentation(state) }) : state;
    default:
      return state;
  }
}

// ---- the view ----

const widthOf = (px: number) => `max(${BASE_WIDTH}, ${px}px)`;

export type IslandView =
  | { kind: 'hidden'; width: string }
  | { kind: 'ambient'; width: string }
  | { kind: 'dictating'; width: string; phase: DictatingPhase; profileName: string | null }
  | { kind: 'processing'; width: string; phase: ProcessingPhase }
  | { kind: 'success'; width: string; wordCount: number }
  | { kind: 'recoverable'; width: string; copying: boolean }
  | { kind: 'stt-blocked'; width: string; reason: SttBlockedReason }
  | { kind: 'copied'; width: string; origin: 'recovery' | 'history' }
  | { kind: 'history'; width: string; status: Exclude<HistoryStatus, 'ready'> }
  | {
      kind: 'history';
      width: string;
      status: 'ready';
      preview: string;
      startedAtMs: number;
      position: number;
      total: number;
      copying: boolean;
    };

export function toIslandView(state: IslandState): IslandView {
  const p = state.presentation;
  switch (p.kind) {
    case 'hidden':
    case 'ambient':
      return { kind: p.kind, width: BASE_WIDTH };
    case 'dictating':
      return { kind: 'dictating', width: widthOf(300), phase: p.phase, profileName: p.profileName };
    case 'processing':
      return { kind: 'processing', width: widthOf(230), phase: p.phase };
    case 'success':
      return { kind: 'success', width: widthOf(220), wordCount: p.wordCount };
    case 'recoverable':
      return { kind: 'recoverable', width: widthOf(310), copying: p.copying };
    case 'stt-blocked':
      return { kind: 'stt-blocked', width: widthOf(300), reason: p.reason };
    case 'copied':
      return { kind: 'copied', width: widthOf(280), origin: p.origin };
    case 'history': {
      const item = p.items[p.index];
      if (p.status !== 'ready' || !item) return { kind: 'history', width: widthOf(360), status: p.status === 'ready' ? 'empty' : p.status };
      return {
        kind: 'history',
        width: widthOf(380),
        status: 'ready',
        preview: truncateHistoryText(item.text),
        startedAtMs: item.startedAtMs,
        position: p.index + 1,
        total: p.items.length,
        copying: p.copying,
      };
    }
  }
}

export function isIslandUpdateBadgeVisible(state: IslandState): boolean {
  return state.updateReady && state.presentation.kind !== 'hidden';
}

/** Views whose whole pill takes the pointer; over the others only the update badge does. */
export function isIslandInteractiveView(view: IslandView): boolean {
  return view.kind === 'ambient' || view.kind === 'recoverable' || view.kind === 'history' || (view.kind === 'copied' && view.origin === 'history');
}

const WHITE_SPACE_RUN = /\s+/gu;

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

/** One line of at most 48 UTF-16 units, cut with "…" and never through a surrogate pair. */
export function truncateHistoryText(text: string): string {
  const line = text.replace(WHITE_SPACE_RUN, ' ').trim();
  if (line.length <= HISTORY_PREVIEW_LENGTH) return line;
  let end = HISTORY_PREVIEW_LENGTH - 1;
  if (isHighSurrogate(line.charCodeAt(end - 1))) end -= 1;
  return `${line.slice(0, end).trimEnd()}…`;
}

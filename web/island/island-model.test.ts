import { describe, expect, it } from 'vitest';
import {
  INITIAL_ISLAND_STATE,
  isIslandInteractiveView,
  isIslandUpdateBadgeVisible,
  reduceIsland,
  toIslandView,
  truncateHistoryText,
  type HistoryItem,
  type IslandEvent,
  type IslandPresentation,
  type IslandState,
} from './island-model';

const NOW = 1_000_000;
const items: HistoryItem[] = [
  { id: 'a', text: 'first', startedAtMs: 1 },
  { id: 'b', text: 'second', startedAtMs: 2 },
  { id: 'c', text: 'third', startedAtMs: 3 },
];

const P = {
  hidden: { kind: 'hidden' },
  ambient: { kind: 'ambient' },
  recording: { kind: 'dictating', phase: 'recording', profileName: 'Slack' },
  preparing: { kind: 'dictating', phase: 'preparing', profileName: null },
  refining: { kind: 'processing', phase: 'refining' },
  success: { kind: 'success', wordCount: 3, expiresAtMs: NOW + 1500 },
  recoverable: { kind: 'recoverable', finalText: 'lost words', wordCount: 2, occurredAtMs: 500, copying: false },
  recoverCopying: { kind: 'recoverable', finalText: 'lost words', wordCount: 2, occurredAtMs: 500, copying: true },
  copiedRecovery: { kind: 'copied', origin: 'recovery', expiresAtMs: NOW + 100 },
  copiedHistory: { kind: 'copied', origin: 'history', expiresAtMs: NOW + 100 },
  blocked: { kind: 'stt-blocked', reason: 'network', expiresAtMs: NOW + 4000 },
  historyLoading: { kind: 'history', requestId: 4, status: 'loading', items: [], index: 0, copying: false },
  historyReady: { kind: 'history', requestId: 4, status: 'ready', items, index: 1, copying: false },
  historyCopying: { kind: 'history', requestId: 4, status: 'ready', items, index: 1, copying: true },
} satisfies Record<string, IslandPresentation>;

function at(presentation: IslandPresentation, extra: Partial<IslandState> = {}): IslandState {
  const dictation = presentation.kind === 'dictating' || presentation.kind === 'processing' ? presentation : null;
  return { ...INITIAL_ISLAND_STATE, presentation, dictation, ...extra };
}
const AV = { alwaysVisible: true };

const stateChanged = (status: string, profileName: string | null = null): IslandEvent =>
  ({ type: 'dictation-state-changed', status, profileName, nowMs: NOW }) as IslandEvent;

// 'same': the very same state object; 'kept': the state changed elsewhere, the presentation object stayed.
type Row = [string, IslandState, IslandEvent, IslandPresentation | 'same' | 'kept'];

const ROWS: Row[] = [
  // always visible
  ['on while hidden shows the ambient pill', at(P.hidden), { type: 'always-visible-changed', enabled: true }, P.ambient],
  ['off while ambient hides', at(P.ambient, AV), { type: 'always-visible-changed', enabled: false }, P.hidden],
  ['off during history hides', at(P.historyReady, AV), { type: 'always-visible-changed', enabled: false }, P.hidden],
  ['off after a history copy hides', at(P.copiedHistory, AV), { type: 'always-visible-changed', enabled: false }, P.hidden],
  ['off during dictating keeps it', at(P.recording, AV), { type: 'always-visible-changed', enabled: false }, 'kept'],
  ['off after a recovery copy keeps it', at(P.copiedRecovery, AV), { type: 'always-visible-changed', enabled: false }, 'kept'],
  ['the same value changes nothing', at(P.ambient, AV), { type: 'always-visible-changed', enabled: true }, 'same'],
  // dictation states
  ['preparing from hidden', at(P.hidden), stateChanged('preparing'), P.preparing],
  ['recording carries the profile', at(P.preparing), stateChanged('recording', 'Slack'), P.recording],
  ['recording again is no change', at(P.recording), stateChanged('recording', 'Slack'), 'same'],
  ['refining shows processing', at(P.recording), stateChanged('refining'), P.refining],
  ['completed keeps processing', at(P.refining), stateChanged('completed'), 'kept'],
  ['cancelled falls back to ambient', at(P.recording, AV), stateChanged('cancelled'), P.ambient],
  ['idle falls back to hidden', at(P.refining), stateChanged('idle'), P.hidden],
  ['failed keeps the recover banner', at(P.recoverable), stateChanged('failed'), 'same'],
  ['failed otherwise falls back', at(P.refining), stateChanged('failed'), P.hidden],
  ['idle keeps a speech failure', at(P.blocked), stateChanged('idle'), 'same'],
  ['failed keeps a speech failure', at(P.blocked), stateChanged('failed'), 'same'],
  ['preparing replaces a speech failure', at(P.blocked), stateChanged('preparing'), P.preparing],
  ['preparing replaces the recover banner', at(P.recoverable), stateChanged('preparing'), P.preparing],
  // results
  ['inserted shows success for 2 s from when it happened', at(P.refining), { type: 'dictation-inserted', wordCount: 3, occurredAtMs: NOW - 500, nowMs: NOW }, P.success],
  ['a stale inserted falls back without a flash', at(P.refining, { dictation: null }), { type: 'dictation-inserted', wordCount: 3, occurredAtMs: NOW - 2000, nowMs: NOW }, P.hidden],
  ['insert-failed over history', at(P.historyReady, AV), { type: 'dictation-insert-failed', finalText: 'lost words', wordCount: 2, occurredAtMs: 500 }, P.recoverable],
  ['stt blocked for 5 s', at(P.preparing), { type: 'dictation-stt-blocked', reason: 'network', nowMs: NOW - 1000 }, P.blocked],
  ['dismissed for that failure falls back', at(P.recoverable, AV), { type: 'dictation-result-dismissed', occurredAtMs: 500 }, P.ambient],
  ['dismissed for another failure does nothing', at(P.recoverable), { type: 'dictation-result-dismissed', occurredAtMs: 499 }, 'same'],
  // recovery
  ['copy started marks copying', at(P.recoverable), { type: 'recovery-copy-started', occurredAtMs: 500 }, P.recoverCopying],
  ['copy started twice is no change', at(P.recoverCopying), { type: 'recovery-copy-started', occurredAtMs: 500 }, 'same'],
  ['copy failed clears copying', at(P.recoverCopying), { type: 'recovery-copy-failed', occurredAtMs: 500 }, P.recoverable],
  ['copied confirms for 2 s', at(P.recoverCopying), { type: 'recovery-copied', occurredAtMs: 500, nowMs: NOW - 1900 }, P.copiedRecovery],
  ['a copy of another failure is ignored', at(P.recoverable), { type: 'recovery-copied', occurredAtMs: 1, nowMs: NOW }, 'same'],
  // transient expiry
  ['success expires at its time', at(P.success), { type: 'transient-expired', nowMs: NOW + 1500 }, P.hidden],
  ['success does not expire early', at(P.success), { type: 'transient-expired', nowMs: NOW + 1499 }, 'same'],
  ['copied expires to ambient', at(P.copiedHistory, AV), { type: 'transient-expired', nowMs: NOW + 100 }, P.ambient],
  ['processing never expires', at(P.refining), { type: 'transient-expired', nowMs: NOW * 2 }, 'same'],
  // history
  ['opened on the ambient pill loads', at(P.ambient, AV), { type: 'history-opened', requestId: 4 }, P.historyLoading],
  ['opened while dictating does nothing', at(P.recording, AV), { type: 'history-opened', requestId: 4 }, 'same'],
  ['opened without always visible does nothing', at(P.hidden), { type: 'history-opened', requestId: 4 }, 'same'],
  ['loaded for the current request', at(P.historyLoading, AV), { type: 'history-loaded', requestId: 4, items }, { ...P.historyReady, index: 0 }],
  ['loaded empty', at(P.historyLoading, AV), { type: 'history-loaded', requestId: 4, items: [] }, { ...P.historyLoading, status: 'empty' }],
  ['loaded for an older request is ignored', at(P.historyLoading, AV), { type: 'history-loaded', requestId: 3, items }, 'same'],
  ['load failed shows the error', at(P.historyLoading, AV), { type: 'history-load-failed', requestId: 4 }, { ...P.historyLoading, status: 'error' }],
  ['moved forward', at(P.historyReady, AV), { type: 'history-moved', direction: 1 }, { ...P.historyReady, index: 2 }],
  ['moved past the end is clamped', at({ ...P.historyReady, index: 2 }, AV), { type: 'history-moved', direction: 1 }, 'same'],
  ['moved before the start is clamped', at({ ...P.historyReady, index: 0 }, AV), { type: 'history-moved', direction: -1 }, 'same'],
  ['moved while copying does nothing', at(P.historyCopying, AV), { type: 'history-moved', direction: 1 }, 'same'],
  ['copy of the shown item starts', at(P.historyReady, AV), { type: 'history-copy-started', itemId: 'b' }, P.historyCopying],
  ['copy of another item is ignored', at(P.historyReady, AV), { type: 'history-copy-started', itemId: 'a' }, 'same'],
  ['copied from history', at(P.historyCopying, AV), { type: 'history-copied', itemId: 'b', nowMs: NOW - 1900 }, P.copiedHistory],
  ['closed from the strip', at(P.historyReady, AV), { type: 'history-closed' }, P.ambient],
  ['closed from its copy confirmation', at(P.copiedHistory, AV), { type: 'history-closed' }, P.ambient],
  ['closed over a recovery copy does nothing', at(P.copiedRecovery, AV), { type: 'history-closed' }, 'same'],
];

describe('reduceIsland', () => {
  it.each(ROWS)('%s', (_name, prior, event, expected) => {
    const next = reduceIsland(prior, event);
    if (expected === 'same') {
      expect(next).toBe(prior);
    } else if (expected === 'kept') {
      expect(next).not.toBe(prior);
      expect(next.presentation).toBe(prior.presentation);
    } else {
      expect(next.presentation).toEqual(expected);
    }
  });

  it('returns the same object for an update flag that did not change, a new one when it did', () => {
    const s = at(P.ambient, AV);
    expect(reduceIsland(s, { type: 'update-ready-changed', ready: false })).toBe(s);
    expect(reduceIsland(s, { type: 'update-ready-changed', ready: true }).updateReady).toBe(true);
  });

  it('compares history lists by reference', () => {
    const s = at(P.historyReady, AV);
    const loaded = reduceIsland(at(P.historyLoading, AV), { type: 'history-loaded', requestId: 4, items: [...items] });
    expect(loaded.presentation).not.toBe(s.presentation);
    const again = reduceIsland(loaded, { type: 'history-loaded', requestId: 4, items: (loaded.presentation as { items: readonly HistoryItem[] }).items });
    expect(again).toBe(loaded);
  });
});

describe('a background result while the foreground records', () => {
  const recording = () => reduceIsland(reduceIsland(INITIAL_ISLAND_STATE, stateChanged('preparing')), stateChanged('recording', 'Slack'));

  it('keeps the recording pill, then shows a fresh success once recording ends', () => {
    const held = reduceIsland(recording(), { type: 'dictation-inserted', wordCount: 7, occurredAtMs: NOW, nowMs: NOW });
    expect(held.presentation).toEqual(P.recording);
    const finalizing = reduceIsland(held, { ...stateChanged('finalizing'), nowMs: NOW + 800 } as IslandEvent);
    expect(finalizing.presentation).toEqual({ kind: 'success', wordCount: 7, expiresAtMs: NOW + 2000 });
    // When the banner ends the foreground's own processing comes back, not a hidden pill.
    const expired = reduceIsland(finalizing, { type: 'transient-expired', nowMs: NOW + 2000 });
    expect(expired.presentation).toEqual({ kind: 'processing', phase: 'finalizing' });
  });

  it('drops a success that is over by the time recording ends', () => {
    const held = reduceIsland(recording(), { type: 'dictation-inserted', wordCount: 7, occurredAtMs: NOW, nowMs: NOW });
    const later = reduceIsland(held, { ...stateChanged('finalizing'), nowMs: NOW + 2500 } as IslandEvent);
    expect(later.presentation).toEqual({ kind: 'processing', phase: 'finalizing' });
    expect(later.heldResult).toBeNull();
  });

  it('keeps a failed insertion for after recording, and a dismissal of it drops it', () => {
    const failed: IslandEvent = { type: 'dictation-insert-failed', finalText: 'keep me', wordCount: 2, occurredAtMs: 42 };
    const held = reduceIsland(recording(), failed);
    expect(held.presentation).toEqual(P.recording);
    expect(reduceIsland(held, stateChanged('refining')).presentation).toMatchObject({ kind: 'recoverable', finalText: 'keep me' });
    const dismissed = reduceIsland(held, { type: 'dictation-result-dismissed', occurredAtMs: 42 });
    expect(reduceIsland(dismissed, stateChanged('refining')).presentation).toEqual({ kind: 'processing', phase: 'refining' });
  });

  it('a recover banner shown after recording stays through the phases and the end until it is copied', () => {
    let s = reduceIsland(recording(), { type: 'dictation-insert-failed', finalText: 'keep me', wordCount: 2, occurredAtMs: 42 });
    const banner = { kind: 'recoverable', finalText: 'keep me', wordCount: 2, occurredAtMs: 42, copying: false };
    const steps: IslandEvent[] = [
      stateChanged('finalizing'),
      stateChanged('refining'),
      stateChanged('inserting'),
      { type: 'dictation-inserted', wordCount: 5, occurredAtMs: NOW, nowMs: NOW },
      stateChanged('completed'),
      { type: 'transient-expired', nowMs: NOW + 60_000 },
      stateChanged('idle'),
    ];
    for (const step of steps) {
      s = reduceIsland(s, step);
      expect(s.presentation, step.type + ('status' in step ? ` ${step.status}` : '')).toEqual(banner);
    }
    s = reduceIsland(s, { type: 'recovery-copied', occurredAtMs: 42, nowMs: NOW });
    expect(s.presentation).toMatchObject({ kind: 'copied', origin: 'recovery' });
  });

  it('a speech failure or a newer failed insertion puts the banner behind it, not away', () => {
    const shown = reduceIsland(reduceIsland(recording(), { type: 'dictation-insert-failed', finalText: 'keep me', wordCount: 2, occurredAtMs: 42 }), stateChanged('finalizing'));
    const blocked = reduceIsland(shown, { type: 'dictation-stt-blocked', reason: 'network', nowMs: NOW });
    expect(blocked.presentation.kind).toBe('stt-blocked');
    const back = reduceIsland(reduceIsland(blocked, stateChanged('failed')), { type: 'transient-expired', nowMs: NOW + 5000 });
    expect(back.presentation).toMatchObject({ kind: 'recoverable', finalText: 'keep me' });

    const newer = reduceIsland(back, { type: 'dictation-insert-failed', finalText: 'newer', wordCount: 1, occurredAtMs: 77 });
    expect(newer.presentation).toMatchObject({ kind: 'recoverable', finalText: 'newer' });
    const copied = reduceIsland(newer, { type: 'recovery-copied', occurredAtMs: 77, nowMs: NOW });
    expect(reduceIsland(copied, { type: 'transient-expired', nowMs: NOW + 2000 }).presentation).toMatchObject({ kind: 'recoverable', finalText: 'keep me' });
  });

  it('a success shown over processing falls back to the current phase, and to hidden once the dictation ends', () => {
    let s = reduceIsland(INITIAL_ISLAND_STATE, stateChanged('refining'));
    s = reduceIsland(s, { type: 'dictation-inserted', wordCount: 1, occurredAtMs: NOW, nowMs: NOW });
    expect(s.presentation.kind).toBe('success');
    s = reduceIsland(s, { type: 'transient-expired', nowMs: NOW + 2000 });
    expect(s.presentation).toEqual({ kind: 'processing', phase: 'refining' });
    s = reduceIsland(s, stateChanged('completed'));
    s = reduceIsland(s, { type: 'dictation-inserted', wordCount: 1, occurredAtMs: NOW + 3000, nowMs: NOW + 3000 });
    s = reduceIsland(s, { type: 'transient-expired', nowMs: NOW + 5000 });
    expect(s.presentation).toEqual(P.hidden);
  });
});

describe('the view', () => {
  it.each([
    [P.hidden, '184px'],
    [P.ambient, '184px'],
    [P.recording, 'max(184px, 300px)'],
    [P.refining, 'max(184px, 230px)'],
    [P.success, 'max(184px, 220px)'],
    [P.recoverable, 'max(184px, 310px)'],
    [P.blocked, 'max(184px, 300px)'],
    [P.copiedRecovery, 'max(184px, 280px)'],
    [P.historyLoading, 'max(184px, 360px)'],
    [P.historyReady, 'max(184px, 380px)'],
  ] as const)('%o is %s wide', (presentation, width) => {
    expect(toIslandView(at(presentation)).width).toBe(width);
  });

  it('gives the ready strip its preview and position', () => {
    const long = { id: 'x', text: `  ${'word '.repeat(20)}`, startedAtMs: 9 };
    const view = toIslandView(at({ ...P.historyReady, items: [items[0], long], index: 1 }));
    expect(view).toMatchObject({ status: 'ready', position: 2, total: 2, startedAtMs: 9, copying: false });
    expect(view.kind === 'history' && view.status === 'ready' && view.preview.endsWith('…')).toBe(true);
  });

  it.each([
    [P.ambient, true],
    [P.recoverable, true],
    [P.historyLoading, true],
    [P.copiedHistory, true],
    [P.copiedRecovery, false],
    [P.recording, false],
    [P.refining, false],
    [P.success, false],
    [P.blocked, false],
  ] as const)('%o takes the pointer: %s', (presentation, interactive) => {
    expect(isIslandInteractiveView(toIslandView(at(presentation)))).toBe(interactive);
  });

  it('shows the update badge over everything but the hidden pill', () => {
    expect(isIslandUpdateBadgeVisible(at(P.hidden, { updateReady: true }))).toBe(false);
    expect(isIslandUpdateBadgeVisible(at(P.recording, { updateReady: true }))).toBe(true);
    expect(isIslandUpdateBadgeVisible(at(P.recording))).toBe(false);
  });
});

describe('truncateHistoryText', () => {
  const n = (count: number) => 'x'.repeat(count);
  it.each([
    ['inner, leading and trailing runs', '\t hello \n\n  world\t\r\n', 'hello world'],
    ['all white space', ' \t\n\u00a0\u2003', ''],
    ['exactly 48 units stays whole', n(48), n(48)],
    ['49 units are cut to 47 and "…"', n(49), `${n(47)}…`],
    ["blanks before the cut are trimmed", `${n(46)}  ${n(10)}`, `${n(46)}…`],
    ['an emoji across unit 47 is not split', `${n(46)}😀${n(10)}`, `${n(46)}…`],
    ['an emoji ending at unit 47 is kept', `${n(45)}😀${n(10)}`, `${n(45)}😀…`],
  ])('%s', (_name, input, expected) => {
    const out = truncateHistoryText(input);
    expect(out).toBe(expected);
    expect(out).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])/);
  });
});

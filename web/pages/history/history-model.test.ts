// Groups, filters, search highlighting and the date texts, with the clock and
// the time zone pinned (Paris, the day after the spring DST change).
process.env.TZ = 'Europe/Paris';

import { describe, expect, it } from 'vitest';

import { HISTORY_COPY } from '@/i18n/copy/history';
import {
  activeFilterCount,
  ALL_SOURCES_FILTER,
  bucketFor,
  countWords,
  filterItems,
  formatDateTime,
  formatDuration,
  formatTime,
  groupItems,
  highlightParts,
  type HistoryFilter,
} from './history-model';
import type { HistoryItem } from '@/app/lists/dictation-history';

const NOW = new Date(2025, 2, 31, 10, 0); // Monday 31 March 2025, 10:00 CEST
const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min);
const MIN = 60_000;
const DAY = 86_400_000;

function item(id: string, startedAt: Date, over: Partial<HistoryItem> = {}): HistoryItem {
  return { id, startedAt, finalText: `text ${id}`, sttDuration: 4, targetAppBundleId: '/usr/bin/gedit', targetAppName: 'notes', profileId: null, ...over };
}

const modal = { en: HISTORY_COPY.en.modal, fr: HISTORY_COPY.fr.modal };

describe('bucketFor counts calendar days, not 24-hour spans', () => {
  it.each([
    ['23:30 the evening before (a 23-hour day away)', at(2025, 3, 30, 23, 30), 'yesterday'],
    ['00:05 today', at(2025, 3, 31, 0, 5), 'today'],
    ['two hours ahead (clock skew)', new Date(NOW.getTime() + 2 * 60 * MIN), 'today'],
    ['tomorrow', at(2025, 4, 1, 9), 'today'],
    ['two days ago', at(2025, 3, 29, 23, 59), 'thisWeek'],
    ['exactly 7 calendar days ago, just after midnight', at(2025, 3, 24, 0, 1), 'thisWeek'],
    ['8 calendar days ago, late evening', at(2025, 3, 23, 23, 59), 'thisMonth'],
    ['30 days ago across the month edge', at(2025, 3, 1, 8), 'thisMonth'],
    ['31 days ago', at(2025, 2, 28, 20), 'earlier'],
    ['last year', at(2024, 12, 31, 23, 59), 'earlier'],
  ])('%s', (_name, date, bucket) => {
    expect(bucketFor(date, NOW)).toBe(bucket);
  });

  it('handles the year edge: 31 December is yesterday on 1 January', () => {
    expect(bucketFor(at(2025, 12, 31, 23, 59), at(2026, 1, 1, 0, 1))).toBe('yesterday');
  });

  it('follows the zone the clock is read in', () => {
    // 22:30 UTC on the 30th is 00:30 on the 31st in Paris: today, not yesterday.
    expect(bucketFor(new Date(Date.UTC(2025, 2, 30, 22, 30)), NOW)).toBe('today');
  });

  it('keeps the list order inside the groups and the group order fixed', () => {
    const items = [item('a', at(2025, 3, 31, 9)), item('b', at(2025, 2, 1)), item('c', at(2025, 3, 30, 8)), item('d', at(2025, 3, 31, 1))];
    expect(groupItems(items, NOW).map((g) => [g.bucket, g.items.map((i) => i.id)])).toEqual([
      ['today', ['a', 'd']],
      ['yesterday', ['c']],
      ['earlier', ['b']],
    ]);
  });
});

describe('formatDateTime and formatTime', () => {
  it.each([
    ['en', at(2025, 3, 30, 23, 30), 'Yesterday at 23:30'],
    ['fr', at(2025, 3, 30, 23, 30), 'Hier à 23:30'],
    ['en', at(2025, 3, 31, 0, 5), 'Today at 00:05'],
    ['fr', at(2025, 3, 31, 0, 5), "Aujourd'hui à 00:05"],
    ['en', at(2025, 3, 24, 14, 7), 'Monday, Mar 24 at 14:07'],
    ['fr', at(2025, 3, 24, 14, 7), 'lundi 24 mars à 14:07'],
  ] as const)('%s %s → %s', (lang, date, text) => {
    expect(formatDateTime(date, NOW, lang, modal[lang])).toBe(text);
  });

  it.each([
    ['en', at(2025, 3, 31, 0, 5), '00:05'],
    ['fr', at(2025, 3, 31, 21, 9), '21:09'],
    ['en', at(2025, 3, 27, 9), 'Thu'],
    ['fr', at(2025, 3, 27, 9), 'jeu.'],
    ['en', at(2025, 4, 1, 8, 30), '08:30'],
  ] as const)('row time %s %s → %s', (lang, date, text) => {
    expect(formatTime(date, NOW, lang)).toBe(text);
  });
});

describe('formatDuration and countWords', () => {
  it.each([
    [undefined, '—'],
    [null, '—'],
    [0, '—'],
    [-5, '—'],
    [45, '45s'],
    [60, '1m'],
    [75, '1m15s'],
    [3600, '60m'],
  ])('%s s → %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [null, 0],
    ['', 0],
    ['   ', 0],
    ['  a  b\n c ', 3],
    ['un\u00a0deux', 2],
  ])('%j has %i words', (text, words) => {
    expect(countWords(text)).toBe(words);
  });
});

describe('filterItems and activeFilterCount', () => {
  const only = (...keep: string[]): HistoryFilter => ({ sources: new Set(keep as never[]), range: 'all' });
  const ids = (items: HistoryItem[]) => items.map((i) => i.id);

  it.each([
    ['today hides 23:59 yesterday', { ...ALL_SOURCES_FILTER, range: 'today' as const }, [item('y', at(2025, 3, 30, 23, 59)), item('t', at(2025, 3, 31, 0, 0))], '', ['t']],
    [
      '7d cuts at now − 7 × 24 h, not at a calendar day',
      { ...ALL_SOURCES_FILTER, range: '7d' as const },
      [item('out', new Date(NOW.getTime() - 7 * DAY - MIN)), item('in', new Date(NOW.getTime() - 7 * DAY + MIN))],
      '',
      ['in'],
    ],
    ['30d', { ...ALL_SOURCES_FILTER, range: '30d' as const }, [item('old', new Date(NOW.getTime() - 30 * DAY - MIN)), item('new', at(2025, 3, 2))], '', ['new']],
    ['a query matches literally, case ignored', ALL_SOURCES_FILTER, [item('m', NOW, { finalText: 'see A.[B here' }), item('n', NOW, { finalText: 'aX[b' })], '  a.[b ', ['m']],
    ['no text never matches a query', ALL_SOURCES_FILTER, [item('x', NOW, { finalText: null })], 'a', []],
    ['a Linux path is always "other": unchecking it hides all', only('mail', 'chat', 'code', 'notes', 'ai'), [item('a', NOW), item('b', NOW, { targetAppBundleId: null })], '', []],
    ['a known bundle id has its source', only('chat'), [item('slack', NOW, { targetAppBundleId: 'com.tinyspeck.slackmacgap' }), item('other', NOW)], '', ['slack']],
  ])('%s', (_name, filter, items, query, kept) => {
    expect(ids(filterItems(items, filter, query, NOW))).toEqual(kept);
  });

  it.each([
    [ALL_SOURCES_FILTER, 0],
    [only('mail', 'chat', 'code', 'notes', 'ai'), 1],
    [{ sources: new Set(['mail', 'chat', 'code', 'notes'] as const), range: '30d' as const }, 3],
    [{ sources: new Set<never>(), range: 'today' as const }, 7],
  ])('badge %#', (filter, count) => {
    expect(activeFilterCount(filter)).toBe(count);
  });
});

describe('highlightParts', () => {
  const marks = (text: string, query: string) => highlightParts(text, query).filter((p) => p.match).map((p) => p.text);
  const joined = (text: string, query: string) => highlightParts(text, query).map((p) => p.text).join('');

  it.each([
    ['every occurrence, case ignored', 'Cat cat CAT', 'cat', ['Cat', 'cat', 'CAT']],
    ['regex metacharacters are literal', 'a[b] a.b a*b (x)', '[b]', ['[b]']],
    ['a lone bracket does not throw', 'x [ y', '[', ['[']],
    ['a dot is not a wildcard', 'abc a.c', 'a.c', ['a.c']],
    ['backslash and slash', 'C:\\dir/file', '\\dir/', ['\\dir/']],
    ['"İ" before the match does not shift the marks', 'İstanbul ist', 'ist', ['ist']],
    ['emoji stay whole', 'go 🚀 go 🚀', '🚀', ['🚀', '🚀']],
    ['the query is trimmed', 'hello world', '  world ', ['world']],
    ['an empty query marks nothing', 'hello', '   ', []],
  ])('%s', (_name, text, query, expected) => {
    expect(marks(text, query)).toEqual(expected);
    expect(joined(text, query)).toBe(text);
  });
});

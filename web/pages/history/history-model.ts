// What the history shows, as plain functions of the items, the filters and
// the clock: groups by calendar day, range and source filters, the search and
// its highlighting, and the date, time and duration texts.
import { classifySource, SOURCES, type HistorySource } from '@/dictation/app-catalog';
import type { Lang } from '@/i18n/i18n';
import type { HistoryItem } from '@/app/lists/dictation-history';

export type HistoryRange = 'today' | '7d' | '30d' | 'all';

export interface HistoryFilter {
  sources: ReadonlySet<HistorySource>;
  range: HistoryRange;
}

export const ALL_SOURCES_FILTER: HistoryFilter = Object.freeze({ sources: new Set(SOURCES), range: 'all' as const });

const DAY_MS = 86_400_000;

export function rangeCutoff(range: HistoryRange, now: Date): number | null {
  switch (range) {
    case 'today':
      return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
    case '7d':
      return now.getTime() - 7 * DAY_MS;
    case '30d':
      return now.getTime() - 30 * DAY_MS;
    default:
      return null;
  }
}

export function sourceOf(item: Pick<HistoryItem, 'targetAppBundleId'>): HistorySource {
  return classifySource(item.targetAppBundleId);
}

export function filterItems<T extends HistoryItem>(items: readonly T[], filter: HistoryFilter, query: string, now: Date): T[] {
  const q = query.trim().toLowerCase();
  const cutoff = rangeCutoff(filter.range, now);
  return items.filter((item) => {
    if (cutoff !== null && item.startedAt.getTime() < cutoff) return false;
    if (!filter.sources.has(sourceOf(item))) return false;
    return q === '' || (item.finalText ?? '').toLowerCase().includes(q);
  });
}

export function activeFilterCount(filter: HistoryFilter): number {
  const unselected = SOURCES.filter((source) => !filter.sources.has(source)).length;
  return unselected + (filter.range === 'all' ? 0 : 1);
}

export type Bucket = 'today' | 'yesterday' | 'thisWeek' | 'thisMonth' | 'earlier';
export const BUCKETS: readonly Bucket[] = ['today', 'yesterday', 'thisWeek', 'thisMonth', 'earlier'];

/** Calendar days between two local dates, whatever the length of the days between (DST). */
export function calendarDaysBetween(from: Date, to: Date): number {
  const a = Date.UTC(from.getFullYear(), from.getMonth(), from.getDate());
  const b = Date.UTC(to.getFullYear(), to.getMonth(), to.getDate());
  return Math.round((b - a) / DAY_MS);
}

export function bucketFor(startedAt: Date, now: Date): Bucket {
  const d = calendarDaysBetween(startedAt, now);
  if (d <= 0) return 'today';
  if (d === 1) return 'yesterday';
  if (d <= 7) return 'thisWeek';
  if (d <= 30) return 'thisMonth';
  return 'earlier';
}

export function groupItems<T extends HistoryItem>(items: readonly T[], now: Date): { bucket: Bucket; items: T[] }[] {
  const groups = new Map<Bucket, T[]>();
  for (const item of items) {
    const bucket = bucketFor(item.startedAt, now);
    const list = groups.get(bucket);
    if (list) list.push(item);
    else groups.set(bucket, [item]);
  }
  return BUCKETS.filter((b) => groups.has(b)).map((bucket) => ({ bucket, items: groups.get(bucket)! }));
}

export function localeOf(lang: Lang): string {
  return lang === 'fr' ? 'fr-FR' : 'en-US';
}

export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) return '—';
  const s = Math.floor(seconds);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r === 0 ? `${m}m` : `${m}m${r}s`;
}

// h23, not hour12:false: the latter gives "24:05" after midnight in en-US.
function clock(date: Date, lang: Lang): string {
  return new Intl.DateTimeFormat(localeOf(lang), { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(date);
}

export function formatTime(date: Date, now: Date, lang: Lang): string {
  // A date ahead of the clock (skew) is listed under today, so it reads like today's.
  if (calendarDaysBetween(date, now) <= 0) return clock(date, lang);
  return new Intl.DateTimeFormat(localeOf(lang), { weekday: 'short' }).format(date);
}

export interface DateTimeTexts {
  todayAtPrefix: string;
  yesterdayAtPrefix: string;
  otherDayAtSeparator: string;
}

export function formatDateTime(date: Date, now: Date, lang: Lang, texts: DateTimeTexts): string {
  const t = clock(date, lang);
  const d = calendarDaysBetween(date, now);
  if (d === 0) return texts.todayAtPrefix + t;
  if (d === 1) return texts.yesterdayAtPrefix + t;
  const day = new Intl.DateTimeFormat(localeOf(lang), { weekday: 'long', day: 'numeric', month: 'short' }).format(date);
  return day + texts.otherDayAtSeparator + t;
}

export function countWords(text: string | null | undefined): number {
  const trimmed = (text ?? '').trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/u).length;
}

export interface TextPart {
  text: string;
  match: boolean;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/**
 * The text cut into plain and matching pieces, every literal occurrence of the
 * trimmed query found ignoring case. Matched on the text itself, never on a
 * lower-cased copy, whose length can differ ("İ").
 */
export function highlightParts(text: string, query: string): TextPart[] {
  const q = query.trim();
  if (q === '' || text === '') return text === '' ? [] : [{ text, match: false }];
  const pattern = new RegExp(escapeRegExp(q), 'giu');
  const parts: TextPart[] = [];
  let last = 0;
  for (const found of text.matchAll(pattern)) {
    const at = found.index ?? 0;
    if (found[0] === '') continue;
    if (at > last) parts.push({ text: text.slice(last, at), match: false });
    parts.push({ text: found[0], match: true });
    last = at + found[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), match: false });
  return parts;
}

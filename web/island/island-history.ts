// The recent dictations the island's strip shows, read from the backend.
// Loaded on first use, with the backend client, so the island's own start
// does not pay for it.
import type { Lang } from '@/i18n';
import type { HistoryItem } from './island-model';

export const ISLAND_HISTORY_LIMIT = 3;

interface SessionsAnswer {
  items: ReadonlyArray<{ id: string; finalText?: string | null; startedAt: Date }>;
}

export interface SessionsClient {
  dictation: { listSessions: { query(input: { limit: number }): Promise<SessionsAnswer> } };
}

/** The latest dictations that have a text, newest first as the backend answers. */
export async function loadRecentIslandHistory(client?: SessionsClient): Promise<HistoryItem[]> {
  const rpc = client ?? ((await import('@/app/backend/rpc-client')).rpcClient as unknown as SessionsClient);
  const { items } = await rpc.dictation.listSessions.query({ limit: ISLAND_HISTORY_LIMIT });
  return items
    .filter((item) => typeof item.finalText === 'string' && item.finalText.trim() !== '')
    .map((item) => ({ id: item.id, text: item.finalText as string, startedAtMs: item.startedAt.getTime() }));
}

const formatters = new Map<Lang, Intl.DateTimeFormat>();

/** Hours and minutes on a 24-hour clock, in the page's language. */
export function formatHistoryTime(startedAtMs: number, lang: Lang): string {
  let format = formatters.get(lang);
  if (!format) {
    format = new Intl.DateTimeFormat(lang === 'fr' ? 'fr-FR' : 'en-US', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    formatters.set(lang, format);
  }
  return format.format(new Date(startedAtMs));
}

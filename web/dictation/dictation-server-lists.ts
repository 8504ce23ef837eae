// The backend lists the dictation reads (dictionary, snippets, profiles),
// kept live in the window's query cache, and what it takes of them.
import { QueryObserver, type QueryClient, type QueryFunctionContext, type QueryKey } from '@tanstack/react-query';
import { rpc } from '@/app/backend';
import { markBackgroundObserver } from '@/app/backend/query-cache';
import { DEFAULT_PREFERENCES, type Preferences } from '@/app/preferences-store';
import type { ProfileRecord } from './profile-matching';
import { type DictionaryEntry, type Snippet } from './ports';

const noop = () => {};

/** A backend list the runtime keeps live in the query cache. */
export interface ListQuery<T> {
  queryKey: QueryKey;
  queryFn?(context: QueryFunctionContext): T[] | Promise<T[]>;
}

export interface ServerLists {
  dictionary: ListQuery<DictionaryEntry>;
  snippets: ListQuery<Snippet>;
  profiles: ListQuery<ProfileRecord>;
}

export interface ServerListCaches {
  dictionary(): DictionaryEntry[];
  snippets(): Snippet[];
  profiles(): ProfileRecord[];
  dispose(): void;
}

export function windowServerLists(): ServerLists {
  return {
    dictionary: rpc.dictionary.list.queryOptions(),
    snippets: rpc.snippets.list.queryOptions(),
    profiles: rpc.profiles.list.queryOptions(),
  };
}

/**
 * Loads the three lists into the query cache and keeps an observer on each,
 * so the cache refetches a list whenever a page invalidates it. The first
 * loads run side by side and are not retried: a backend that is down must not
 * hold the dictation key back; the dictation then works with empty lists.
 */
export async function setupServerListCaches(client: QueryClient, lists: ServerLists): Promise<ServerListCaches> {
  const entries: ListQuery<unknown>[] = [lists.dictionary, lists.snippets, lists.profiles];
  await Promise.all(entries.map((query) => client.query({ ...query, retry: false }).catch(noop)));
  const releases = entries.map((query) => markBackgroundObserver(new QueryObserver(client, query)).subscribe(noop));
  const read = <T>(query: ListQuery<T>): T[] => {
    const data = client.getQueryData<T[]>(query.queryKey);
    return Array.isArray(data) ? data : [];
  };
  return {
    dictionary: () => read(lists.dictionary),
    snippets: () => read(lists.snippets),
    profiles: () => read(lists.profiles),
    dispose: () => {
      for (const release of releases) release();
    },
  };
}

/** The snippets that apply under a profile: global ones and those scoped to it. */
export function snippetsForProfile(snippets: readonly Snippet[], profileId: string): Snippet[] {
  return snippets.filter((snippet) => {
    const scope = snippet.scope as { type?: unknown; profileIds?: unknown } | null | undefined;
    if (scope?.type === 'global') return true;
    return Array.isArray(scope?.profileIds) && scope.profileIds.includes(profileId);
  });
}

/** The preferences' default languages, or the built-in ones before any preferences are loaded. */
export function defaultLanguagesFrom(preferences: Preferences | null): string[] {
  return [...(preferences?.dictation?.defaultLanguages ?? DEFAULT_PREFERENCES.dictation.defaultLanguages)];
}

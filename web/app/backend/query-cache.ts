// The window's server-state cache: results stay fresh for 30 s, a window
// regaining focus refetches nothing, a failed query is retried 3 times with
// doubling delays (1 s, 2 s, 4 s … at most 30 s), a mutation never.
import { QueryClient, type DefaultOptions } from '@tanstack/react-query';

export const QUERY_STALE_TIME_MS = 30_000;
export const QUERY_RETRIES = 3;

export function queryRetryDelay(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, 30_000);
}

export const QUERY_DEFAULTS: DefaultOptions = {
  queries: {
    staleTime: QUERY_STALE_TIME_MS,
    refetchOnWindowFocus: false,
    // Set explicitly: the library retries nothing when it thinks it runs on a server.
    retry: QUERY_RETRIES,
    retryDelay: queryRetryDelay,
  },
  mutations: { retry: 0 },
};

export function createQueryCache(): QueryClient {
  return new QueryClient({ defaultOptions: QUERY_DEFAULTS });
}

/** Brings a cache made elsewhere to these defaults. */
export function applyQueryDefaults(client: QueryClient): void {
  client.setDefaultOptions(QUERY_DEFAULTS);
}

/** The one cache of this window. */
export const queryClient = createQueryCache();

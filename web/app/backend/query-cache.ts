// The window's server-state cache: results stay fresh for 30 s, a window
// regaining focus refetches nothing, a failed query is retried 3 times with
// doubling delays (1 s, 2 s, 4 s … at most 30 s), a mutation never. A query
// that got no answer at all (the backend is out of reach) keeps trying, a
// few seconds apart at first and at most a minute: it keeps what it held
// meanwhile, and comes back by itself with the backend.
import { MutationCache, QueryCache, QueryClient, type DefaultOptions } from '@tanstack/react-query';
import { isNoAnswerError, noteBackendAnswered, noteBackendUnreachable, outageRetryDelay } from './reachability';

export const QUERY_STALE_TIME_MS = 30_000;
export const QUERY_RETRIES = 3;

export function queryRetryDelay(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, 30_000);
}

/** Whether a query tries again after its `failures`th failure. */
export function queryRetry(failures: number, error: unknown): boolean {
  if (isNoAnswerError(error)) {
    // Said here, at the first missing answer, not after the tries run out: they do not.
    noteBackendUnreachable();
    return true;
  }
  return failures < QUERY_RETRIES;
}

export function queryRetryDelayFor(attempt: number, error: unknown): number {
  return isNoAnswerError(error) ? outageRetryDelay(attempt) : queryRetryDelay(attempt);
}

export const QUERY_DEFAULTS: DefaultOptions = {
  queries: {
    staleTime: QUERY_STALE_TIME_MS,
    refetchOnWindowFocus: false,
    // Set explicitly: the library retries nothing when it thinks it runs on a server.
    retry: queryRetry,
    retryDelay: queryRetryDelayFor,
  },
  mutations: { retry: 0 },
};

// Every answer of the backend, or a missing one, tells whether it is
// reachable. Only the RPC's keys (a procedure path first) count: other
// entries of the cache ask the host, not the backend.
const fromBackend = (key: readonly unknown[] | undefined) => Array.isArray(key?.[0]);

function noteOutcome(key: readonly unknown[] | undefined, error?: unknown): void {
  if (!fromBackend(key)) return;
  if (error !== undefined && isNoAnswerError(error)) noteBackendUnreachable();
  else noteBackendAnswered();
}

/**
 * The window's cache. What the host answers (preferences, launch at login,
 * the version) runs whatever the network does; only the backend's
 * procedures wait for it, the library's own default.
 */
class WindowQueryClient extends QueryClient {
  override defaultQueryOptions: QueryClient['defaultQueryOptions'] = (options) => {
    const defaulted = super.defaultQueryOptions(options);
    if (options._defaulted || options.networkMode !== undefined || fromBackend(defaulted.queryKey)) return defaulted;
    return { ...defaulted, networkMode: 'always' };
  };

  override defaultMutationOptions: QueryClient['defaultMutationOptions'] = (options) => {
    const defaulted = super.defaultMutationOptions(options);
    if (options?._defaulted || options?.networkMode !== undefined || fromBackend(defaulted.mutationKey)) return defaulted;
    return { ...defaulted, networkMode: 'always' };
  };
}

export function createQueryCache(): QueryClient {
  return new WindowQueryClient({
    defaultOptions: QUERY_DEFAULTS,
    queryCache: new QueryCache({
      onSuccess: (_data, query) => noteOutcome(query.queryKey),
      onError: (error, query) => noteOutcome(query.queryKey, error),
    }),
    mutationCache: new MutationCache({
      onSuccess: (_data, _vars, _ctx, mutation) => noteOutcome(mutation.options.mutationKey),
      onError: (error, _vars, _ctx, mutation) => noteOutcome(mutation.options.mutationKey, error),
    }),
  });
}

// Observers kept by code outside the pages (the dictation's lists): a query
// only they watch is not something the page on screen shows.
const backgroundObservers = new WeakSet<object>();

/** Marks an observer as held for the dictation, not for a page. */
export function markBackgroundObserver<T extends object>(observer: T): T {
  backgroundObservers.add(observer);
  return observer;
}

/** Whether a query is watched by something on screen, not only by background code. */
export function watchedByPage(query: { observers: readonly object[] }): boolean {
  return query.observers.some((observer) => !backgroundObservers.has(observer));
}

/** Brings a cache made elsewhere to these defaults. */
export function applyQueryDefaults(client: QueryClient): void {
  client.setDefaultOptions(QUERY_DEFAULTS);
}

/** The one cache of this window. */
export const queryClient = createQueryCache();

// Whose data each cache holds: undefined until someone has been seen.
const cacheUsers = new WeakMap<QueryClient, { userId: string | null }>();

/**
 * Tells the cache who is signed in. On a change of user (sign-out, another
 * account, an expired session) every backend query of the one before is
 * dropped at once, answers still on their way included, so no page of the
 * next user can draw them while its own data loads. Queries a page or the
 * runtime still watches are emptied and, for a signed-in user, fetched again;
 * the others go. What the cache holds of the host (preferences, launch at
 * login) belongs to this machine, not to the user: it is kept, and only asked
 * again. Only an answer that names who is signed in may come here: a failed
 * read of the session changes no user. True when something was dropped.
 */
export function switchCacheUser(client: QueryClient, userId: string | null): boolean {
  const current = cacheUsers.get(client);
  if (!current) {
    cacheUsers.set(client, { userId });
    return false;
  }
  if (current.userId === userId) return false;
  cacheUsers.set(client, { userId });
  const cache = client.getQueryCache();
  for (const query of cache.getAll()) {
    if (!fromBackend(query.queryKey)) continue;
    // Both cancel a fetch in flight silently: its answer is thrown away.
    if (query.getObserversCount() > 0) query.reset();
    else cache.remove(query);
  }
  void client.invalidateQueries({ predicate: (query) => !fromBackend(query.queryKey) }).catch(() => {});
  if (userId !== null) void client.refetchQueries({ type: 'active', predicate: (query) => fromBackend(query.queryKey) }).catch(() => {});
  return true;
}

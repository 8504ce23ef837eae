// The typed RPC client of the backend: procedures addressed as
// "router.procedure", calls of one tick batched into one request (queries as
// a GET, mutations as a POST), superjson so dates stay dates.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { createTRPCClient, httpBatchLink, httpSubscriptionLink, splitLink, type TRPCClient } from '@trpc/client';
import { createTRPCOptionsProxy, type TRPCOptionsProxy } from '@trpc/tanstack-react-query';
import { useMemo, type ReactNode } from 'react';
import superjson from 'superjson';

import { apiFetch } from './api-fetch';
import type { AppRouter } from './app-router';
import { applyQueryDefaults, queryClient } from './query-cache';
import { rpcUrl } from './settings';

export type { AppRouter };

/** A long batch of queries goes as several GETs rather than one over-long URL. */
export const MAX_URL_LENGTH = 2000;

export function createRpcClient(options: { url?: string; fetch?: typeof apiFetch } = {}): TRPCClient<AppRouter> {
  const url = options.url ?? rpcUrl();
  const fetchImpl = options.fetch ?? apiFetch;
  return createTRPCClient<AppRouter>({
    links: [
      splitLink({
        condition: (op) => op.type === 'subscription',
        // No procedure of ours is a subscription; the link is there for when one is.
        true: httpSubscriptionLink({ url, transformer: superjson, eventSourceOptions: { withCredentials: true } }),
        false: httpBatchLink({ url, transformer: superjson, fetch: fetchImpl, maxURLLength: MAX_URL_LENGTH }),
      }),
    ],
  });
}

let windowClient: TRPCClient<AppRouter> | null = null;

/** This window's client, made on first use so it takes the addresses in force then. */
export const rpcClient: TRPCClient<AppRouter> = new Proxy({} as TRPCClient<AppRouter>, {
  get(_target, property) {
    windowClient ??= createRpcClient();
    return Reflect.get(windowClient as object, property);
  },
});

/** Query and mutation options for code outside pages, bound to this window's cache. */
export const rpc = createTRPCOptionsProxy<AppRouter>({ client: rpcClient, queryClient });

// One options proxy per query cache, made on first use; no context of its own,
// so the window's root needs nothing from this module.
const proxies = new WeakMap<QueryClient, TRPCOptionsProxy<AppRouter>>();

/** Pages: the options proxy (query options, mutation options, keys), bound to the mounted cache. */
export function useRpc(): TRPCOptionsProxy<AppRouter> {
  const mounted = useQueryClient();
  let proxy = proxies.get(mounted);
  if (!proxy) {
    proxy = createTRPCOptionsProxy<AppRouter>({ client: rpcClient, queryClient: mounted });
    proxies.set(mounted, proxy);
  }
  return proxy;
}

/** A cache mounted elsewhere (previews, page harnesses) gets this window's defaults. */
export function RpcProvider({ children }: { children?: ReactNode }) {
  const mounted = useQueryClient();
  useMemo(() => {
    if (mounted !== queryClient) applyQueryDefaults(mounted);
  }, [mounted]);
  return <>{children}</>;
}

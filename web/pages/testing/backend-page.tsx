// For page tests against the backend stand-in: a signed-in user, the window's
// RPC client pointed at the stand-in through the host's HTTP facility, and the
// providers the main window mounts around a page.
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';

import { createQueryCache, QUERY_DEFAULTS, queryClient } from '@/app/backend/query-cache';
import { onTestFinished } from 'vitest';
import { RpcProvider } from '@/app/backend/rpc-client';
import { installHostHttp, type HostHttp } from '@/app/backend/test-host-http';
import { I18nProvider, type Lang } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/shell/fake';
import type { Backend } from '../../../tests/peers/backend/server';
import { SESSION_COOKIE } from '../../../tests/peers/backend/store';

export interface SignedIn {
  shell: FakeShell;
  host: HostHttp;
  userId: string;
}

/** Installs the fake shell with its HTTP facility on the stand-in, and signs a user in there. */
export function signInAgainst(backend: Backend, shell: FakeShell = installFakeShell({ platform: 'linux' })): SignedIn {
  const meta = shell.window('main').meta as unknown as { settings: object };
  meta.settings = { ...meta.settings, apiBase: backend.url };
  const user = backend.store.createUser({ email: 'ana@example.test', name: 'Ana', password: null, provider: 'email', emailVerified: true });
  const host = installHostHttp(shell, backend.url);
  host.cookies.set(SESSION_COOKIE, backend.store.openSession(user.id).token);
  return { shell, host, userId: user.id };
}

export function renderPage(ui: ReactNode, options: { lang?: Lang; client?: QueryClient } = {}) {
  const client = options.client ?? createQueryCache();
  window.localStorage.setItem('sorvel:lang', options.lang ?? 'en');
  const result = render(
    <QueryClientProvider client={client}>
      <RpcProvider>
        <I18nProvider>{ui}</I18nProvider>
      </RpcProvider>
    </QueryClientProvider>,
  );
  return { ...result, client };
}

/**
 * The window's own cache without its retries, so a failed load shows at once
 * (a cache of its own would get the window's retries back when mounted).
 */
export function noRetryCache(): QueryClient {
  queryClient.clear();
  queryClient.setDefaultOptions({ ...QUERY_DEFAULTS, queries: { ...QUERY_DEFAULTS.queries, retry: false } });
  onTestFinished(() => {
    queryClient.clear();
    queryClient.setDefaultOptions(QUERY_DEFAULTS);
  });
  return queryClient;
}

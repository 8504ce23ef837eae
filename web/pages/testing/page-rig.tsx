// For page tests against the backend stand-in: the window's RPC client and
// sign-in pointed at the stand-in through the host's HTTP facility, a signed-in
// user, and the page rendered with the providers the main window gives it.
import { QueryClientProvider } from '@tanstack/react-query';
import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from '@tanstack/react-router';
import { render } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { afterEach, beforeEach } from 'vitest';

import { sessionStore } from '@/app/auth/session-state';
import { QUERY_DEFAULTS, queryClient, RpcProvider } from '@/app/backend';
import { installHostHttp, type HostHttp } from '@/app/backend/test-host-http';
import { I18nProvider, type Lang } from '@/i18n/i18n';
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import type { Backend } from '../../../tests/peers/backend/server';
import { SESSION_COOKIE, type User } from '../../../tests/peers/backend/store';

export interface PageRig {
  shell: FakeShell;
  host: HostHttp;
}

/** Installs a fresh fake shell per test whose API base is the stand-in; the cache starts empty. */
export function usePageRig(backend: Backend): PageRig {
  const rig = {} as PageRig;
  beforeEach(() => {
    rig.shell = installFakeShell();
    const meta = rig.shell.window('main').meta;
    Object.assign(meta, { settings: { ...meta.settings, apiBase: backend.url } });
    rig.host = installHostHttp(rig.shell, backend.url);
    // Failures show at once instead of after the window's retries.
    queryClient.setDefaultOptions({ ...QUERY_DEFAULTS, queries: { ...QUERY_DEFAULTS.queries, retry: false } });
  });
  afterEach(() => {
    queryClient.clear();
    uninstallFakeShell();
  });
  return rig;
}

/** A signed-in user whose session cookie the host holds, known to the page's session store. */
export async function signIn(backend: Backend, rig: PageRig, email = 'ana@example.test'): Promise<User> {
  const user = backend.store.createUser({ email, name: 'Ana', password: null, provider: 'email', emailVerified: true });
  rig.host.cookies.set(SESSION_COOKIE, backend.store.openSession(user.id).token);
  await sessionStore.refetch();
  return user;
}

export function Providers({ children, lang = 'en' }: { children?: ReactNode; lang?: Lang }) {
  return (
    <QueryClientProvider client={queryClient}>
      <RpcProvider>
        <I18nProvider defaultLang={lang}>{children}</I18nProvider>
      </RpcProvider>
    </QueryClientProvider>
  );
}

/** The page under a memory router, so its links resolve. */
export function renderPage(page: () => ReactElement, lang: Lang = 'en') {
  window.localStorage.setItem('sorvel:lang', lang);
  const root = createRootRoute();
  const pageRoute = createRoute({ getParentRoute: () => root, path: '/', component: page });
  const other = createRoute({ getParentRoute: () => root, path: '$', component: () => null });
  const router = createRouter({ routeTree: root.addChildren([pageRoute, other]), history: createMemoryHistory({ initialEntries: ['/'] }) });
  return render(
    <Providers lang={lang}>
      <RouterProvider router={router} />
    </Providers>,
  );
}

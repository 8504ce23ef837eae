// Signing out and in as someone else, against the backend stand-in, with the
// real query cache, session store, session watcher and route guard: no page
// of the second user ever draws a record of the first, even while the second
// user's lists are slow to come.
import { QueryObserver } from '@tanstack/react-query';
import { act, render, screen, waitFor } from '@testing-library/react';
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from '@tanstack/react-router';
import { afterEach, describe, expect, it } from 'vitest';

import { markBackgroundObserver, queryClient } from '@/app/backend/query-cache';
import { rpc } from '@/app/backend/rpc-client';
import { createRpcClient } from '@/app/backend/rpc-client';
import { endedSession } from '@/app/backend/test-backend';
import { onboardingGuard, liveGuardSources } from '@/pages/route-guards';
import { DictionaryPage } from '@/pages/dictionary/dictionary-page';
import { HistoryPage } from '@/pages/history/history-page';
import { Providers, usePageRig } from '@/pages/testing/page-rig';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { SESSION_COOKIE } from '../../../tests/peers/backend/store';
import { SessionBoot } from './session-boot';
import { sessionStore } from './session-state';
import { signOut } from './use-auth';

const backend = useBackend();
const rig = usePageRig(backend);

function account(email: string, text: string, term: string) {
  const user = backend.store.createUser({ email, name: email, password: null, provider: 'email', emailVerified: true });
  const data = backend.store.userData(user.id);
  data.onboardingStep = 'completed';
  data.dictionary.push({ id: `${term}-id`, term, variants: [], createdAt: new Date() });
  return { user, text, term };
}

async function seedSession(token: string, text: string) {
  rig.host.cookies.set(SESSION_COOKIE, token);
  await createRpcClient({ url: `${backend.url}/trpc` }).dictation.endSession.mutate(endedSession(`${text}-s`, new Date(Date.now() - 60_000), text));
}

/** Every text the page ever put on screen, whatever was removed since. */
function recordScreen() {
  const seen: string[] = [];
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'characterData') seen.push(r.target.textContent ?? '');
      for (const node of r.addedNodes) seen.push(node.textContent ?? '');
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  return {
    seen,
    stop: () => {
      for (const r of observer.takeRecords()) for (const node of r.addedNodes) seen.push(node.textContent ?? '');
      observer.disconnect();
    },
  };
}

function app() {
  const root = createRootRoute({
    beforeLoad: ({ location }) => onboardingGuard(location.pathname, liveGuardSources),
    component: () => (
      <>
        <SessionBoot />
        <Outlet />
      </>
    ),
  });
  const signInPage = createRoute({ getParentRoute: () => root, path: '/', component: () => <p>signed out</p> });
  const history = createRoute({ getParentRoute: () => root, path: '/history', component: HistoryPage });
  const dictionary = createRoute({ getParentRoute: () => root, path: '/dictionary', component: DictionaryPage });
  const onboarding = createRoute({ getParentRoute: () => root, path: '/onboarding/$step', component: () => null });
  const router = createRouter({
    routeTree: root.addChildren([signInPage, history, dictionary, onboarding]),
    history: createMemoryHistory({ initialEntries: ['/history'] }),
  });
  render(
    <Providers>
      <RouterProvider router={router} />
    </Providers>,
  );
  return router;
}

afterEach(() => sessionStore.reset());

describe('a change of user', { timeout: 60_000 }, () => {
  it('never shows the previous user’s history or dictionary to the next one', async () => {
    const a = account('ana@example.test', 'Ana private dictation', 'AnaTerm');
    const b = account('ben@example.test', 'Ben own dictation', 'BenTerm');
    const aToken = backend.store.openSession(a.user.id).token;
    const bToken = backend.store.openSession(b.user.id).token;
    await seedSession(bToken, b.text);
    await seedSession(aToken, a.text);
    await act(() => sessionStore.refetch());

    const router = app();
    expect(await screen.findByText(a.text)).toBeInTheDocument();
    await act(() => router.navigate({ to: '/dictionary' }));
    expect(await screen.findByText(a.term)).toBeInTheDocument();

    await act(async () => {
      await signOut();
    });
    expect(await screen.findByText('signed out')).toBeInTheDocument();

    // Ben's lists take their time: Ana's cached ones must not stand in for them.
    backend.faults.set('trpc:dictation.listSessions', { delayMs: 700 });
    backend.faults.set('trpc:dictionary.list', { delayMs: 700 });
    const screenLog = recordScreen();
    rig.host.cookies.set(SESSION_COOKIE, bToken);
    await act(() => sessionStore.refetch());
    await waitFor(() => expect(router.state.location.pathname).toBe('/history'));
    expect(await screen.findByText(b.text)).toBeInTheDocument();
    await act(() => router.navigate({ to: '/dictionary' }));
    expect(await screen.findByText(b.term)).toBeInTheDocument();
    screenLog.stop();

    const leaked = screenLog.seen.filter((text) => text.includes(a.text) || text.includes(a.term));
    expect(leaked).toEqual([]);
  });

  it('drops the data when a navigation finds the session gone, before the sign-in page shows', async () => {
    const a = account('ana@example.test', 'Ana private dictation', 'AnaTerm');
    const aToken = backend.store.openSession(a.user.id).token;
    await seedSession(aToken, a.text);
    await act(() => sessionStore.refetch());
    const router = app();
    expect(await screen.findByText(a.text)).toBeInTheDocument();

    // The cookie expired on the server; the session watcher has not looked since.
    backend.store.sessions.delete(aToken);
    await act(() => router.navigate({ to: '/dictionary' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/'));
    const cached = queryClient.getQueryCache().getAll().map((q) => JSON.stringify(q.state.data ?? null));
    expect(cached.filter((data) => data.includes(a.text) || data.includes(a.term))).toEqual([]);
  });

  it('keeps everything, the dictation’s own lists included, when a navigation’s session read is refused', async () => {
    const a = account('ana@example.test', 'Ana private dictation', 'AnaTerm');
    const aToken = backend.store.openSession(a.user.id).token;
    await seedSession(aToken, a.text);
    await act(() => sessionStore.refetch());
    const router = app();
    expect(await screen.findByText(a.text)).toBeInTheDocument();
    // The dictation runtime watches its lists from outside the pages.
    const lists = markBackgroundObserver(new QueryObserver(queryClient, rpc.dictionary.list.queryOptions()));
    const held: unknown[] = [];
    const stop = lists.subscribe((result) => held.push(result.data));
    await waitFor(() => expect(JSON.stringify(lists.getCurrentResult().data)).toContain(a.term));
    held.length = 0;

    backend.faults.set('auth:/get-session', { status: 503, times: 1 });
    await act(() => router.navigate({ to: '/dictionary' }));
    // Refused, it routes as signed out; the next read lets the user through again.
    await waitFor(() => expect(router.state.location.pathname).toBe('/history'));
    expect(await screen.findByText(a.text)).toBeInTheDocument();
    expect(held.filter((data) => data === undefined)).toEqual([]);
    expect(JSON.stringify(lists.getCurrentResult().data)).toContain(a.term);
    expect(sessionStore.getSnapshot().data?.user.id).toBe(a.user.id);
    stop();
  });
});

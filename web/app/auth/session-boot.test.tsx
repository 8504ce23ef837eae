// SessionBoot mounted under a real router and query cache: the data dropped
// and the routes re-run once per change of user, nothing for a repeat.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { createMemoryHistory, createRootRoute, createRouter, RouterProvider } from '@tanstack/react-router';
import { act, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import type { AuthResult, AuthSession } from './auth-client';

const answers: AuthResult<AuthSession | null>[] = [];
vi.mock('./session-state', async (importOriginal) => {
  const original = await importOriginal<typeof import('./session-state')>();
  return {
    ...original,
    sessionStore: new original.SessionStore(async () => answers.shift() ?? { data: null, error: null }),
  };
});

const { SessionBoot, createUserChangeTracker } = await import('./session-boot');
const { sessionStore } = await import('./session-state');

const user = (id: string): AuthResult<AuthSession> => ({
  data: { session: { id: `s-${id}`, userId: id, expiresAt: '' }, user: { id, email: `${id}@example.test`, name: id } },
  error: null,
});

describe('SessionBoot', () => {
  it('drops the cached data and re-runs the routes once per change of signed-in user', async () => {
    const queryClient = new QueryClient();
    const rootRoute = createRootRoute({ component: () => <SessionBoot /> });
    const router = createRouter({ routeTree: rootRoute, history: createMemoryHistory({ initialEntries: ['/'] }) });
    const invalidateRouter = vi.spyOn(router, 'invalidate');

    answers.push({ data: null, error: null });
    render(
      <QueryClientProvider client={queryClient}>
        <RouterProvider router={router} />
      </QueryClientProvider>,
    );
    await act(async () => {
      await router.load();
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(sessionStore.getSnapshot().isPending).toBe(false);
    expect(invalidateRouter).not.toHaveBeenCalled();

    // A backend list, keyed as the RPC keys it: the user's own data.
    const LIST = [['dictation', 'listSessions'], { type: 'query' }];
    const kept: boolean[] = [];
    for (const next of [user('A'), user('A'), user('B'), { data: null, error: null }]) {
      queryClient.setQueryData(LIST, ['cached']);
      answers.push(next);
      await act(async () => {
        await sessionStore.refetch();
      });
      kept.push(queryClient.getQueryData(LIST) !== undefined);
    }
    // The first user seen (A, after nobody at start) only refreshes: the guard had not seen them.
    expect(kept).toEqual([true, true, false, false]);
    expect(invalidateRouter).toHaveBeenCalledTimes(3);
  });
});

describe('createUserChangeTracker', () => {
  const snapshot = (id: string | null) => ({ isPending: false, data: id ? user(id).data : null });

  it.each([
    { name: 'the first answer is taken as it is', missed: false, first: 'A', told: [] },
    { name: 'a first answer the route guard has not seen moves the router on', missed: true, first: 'A', told: ['A'] },
  ])('$name', ({ missed, first, told }) => {
    const onChange = vi.fn();
    const track = createUserChangeTracker(onChange, () => missed);
    track({ isPending: true, data: null });
    track(snapshot(first));
    track(snapshot(first));
    expect(onChange.mock.calls.map((c) => c[0])).toEqual(told);
  });
});

describe('takeMissedSignIn', () => {
  it('is true once, for a user the guard decided nobody was signed in for', async () => {
    vi.resetModules();
    const state = await import('./session-state');
    // Before the guard has asked, nothing was missed.
    expect(state.takeMissedSignIn('A')).toBe(false);
    state.noteUserSeenByGuard('A');
    expect(state.takeMissedSignIn('A')).toBe(false);
    expect(state.takeMissedSignIn(null)).toBe(false);
    state.noteUserSeenByGuard(null);
    expect(state.takeMissedSignIn(null)).toBe(false);
    expect(state.takeMissedSignIn('A')).toBe(true);
    // Once per page life: a store and a guard that keep disagreeing cannot loop.
    expect(state.takeMissedSignIn('A')).toBe(false);
  });
});

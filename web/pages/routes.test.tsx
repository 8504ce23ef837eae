import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { QueryObserver } from '@tanstack/react-query';
import { createMemoryHistory } from '@tanstack/react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from '@/app/bootstrap';
import { initializePlatform, resetPlatformForTests } from '@/app/desktop-platform';
import { queryClient, rpc } from '@/app/backend';
import { markBackgroundObserver } from '@/app/backend/query-cache';
import { resetPreferencesForTests } from '@/app/preferences-store';
import { loadFeatureBoots } from '@/app/root-layout';
import { stopShellRuntime } from '@/app/shell-runtime';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { onboardingGuard, type GuardSources } from './route-guards';
import { createAppRouter, setRootGuardForTests } from './routes';

type SessionKind = 'signedOut' | 'signedIn' | 'refused401' | 'refused500' | 'unreachable';

const USER = { id: 'u1', email: 'a@b.test', name: 'a@b.test' };

function sources(session: SessionKind, status: boolean | 'unreachable' = false) {
  const calls = { session: 0, status: 0 };
  const stub: GuardSources = {
    getSession: async () => {
      calls.session += 1;
      switch (session) {
        case 'signedIn':
          return { data: { session: { id: 's', userId: USER.id, expiresAt: '2099-01-01' }, user: USER }, error: null };
        case 'signedOut':
          return { data: null, error: null };
        case 'refused401':
          return { data: null, error: { message: 'Unauthorized', status: 401 } };
        case 'refused500':
          return { data: null, error: { message: 'Internal Server Error', status: 500 } };
        case 'unreachable':
          return { data: null, error: { message: 'Failed to fetch' } };
      }
    },
    getOnboardingStatus: async () => {
      calls.status += 1;
      if (status === 'unreachable') throw new TypeError('Failed to fetch');
      return { completed: status };
    },
  };
  return { stub, calls };
}

function useSources(s: GuardSources) {
  setRootGuardForTests((path) => onboardingGuard(path, s));
}

async function landing(path: string) {
  const router = createAppRouter({ history: createMemoryHistory({ initialEntries: [path] }) });
  await router.load();
  return router;
}

function guardFailure(router: Awaited<ReturnType<typeof landing>>) {
  return (router.state.matches[0]?.context as { guardFailure?: Error | null }).guardFailure ?? null;
}

let shell: FakeShell;

beforeEach(() => {
  localStorage.setItem('sorvel:lang', 'en');
  resetPreferencesForTests();
});

afterEach(async () => {
  await stopShellRuntime();
  setRootGuardForTests(null);
  uninstallFakeShell();
  resetPlatformForTests();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('root guard on this build', () => {
  beforeEach(() => {
    shell = installFakeShell();
    initializePlatform();
  });

  it.each<[string, SessionKind, boolean, string]>([
    ['/', 'signedOut', false, '/'],
    ['/history', 'signedOut', false, '/'],
    ['/onboarding/welcome', 'signedOut', false, '/'],
    ['/history', 'refused401', false, '/'],
    ['/general', 'refused500', true, '/'],
    ['/', 'signedIn', true, '/history'],
    ['/onboarding/hotkey', 'signedIn', true, '/history'],
    ['/onboarding', 'signedIn', true, '/history'],
    // Shown once the last step has stored "completed"; it leads to the history itself.
    ['/onboarding/success', 'signedIn', true, '/onboarding/success'],
    ['/general', 'signedIn', true, '/general'],
    ['/changelog', 'signedIn', true, '/changelog'],
    ['/', 'signedIn', false, '/onboarding/welcome'],
    ['/history', 'signedIn', false, '/onboarding/welcome'],
    ['/about', 'signedIn', false, '/onboarding/welcome'],
    ['/onboarding/notifications', 'signedIn', false, '/onboarding/notifications'],
    ['/onboarding/soniox-key', 'signedIn', false, '/onboarding/soniox-key'],
    // A path that only starts with the same letters is not onboarding.
    ['/onboardingx', 'signedIn', false, '/onboarding/welcome'],
    // macOS-only paths lead to their fallbacks.
    ['/meetings', 'signedIn', true, '/history'],
    ['/calendars', 'signedIn', true, '/history'],
    ['/transcripts', 'signedIn', true, '/history'],
    ['/transcripts/abc?match=x&q=y', 'signedIn', true, '/history'],
    ['/onboarding/accessibility', 'signedIn', false, '/onboarding/hotkey'],
    ['/onboarding/screen-recording', 'signedIn', false, '/onboarding/hotkey'],
    // …but only once the user may be there at all.
    ['/onboarding/accessibility', 'signedIn', true, '/history'],
    ['/meetings', 'signedOut', false, '/'],
  ])('%s, %s, onboarding completed %s → %s', async (path, session, completed, destination) => {
    useSources(sources(session, completed).stub);
    const router = await landing(path);
    expect(router.state.location.pathname).toBe(destination);
    expect(guardFailure(router)).toBeNull();
  });

  it.each<[string, SessionKind, boolean | 'unreachable']>([
    ['the session request', 'unreachable', true],
    ['the onboarding status', 'signedIn', 'unreachable'],
  ])('no answer to %s is a failed navigation, not a sign-out', async (_what, session, status) => {
    useSources(sources(session, status).stub);
    const router = await landing('/history');
    expect(router.state.location.pathname).toBe('/history');
    expect(guardFailure(router)).toBeInstanceOf(Error);
  });

  it('asks the backend for the status on every navigation, not from a cache', async () => {
    const { stub, calls } = sources('signedIn', true);
    useSources(stub);
    const router = await landing('/history');
    const before = calls.status;
    await router.navigate({ to: '/general' });
    await router.navigate({ to: '/about' });
    expect(calls.status - before).toBe(2);
    expect(router.state.location.pathname).toBe('/about');
  });

  it('does not ask for the status of a signed-out user', async () => {
    const { stub, calls } = sources('signedOut');
    useSources(stub);
    await landing('/history');
    expect(calls.status).toBe(0);
  });
});

describe('root guard on macOS', () => {
  beforeEach(() => {
    shell = installFakeShell({ platform: 'macos' });
    initializePlatform();
  });

  it.each(['/meetings', '/calendars', '/transcripts/abc', '/onboarding/accessibility'])('%s stays', async (path) => {
    useSources(sources('signedIn', !path.startsWith('/onboarding')).stub);
    const router = await landing(path);
    expect(router.state.location.pathname).toBe(path);
  });

  it('a transcript keeps "match" and "q" only when they are texts', async () => {
    useSources(sources('signedIn', true).stub);
    const router = await landing('/transcripts/abc?match=word&q=5&other=1');
    // The route's own search: what it validated, before the root's pass-through is merged in.
    expect((router.state.matches.at(-1) as { _strictSearch?: unknown })._strictSearch).toEqual({ match: 'word' });
  });
});

describe('the window around a guard', () => {
  beforeEach(() => {
    shell = installFakeShell();
    initializePlatform();
  });

  async function mount(path: string) {
    const router = createAppRouter({ history: createMemoryHistory({ initialEntries: [path] }) });
    render(<AppRoot router={router} />);
    await act(() => loadFeatureBoots());
    await act(() => flush(10));
    return router;
  }

  it('with the backend unreachable at start: a retry inside the window, the boots mounted, the tray can still quit', async () => {
    const live = { current: sources('unreachable').stub };
    setRootGuardForTests((path) => onboardingGuard(path, live.current));
    // A page that asks the backend nothing of its own: only the guard's answer brings it.
    const router = await mount('/about');
    expect(await screen.findByRole('button', { name: 'Try again' })).toBeInTheDocument();
    expect(screen.queryByText('Something went wrong!')).toBeNull();
    // The shell's boots listen: close hides, the tray's quit is heard.
    expect(shell.listenerCount('window://close-requested')).toBe(1);
    expect(shell.listenerCount('app:navigate')).toBe(1);

    // The backend is back: the retry runs the guard again and the page comes.
    live.current = sources('signedIn', true).stub;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await act(() => flush(10));
    expect(router.state.location.pathname).toBe('/about');
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    expect(document.querySelector('[data-slot="sidebar"]')).not.toBeNull();

    await act(() => shell.hostEmit('app:quit-requested'));
    await act(() => flush(5));
    expect(shell.exits).toEqual([0]);
  });

  it('the network coming back retries by itself', async () => {
    const live = { current: sources('signedIn', 'unreachable').stub };
    setRootGuardForTests((path) => onboardingGuard(path, live.current));
    await mount('/general');
    expect(await screen.findByRole('button', { name: 'Try again' })).toBeInTheDocument();
    live.current = sources('signedIn', true).stub;
    await act(async () => {
      window.dispatchEvent(new Event('online'));
      await flush(10);
    });
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
  });

  it('an outage after sign-in keeps the page under a notice, and the notice goes by itself', async () => {
    const live = { current: sources('signedIn', true).stub };
    setRootGuardForTests((path) => onboardingGuard(path, live.current));
    const router = await mount('/changelog');
    await waitFor(() => expect(document.querySelector('[data-slot="page-area"] article')).not.toBeNull());
    live.current = sources('unreachable').stub;
    await act(() => router.navigate({ to: '/about' }));
    await act(() => flush(10));
    expect(router.state.location.pathname).toBe('/about');
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    expect(document.querySelector('[data-page="about"]')).not.toBeNull();
    expect(document.querySelector('[data-slot="outage-notice"]')).not.toBeNull();
    // Back: the next automatic try of the guard clears it, no click, no network event.
    live.current = sources('signedIn', true).stub;
    await waitFor(() => expect(document.querySelector('[data-slot="outage-notice"]')).toBeNull());
    expect(document.querySelector('[data-page="about"]')).not.toBeNull();
  });

  it('in an outage, a page that holds nothing shows the retry view, whatever the dictation holds', async () => {
    const live = { current: sources('signedIn', true).stub };
    setRootGuardForTests((path) => onboardingGuard(path, live.current));
    const router = await mount('/changelog');
    await waitFor(() => expect(document.querySelector('[data-slot="page-area"] article')).not.toBeNull());
    // The dictation keeps its lists loaded and watched all along.
    const dictionary = rpc.dictionary.list.queryOptions();
    queryClient.setQueryData(dictionary.queryKey, []);
    const release = markBackgroundObserver(new QueryObserver(queryClient, { ...dictionary, staleTime: Infinity })).subscribe(() => {});
    try {
      live.current = sources('unreachable').stub;
      await act(() => router.navigate({ to: '/shortcuts' }));
      expect(await screen.findByRole('button', { name: 'Try again' })).toBeInTheDocument();
      expect(document.querySelector('[data-slot="outage-notice"]')).toBeNull();
    } finally {
      release();
      queryClient.clear();
    }
  });

  it('an unknown path shows "Not Found" inside the shell', async () => {
    useSources(sources('signedIn', true).stub);
    const router = await mount('/settings/account');
    expect(router.state.location.pathname).toBe('/settings/account');
    expect(await screen.findByText('Not Found')).toBeInTheDocument();
    expect(document.querySelector('[data-slot="sidebar"]')).not.toBeNull();
    expect(document.querySelector('[data-slot="window-strip"]')).not.toBeNull();
  });

  it('a page module loads once and is kept across visits', async () => {
    const { stub } = sources('signedIn', true);
    useSources(stub);
    const router = await mount('/history');
    await act(() => flush(10));
    const first = router.routesByPath['/history'].options.component;
    await act(() => router.navigate({ to: '/general' }));
    await act(() => router.navigate({ to: '/history' }));
    await act(() => flush(10));
    expect(router.routesByPath['/history'].options.component).toBe(first);
    expect(document.querySelector('[data-page="history"], [data-slot="history-page"]')).not.toBeNull();
  });
});

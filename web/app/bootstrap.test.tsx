import { act, render, screen } from '@testing-library/react';
import { createMemoryHistory, createRoute, createRouter } from '@tanstack/react-router';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot, normalizeEntryPath, startMainWindow } from './bootstrap';
import { initializePlatform, isMacPlatform, resetPlatformForTests } from './desktop-platform';
import { resetPreferencesForTests } from './preferences-store';
import { loadFeatureBoots } from './root-layout';
import { rootRoute, setRootGuardForTests } from '@/pages/routes';
import { stopShellRuntime } from './shell-runtime';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';

let shell: FakeShell;

function Boom(): never {
  throw new Error('page exploded');
}

function testRouter() {
  const home = createRoute({ getParentRoute: () => rootRoute, path: '/', component: () => <p>home</p> });
  const history = createRoute({ getParentRoute: () => rootRoute, path: '/history', component: () => <p>history page</p> });
  const apiKeys = createRoute({ getParentRoute: () => rootRoute, path: '/api-keys', component: () => <p>api keys page</p> });
  const broken = createRoute({ getParentRoute: () => rootRoute, path: '/broken', component: Boom });
  return createRouter({
    routeTree: rootRoute.addChildren([home, history, apiKeys, broken]),
    history: createMemoryHistory({ initialEntries: ['/'] }),
  });
}

async function mount(router = testRouter(), Theme?: Parameters<typeof AppRoot>[0]['Theme']) {
  render(<AppRoot router={router} Theme={Theme} />);
  // The boots load after the first screen.
  await act(() => loadFeatureBoots());
  await act(() => flush(5));
  return router;
}

beforeEach(() => {
  // These tests are about the boots and the layout; the guard has its own.
  setRootGuardForTests(async () => {});
  localStorage.setItem('sorvel:lang', 'en');
  resetPreferencesForTests();
  shell = installFakeShell();
});

afterEach(async () => {
  setRootGuardForTests(null);
  await stopShellRuntime();
  uninstallFakeShell();
  localStorage.clear();
  resetPlatformForTests();
  vi.restoreAllMocks();
});

describe('main window bootstrap', () => {
  // Bootstrap records the platform before it renders; the sidebar reads it.
  beforeEach(() => initializePlatform());

  it('mounts the boots under the root route: navigation, close-to-hide, quit guard, deep links', async () => {
    await mount();
    expect(screen.getByText('home')).toBeInTheDocument();
    expect(shell.listenerCount('app:navigate')).toBe(1);
    expect(shell.listenerCount('window://close-requested')).toBe(1);
    expect(shell.listenerCount('app:quit-requested')).toBe(1);
    expect(shell.listenerCount('deep-link://new-url')).toBe(1);
  });

  it('under StrictMode (effects run twice) each boot still holds exactly one subscription', async () => {
    render(
      <StrictMode>
        <AppRoot router={testRouter()} />
      </StrictMode>,
    );
    await act(() => loadFeatureBoots());
    await act(() => flush(8));
    for (const event of ['app:navigate', 'window://close-requested', 'app:quit-requested', 'deep-link://new-url']) {
      expect([event, shell.listenerCount(event)]).toEqual([event, 1]);
    }
  });

  it('follows app:navigate from the tray', async () => {
    const router = await mount();
    await act(() => shell.hostEmit('app:navigate', { route: '/history' }));
    await act(() => flush(5));
    expect(router.state.location.pathname).toBe('/history');
    expect(screen.getByText('history page')).toBeInTheDocument();
  });

  it('opens the API-keys page for a launch link', async () => {
    shell.currentLinks = ['sorvel://settings/api-keys/anthropic'];
    const router = await mount();
    expect(router.state.location.pathname).toBe('/api-keys');
  });

  it('ignores other links', async () => {
    shell.currentLinks = ['sorvel://settings/account'];
    const router = await mount();
    expect(router.state.location.pathname).toBe('/');
  });

  it('hides the main window when its close button is pressed', async () => {
    await mount();
    expect(await shell.requestClose('main')).toBe(true);
    await act(() => flush());
    expect(shell.windowState.get('main')?.visible).toBe(false);
  });

  it('a provider failing shows the French fallback', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function BrokenTheme(): never {
      throw new Error('x');
    }
    await mount(testRouter(), BrokenTheme);
    expect(screen.getByText('Erreur de rendu')).toBeInTheDocument();
    expect(screen.getByText('x', { selector: 'p' })).toBeInTheDocument();
  });

  it("a page failing shows the router's error view, not the fallback", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const router = testRouter();
    await mount(router);
    await act(async () => {
      await router.navigate({ href: '/broken' });
      await flush(5);
    });
    expect(screen.queryByText('Erreur de rendu')).toBeNull();
    expect(screen.getByText(/something went wrong/i)).toBeInTheDocument();
  });
});

describe('startMainWindow', () => {
  it('throws "#root not found" without a root element', () => {
    const doc = document.implementation.createHTMLDocument('empty');
    expect(() => startMainWindow(doc)).toThrow('#root not found');
  });

  it('records the platform first', () => {
    expect(() => isMacPlatform()).toThrow('Desktop platform was read before initialization');
    const doc = document.implementation.createHTMLDocument('empty');
    expect(() => startMainWindow(doc)).toThrow();
    expect(isMacPlatform()).toBe(false);
  });
});

describe('normalizeEntryPath', () => {
  it.each([
    ['/index.html', '/'],
    ['/index.html?x=1#h', '/?x=1#h'],
    ['/history', '/history'],
  ])('%s → %s', (from, to) => {
    window.history.replaceState(null, '', from);
    normalizeEntryPath();
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(to);
  });
});

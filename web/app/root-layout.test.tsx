import { act, render, screen } from '@testing-library/react';
import { createMemoryHistory, createRoute, createRouter } from '@tanstack/react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush, installFakeShell, uninstallFakeShell } from '@/shell/fake';

// The boots' module arrives only when the test says so.
const bootsArrive = deferred();
const mounted: string[] = [];
vi.mock('@/app/feature-boots', async () => {
  await bootsArrive.promise;
  const { useEffect } = await import('react');
  return {
    FeatureBoots: () => {
      useEffect(() => {
        mounted.push('boots');
      }, []);
      return <p>boots mounted</p>;
    },
  };
});

import { AppRoot } from './bootstrap';
import { loadFeatureBoots } from './root-layout';
import { rootRoute, setRootGuardForTests } from '@/pages/routes';

function testRouter() {
  const home = createRoute({ getParentRoute: () => rootRoute, path: '/', component: () => <p>first screen</p> });
  return createRouter({ routeTree: rootRoute.addChildren([home]), history: createMemoryHistory({ initialEntries: ['/'] }) });
}

beforeEach(() => {
  // These tests are about the boots and the layout; the guard has its own.
  setRootGuardForTests(async () => {});
  localStorage.setItem('sorvel:lang', 'en');
  installFakeShell();
});

afterEach(() => {
  setRootGuardForTests(null);
  uninstallFakeShell();
  localStorage.clear();
});

describe('root layout', () => {
  it('shows the first screen while the boots are still loading, then mounts them once beside it', async () => {
    render(<AppRoot router={testRouter()} />);
    await act(() => flush(10));
    const page = screen.getByText('first screen');
    expect(screen.queryByText('boots mounted')).toBeNull();
    expect(mounted).toEqual([]);

    bootsArrive.resolve();
    await act(() => loadFeatureBoots());
    await act(() => flush(5));
    expect(screen.getByText('boots mounted')).toBeInTheDocument();
    // The page was not mounted again when the boots arrived.
    expect(screen.getByText('first screen')).toBe(page);
    expect(mounted).toEqual(['boots']);
  });
});

// For the settings pages' tests: the providers the main window mounts around a
// page, a memory router (pages link and navigate), the toaster, and an
// in-memory keyring on the fake host.
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
  type AnyRouter,
} from '@tanstack/react-router';
import { render } from '@testing-library/react';
import type { ComponentType } from 'react';
import { Toaster } from 'sonner';
import { createQueryCache } from '@/app/backend/query-cache';
import { RpcProvider } from '@/app/backend/rpc-client';
import { I18nProvider, type Lang } from '@/i18n/i18n';
import type { FakeShell } from '@/shell/fake';
import { ThemeProvider } from '@/ui';

// jsdom lacks what the kit's slider and select measure and scroll with.
if (typeof window !== 'undefined') {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  const proto = window.HTMLElement.prototype as unknown as Record<string, unknown>;
  proto.hasPointerCapture ??= () => false;
  proto.releasePointerCapture ??= () => {};
  proto.scrollIntoView ??= () => {};
}

export interface Keyring {
  values: Map<string, string>;
}

/** `secrets_*` answered from a map; inject failures with `shell.fail('secrets_get', 'keyring: …')`. */
export function installKeyring(shell: FakeShell, initial: Record<string, string> = {}): Keyring {
  const values = new Map(Object.entries(initial));
  shell.handle('secrets_get', (args) => values.get(String(args.provider)) ?? null);
  shell.handle('secrets_set', (args) => {
    values.set(String(args.provider), String(args.value));
    return null;
  });
  shell.handle('secrets_delete', (args) => {
    values.delete(String(args.provider));
    return null;
  });
  return { values };
}

export interface RenderedPage {
  client: QueryClient;
  router: AnyRouter;
  unmount: () => void;
}

/** Renders `Page` at `path`; "/", "/history" and "/api-keys" exist as empty pages to navigate to. */
export function renderSettingsPage(
  Page: ComponentType,
  options: { path: string; lang?: Lang; client?: QueryClient } = { path: '/' },
): RenderedPage {
  const client = options.client ?? createQueryCache();
  window.localStorage.setItem('sorvel:lang', options.lang ?? 'en');
  const root = createRootRoute({ component: () => <Outlet /> });
  const stubs = ['/', '/history', '/api-keys', '/account', '/general']
    .filter((p) => p !== options.path)
    .map((p) => createRoute({ getParentRoute: () => root, path: p, component: () => <div data-testid={`at:${p}`} /> }));
  const pageRoute = createRoute({ getParentRoute: () => root, path: options.path, component: () => <Page /> });
  const router = createRouter({
    routeTree: root.addChildren([pageRoute, ...stubs]),
    history: createMemoryHistory({ initialEntries: [options.path] }),
  });
  const result = render(
    <QueryClientProvider client={client}>
      <RpcProvider>
        <I18nProvider>
          <ThemeProvider>
            <RouterProvider router={router} />
            <Toaster />
          </ThemeProvider>
        </I18nProvider>
      </RpcProvider>
    </QueryClientProvider>,
  );
  return { client, router, unmount: result.unmount };
}

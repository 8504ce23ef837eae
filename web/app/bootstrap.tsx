// Start of the main window's page.
import type { AnyRouter } from '@tanstack/react-router';
import { RouterProvider } from '@tanstack/react-router';
import { StrictMode, type ComponentType, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { initializePlatform } from '@/app/desktop-platform';
import { ErrorBoundary } from '@/app/error-boundary';
import { removeLegacyStorageEntries } from '@/app/legacy-storage';
import { I18nProvider } from '@/i18n/i18n';
import { createAppRouter } from '@/pages/routes';
import { ThemeProvider } from '@/ui/theme-provider';

export interface AppRootProps {
  router: AnyRouter;
  /** Tests swap a provider to see the fallback; defaults to the real one. */
  Theme?: ComponentType<{ children?: ReactNode }>;
}

/**
 * From the outside in: error fallback, language, theme, router. No page shows
 * a tooltip; a tooltip provider here would put the popper library in the first
 * screen's script.
 */
export function AppRoot({ router, Theme = ThemeProvider }: AppRootProps) {
  return (
    <ErrorBoundary>
      <I18nProvider>
        <Theme>
          <RouterProvider router={router} />
        </Theme>
      </I18nProvider>
    </ErrorBoundary>
  );
}

/** The shell opens the page file itself; the router knows it as "/". */
export function normalizeEntryPath(win: Window = window): void {
  const { pathname, search, hash } = win.location;
  if (pathname === '/index.html') win.history.replaceState(win.history.state, '', `/${search}${hash}`);
}

export function startMainWindow(doc: Document = document): void {
  initializePlatform();
  removeLegacyStorageEntries();
  normalizeEntryPath();
  const router = createAppRouter();
  const rootElement = doc.getElementById('root');
  if (!rootElement) throw new Error('#root not found');
  createRoot(rootElement).render(
    <StrictMode>
      <AppRoot router={router} />
    </StrictMode>,
  );
}

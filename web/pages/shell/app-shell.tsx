// The main window's chrome: a strip that moves the window, the sidebar and the
// page area. Sign-in and onboarding show bare.
import { useRouterState } from '@tanstack/react-router';
import type { ReactNode } from 'react';
import { Sidebar } from './sidebar';
import { dragRegionProps } from './window-drag';

export function isBarePath(path: string): boolean {
  return path === '/' || path === '/onboarding' || path.startsWith('/onboarding/');
}

export function Shell({ children }: { children?: ReactNode }) {
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  if (isBarePath(pathname)) return <>{children}</>;
  return (
    <div data-slot="app-shell" className="flex h-full w-full flex-col overflow-hidden">
      <div data-slot="window-strip" className="h-8 shrink-0 border-b-2 border-border bg-card" {...dragRegionProps} />
      <div className="flex min-h-0 flex-1 bg-canvas">
        <Sidebar />
        <main data-slot="page-area" className="flex min-w-0 flex-1 flex-col overflow-hidden">
          {children}
        </main>
      </div>
    </div>
  );
}

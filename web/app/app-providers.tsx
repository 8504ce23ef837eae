// Providers every page of the main window relies on: the query cache and the
// toast host. The RPC client needs no provider of its own: pages take it
// through useRpc, so its script (links, superjson) loads with them, not
// before the first screen.
import { QueryClientProvider } from '@tanstack/react-query';
import { lazy, Suspense, type ReactNode } from 'react';
import { queryClient } from '@/app/query-client';

// Nothing raises a toast before the boots have loaded, and they load after the first screen.
const Toaster = lazy(() => import('@/ui/toaster').then((m) => ({ default: m.Toaster })));

export function AppProviders({ children }: { children?: ReactNode }) {
  return (
    <QueryClientProvider client={queryClient}>
      {children}
      <Suspense fallback={null}>
        <Toaster />
      </Suspense>
    </QueryClientProvider>
  );
}

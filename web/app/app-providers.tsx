// Providers every page of the main window relies on: the query cache, the
// backend client, and the toast host.
import { QueryClientProvider } from '@tanstack/react-query';
import { lazy, Suspense, type ReactNode } from 'react';
import { RpcProvider } from '@/app/backend';
import { queryClient } from '@/app/query-client';

// Nothing raises a toast before the boots have loaded, and they load after the first screen.
const Toaster = lazy(() => import('@/ui/toaster').then((m) => ({ default: m.Toaster })));

export function AppProviders({ children }: { children?: ReactNode }) {
  return (
    <QueryClientProvider client={queryClient}>
      <RpcProvider>{children}</RpcProvider>
      <Suspense fallback={null}>
        <Toaster />
      </Suspense>
    </QueryClientProvider>
  );
}

// Providers every page of the main window relies on: the query cache, the
// backend client, and the toast host.
import { QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { RpcProvider } from '@/app/backend';
import { queryClient } from '@/app/query-client';
import { Toaster } from '@/ui/toaster';

export function AppProviders({ children }: { children?: ReactNode }) {
  return (
    <QueryClientProvider client={queryClient}>
      <RpcProvider>{children}</RpcProvider>
      <Toaster />
    </QueryClientProvider>
  );
}

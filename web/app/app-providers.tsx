// Providers every page of the main window relies on: the query cache, the
// backend client, and the toast host.
import { QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { queryClient } from '@/app/query-client';
import { RpcProvider } from '@/app/rpc-provider';
import { ToastHost } from '@/app/toast-host';

export function AppProviders({ children }: { children?: ReactNode }) {
  return (
    <QueryClientProvider client={queryClient}>
      <RpcProvider>{children}</RpcProvider>
      <ToastHost />
    </QueryClientProvider>
  );
}

// Keeps the shell runtime running while the root layout is mounted.
import { useRouter } from '@tanstack/react-router';
import { useEffect } from 'react';
import { startShellRuntime, stopShellRuntime } from '@/app/shell-runtime';
import { isDesktopShell } from '@/shell/core';

export function ShellBoot(): null {
  const router = useRouter();
  useEffect(() => {
    // A plain browser tab (the dev server) has no windows to manage.
    if (!isDesktopShell()) return;
    void startShellRuntime((route) => router.navigate({ href: route })).catch((error: unknown) =>
      console.error('[shell-boot] start failed:', error),
    );
    return () => {
      void stopShellRuntime();
    };
  }, [router]);
  return null;
}

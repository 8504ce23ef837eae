// Runs the dictation runtime for the signed-in user: a change of user stops
// the old runtime and starts the new one (the start waits for the stop).
import { useEffect } from 'react';

import { useSession } from '@/app/auth/use-auth';
import { startDictationRuntime, stopDictationRuntime } from '@/dictation/dictation-runtime';
import { isDesktopShell } from '@/shell/core';

export function DictationBoot(): null {
  const session = useSession();
  const userId = session.data?.user.id ?? null;
  useEffect(() => {
    // A plain browser tab (the dev server) has no microphone or global keys.
    if (!userId || !isDesktopShell()) return;
    // A failed start has been logged and shown by the runtime.
    startDictationRuntime(userId).catch(() => {});
    return () => {
      stopDictationRuntime().catch((error: unknown) => console.error('[dictation-boot] stop failed:', error));
    };
  }, [userId]);
  return null;
}

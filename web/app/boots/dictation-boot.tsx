// Runs the dictation runtime for the signed-in user: a change of user stops
// the old runtime and starts the new one (the start waits for the stop).
// The runtime's script (speech client, polishing, capture) loads only once
// someone is signed in to the desktop shell: a signed-out or offline window
// never holds it, and a signed-in one has it well before the first press.
import { useEffect } from 'react';

import { useSession } from '@/app/auth/use-auth';
import { isDesktopShell } from '@/shell/core';

type DictationRuntimeModule = typeof import('@/dictation/dictation-runtime');

let runtimeModule: Promise<DictationRuntimeModule> | null = null;

// One promise for every start and stop, so they run in the order the effects ask.
function loadRuntime(): Promise<DictationRuntimeModule> {
  runtimeModule ??= import('@/dictation/dictation-runtime');
  return runtimeModule;
}

export function DictationBoot(): null {
  const session = useSession();
  const userId = session.data?.user.id ?? null;
  useEffect(() => {
    // A plain browser tab (the dev server) has no microphone or global keys.
    if (!userId || !isDesktopShell()) return;
    // A failed start has been logged and shown by the runtime; a failed load
    // has not.
    loadRuntime().then(
      (runtime) => runtime.startDictationRuntime(userId).catch(() => {}),
      (error: unknown) => console.error('[dictation-boot] runtime failed to load:', error),
    );
    return () => {
      loadRuntime()
        .then((runtime) => runtime.stopDictationRuntime())
        .catch((error: unknown) => console.error('[dictation-boot] stop failed:', error));
    };
  }, [userId]);
  return null;
}

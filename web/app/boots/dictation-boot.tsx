// Runs the dictation runtime for the signed-in user: a change of user stops
// the old runtime and starts the new one (the start waits for the stop).
// The runtime's script (speech client, polishing, capture) loads only once
// someone is signed in to the desktop shell: a signed-out or offline window
// never holds it, and a signed-in one has it well before the first press.
// A script that fails to load (the web process was busy, a file went
// missing during an update) is tried again, and the user is told meanwhile.
// A start that failed (the dictation key was taken) is tried again when the
// user picks another combination on the shortcuts page.
import { useEffect } from 'react';
import { toast } from 'sonner';

import { useSession } from '@/app/auth/use-auth';
import { describeError } from '@/app/errors';
import { registerShortcutStarter } from '@/dictation/shortcut-rebinders';
import { getCurrentCopy } from '@/i18n';
import { isDesktopShell } from '@/shell/core';

type DictationRuntimeModule = typeof import('@/dictation/dictation-runtime');
export type RuntimeLoader = () => Promise<DictationRuntimeModule>;

const importRuntime: RuntimeLoader = () => import('@/dictation/dictation-runtime');

/** Waits between attempts to load the script; the last one repeats. */
export const LOAD_RETRY_MS = [1000, 2000, 5000, 15000, 30000] as const;
const LOAD_TOAST_ID = 'dictation-runtime-load';
// The shortcut action the runtime binds (kept here: the runtime's module loads late).
const DICTATION_ACTION = 'dictation';

let runtimeModule: Promise<DictationRuntimeModule> | null = null;

// One promise for every start and stop, so they run in the order the effects
// ask; a failed load is forgotten so that the next attempt loads again.
function loadRuntime(load: RuntimeLoader): Promise<DictationRuntimeModule> {
  if (runtimeModule) return runtimeModule;
  const loading = load();
  runtimeModule = loading;
  loading.catch(() => {
    if (runtimeModule === loading) runtimeModule = null;
  });
  return loading;
}

/** Tests only: forget the loaded script. */
export function resetDictationBootForTests(): void {
  runtimeModule = null;
}

export function DictationBoot({ load = importRuntime }: { load?: RuntimeLoader } = {}): null {
  const session = useSession();
  const userId = session.data?.user.id ?? null;
  useEffect(() => {
    // A plain browser tab (the dev server) has no microphone or global keys.
    if (!userId || !isDesktopShell()) return;
    let stopped = false;
    let failures = 0;
    let retry: ReturnType<typeof setTimeout> | undefined;
    let removeStarter: (() => void) | null = null;

    // A failed start has been logged and shown by the runtime.
    const start = (runtime: DictationRuntimeModule) =>
      runtime.startDictationRuntime(userId).then(
        () => {
          removeStarter?.();
          removeStarter = null;
        },
        () => {
          if (stopped || removeStarter) return;
          removeStarter = registerShortcutStarter(DICTATION_ACTION, () => {
            if (!stopped) void start(runtime);
          });
        },
      );

    const attempt = () => {
      retry = undefined;
      loadRuntime(load).then(
        (runtime) => {
          if (failures > 0) toast.dismiss(LOAD_TOAST_ID);
          return start(runtime);
        },
        (error: unknown) => {
          console.error('[dictation-boot] runtime failed to load:', error);
          if (stopped) return;
          toast.error(getCurrentCopy().toasts.dictation.runtimeLoadFailed, { id: LOAD_TOAST_ID, description: describeError(error) });
          retry = setTimeout(attempt, LOAD_RETRY_MS[Math.min(failures, LOAD_RETRY_MS.length - 1)]);
          failures += 1;
        },
      );
    };
    // Back online: no reason to wait out the delay.
    const onOnline = () => {
      if (retry === undefined) return;
      clearTimeout(retry);
      attempt();
    };
    window.addEventListener('online', onOnline);
    attempt();
    return () => {
      stopped = true;
      clearTimeout(retry);
      removeStarter?.();
      window.removeEventListener('online', onOnline);
      // Nothing to stop when the script never loaded.
      runtimeModule
        ?.then((runtime) => runtime.stopDictationRuntime())
        .catch((error: unknown) => console.error('[dictation-boot] stop failed:', error));
    };
  }, [userId, load]);
  return null;
}

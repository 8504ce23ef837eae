// Follows the host's navigation requests and turns closing the main window
// into putting it away (the program lives on in the tray). Start and stop are
// serialised: each waits for the one before it, and a repeated start or stop
// joins the one already queued, so rapid mount/unmount never leaves two
// listeners or a stale close interception.
import { interceptMainWindowClose, onAppNavigate, putMainWindowAway } from '@/app/window-helpers';
import type { UnlistenFn } from '@/shell/core';

export type NavigateFn = (route: string) => unknown;

interface Handles {
  offNavigate: UnlistenFn;
  offClose: UnlistenFn;
}

type OpKind = 'start' | 'stop';

let handles: Handles | null = null;
let tail: Promise<void> = Promise.resolve();
let queued: { kind: OpKind; promise: Promise<void> } | null = null;

function enqueue(kind: OpKind, op: () => Promise<void>): Promise<void> {
  if (queued?.kind === kind) return queued.promise;
  const promise = tail.catch(() => {}).then(op);
  const entry = { kind, promise };
  queued = entry;
  tail = promise;
  void promise
    .catch(() => {})
    .then(() => {
      if (queued === entry) queued = null;
    });
  return promise;
}

async function start(navigate: NavigateFn): Promise<void> {
  if (handles) return;
  const offNavigate = await onAppNavigate((route) => {
    try {
      void Promise.resolve(navigate(route)).catch((error: unknown) => console.error('[shell-runtime] navigation failed:', error));
    } catch (error) {
      console.error('[shell-runtime] navigation failed:', error);
    }
  });
  let offClose: UnlistenFn;
  try {
    offClose = await interceptMainWindowClose(() => {
      void putMainWindowAway().catch((error: unknown) => console.error('[shell-runtime] hide on close failed:', error));
    });
  } catch (error) {
    await offNavigate().catch(() => {});
    throw error;
  }
  handles = { offNavigate, offClose };
}

async function stop(): Promise<void> {
  if (!handles) return;
  const current = handles;
  handles = null;
  await Promise.allSettled([current.offNavigate(), current.offClose()]);
}

export function startShellRuntime(navigate: NavigateFn): Promise<void> {
  return enqueue('start', () => start(navigate));
}

export function stopShellRuntime(): Promise<void> {
  return enqueue('stop', stop);
}

export function isShellRuntimeRunning(): boolean {
  return handles !== null;
}

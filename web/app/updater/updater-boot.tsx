// Wires the updater store to the preferences, the tray's "Check for updates"
// and the island. Automatic checks start only once the preferences are known
// (a failed load counts as the default, on); turning them off or on again
// drops whatever was shown.
import { useEffect } from 'react';
import { isReplayRequest, onUpdaterAction, publishUpdaterStream } from '@/app/broadcast-channels';
import { usePreferences } from '@/app/preferences';
import { onCheckUpdateRequested } from '@/app/window-helpers';
import { checkNow, getState, restartNow, startUpdaterRuntime, stopUpdaterRuntime, subscribe, type UpdaterState } from './updater-runtime';

export interface UpdaterStreamMessage {
  kind: 'state';
  ready: boolean;
}

function publishState(state: UpdaterState): void {
  publishUpdaterStream<UpdaterStreamMessage>({ kind: 'state', ready: state.kind === 'ready' });
}

function isRestartAction(message: unknown): boolean {
  return typeof message === 'object' && message !== null && (message as { kind?: unknown }).kind === 'restart';
}

export function UpdaterBoot(): null {
  const { preferences, isLoading } = usePreferences();
  const automatic = isLoading ? null : preferences.updates.automatic !== false;

  useEffect(() => {
    const unsubscribe = subscribe(publishState);
    publishState(getState());
    let disposed = false;
    const offs: Array<() => unknown> = [];
    const keep = (listening: Promise<() => unknown>, what: string) =>
      listening.then(
        (off) => {
          if (disposed) void off();
          else offs.push(off);
        },
        (error: unknown) => console.error(`[updater] listen to ${what} failed:`, error),
      );
    void keep(
      onCheckUpdateRequested(() => void checkNow()),
      'app:check-update',
    );
    void keep(
      onUpdaterAction((message) => {
        if (isReplayRequest(message)) publishState(getState());
        else if (isRestartAction(message)) void restartNow();
      }),
      'updater:actions',
    );
    return () => {
      disposed = true;
      for (const off of offs.splice(0)) void off();
      unsubscribe();
    };
  }, []);

  useEffect(() => {
    if (automatic === null) return;
    if (automatic) startUpdaterRuntime();
    return () => stopUpdaterRuntime();
  }, [automatic]);

  return null;
}

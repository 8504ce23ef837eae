// The island's start: its window, the always-visible preference and the
// microphone level. A window set-up that fails (the screen query can fail
// while displays change) is tried again in the background rather than
// leaving the island unwired for the page's life.
import type { Unlisten } from '@/app/broadcast-channels';
import { followPreferences } from '@/app/island-preferences';
import type { Preferences } from '@/app/preferences-store';
import type { UnlistenFn } from '@/shell/core';
import { initializeIslandWindow, onIslandMicLevel, type MicLevel } from './island-window';
import type { IslandActions } from './island-runtime';

export const WINDOW_SETUP_RETRY_DELAYS_MS: readonly number[] = [250, 500, 1000, 2000, 4000];

export interface WiringDeps {
  actions: Pick<IslandActions, 'setAlwaysVisible'>;
  initializeWindow(): Promise<void>;
  followPreferences(onChange: (preferences: Preferences) => void): () => void;
  onMicLevel(listener: (level: MicLevel) => void): Promise<UnlistenFn | Unlisten>;
  schedule(callback: () => void, delayMs: number): () => void;
  retryDelaysMs: readonly number[];
}

export function defaultWiringDeps(actions: WiringDeps['actions']): WiringDeps {
  return {
    actions,
    initializeWindow: initializeIslandWindow,
    followPreferences,
    onMicLevel: onIslandMicLevel,
    schedule: (callback, delayMs) => {
      const id = setTimeout(callback, delayMs);
      return () => clearTimeout(id);
    },
    retryDelaysMs: WINDOW_SETUP_RETRY_DELAYS_MS,
  };
}

/** Wires the island; resolves to the function that unwires it. */
export async function startIslandWiring(levelListener: (level: MicLevel) => void, deps: WiringDeps): Promise<() => void> {
  const offs: Array<() => void> = [];
  let stopped = false;
  let cancelRetry: (() => void) | null = null;
  const stop = () => {
    stopped = true;
    cancelRetry?.();
    for (const off of offs.splice(0).reverse()) off();
  };

  const setUpWindow = async (tries: number): Promise<void> => {
    try {
      await deps.initializeWindow();
    } catch (error) {
      if (stopped) return;
      const delay = deps.retryDelaysMs[tries];
      if (delay === undefined) {
        console.error('[island] window set-up failed; not retrying', error);
        return;
      }
      console.error(`[island] window set-up failed; retrying in ${delay} ms`, error);
      cancelRetry = deps.schedule(() => {
        cancelRetry = null;
        void setUpWindow(tries + 1);
      }, delay);
    }
  };

  try {
    await setUpWindow(0);
    // The read and the broadcasts after it, a broadcast during the read winning over it.
    offs.push(deps.followPreferences((preferences) => deps.actions.setAlwaysVisible(preferences.island.alwaysVisible)));
    const offLevel = await deps.onMicLevel(levelListener);
    offs.push(() => void Promise.resolve(offLevel()).catch(() => {}));
  } catch (error) {
    stop();
    throw error;
  }
  return stop;
}

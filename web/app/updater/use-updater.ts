// Views read the updater store through this hook; it re-renders on every change.
import { useSyncExternalStore } from 'react';
import {
  checkNow,
  dismissUpdate,
  downloadAndInstall,
  getState,
  lastCheckReachedFeed,
  updatesConfigured,
  restartNow,
  subscribe,
  type UpdaterState,
} from './updater-runtime';

export interface UseUpdater {
  state: UpdaterState;
  checkNow: () => Promise<void>;
  install: () => Promise<void>;
  restart: () => Promise<void>;
  dismiss: () => void;
  /** Whether the last check reached the feed (so "idle" may read as up to date). */
  checked: boolean;
  /** Whether this build has the update key; without it nothing is checked or offered. */
  configured: boolean;
}

export function useUpdater(): UseUpdater {
  const state = useSyncExternalStore(subscribe, getState, getState);
  return { state, checkNow, install: downloadAndInstall, restart: restartNow, dismiss: dismissUpdate, checked: lastCheckReachedFeed(), configured: updatesConfigured() };
}

export type { UpdateMeta, UpdaterState, UpdaterStateKind } from './updater-runtime';

// Views read the updater store through this hook; it re-renders on every change.
import { useSyncExternalStore } from 'react';
import {
  checkNow,
  dismissUpdate,
  downloadAndInstall,
  getState,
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
}

export function useUpdater(): UseUpdater {
  const state = useSyncExternalStore(subscribe, getState, getState);
  return { state, checkNow, install: downloadAndInstall, restart: restartNow, dismiss: dismissUpdate };
}

export type { UpdateMeta, UpdaterState, UpdaterStateKind } from './updater-runtime';

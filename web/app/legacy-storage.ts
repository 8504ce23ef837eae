// Local-storage keys of earlier versions, removed at start.
export const LEGACY_STORAGE_KEYS = ['recording_widget_position'] as const;

function pageStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null; // storage disabled for this origin
  }
}

/** Removes the legacy keys; the first storage error ends the loop quietly. */
export function removeLegacyStorageEntries(storage: Storage | null = pageStorage()): void {
  if (!storage) return;
  for (const key of LEGACY_STORAGE_KEYS) {
    try {
      storage.removeItem(key);
    } catch {
      return;
    }
  }
}

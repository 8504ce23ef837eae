// The user's local settings: eight sections in the store file
// "preferences.json", each merged over its defaults. Only the main window
// writes; the island reads once and then follows "preferences:changed".
import { describeError, PreferencesError } from '@/app/errors';
import { Store } from '@/shell/store';

export type NotificationMode = 'off' | 'errors' | 'all';
export type MenuBarIndicator = 'dot' | 'timer';

export interface Preferences {
  behavior: { startInMenuBar: boolean; hideDockIcon: boolean; playSoundOnRecord: boolean };
  notifications: { systemMode: NotificationMode; menuBarIndicator: MenuBarIndicator };
  updates: { automatic: boolean };
  audio: { duckOtherApps: boolean; duckPercent: number; inputDeviceLabel: string | null; keepWarm: boolean };
  dictation: { defaultLanguages: string[] };
  meetings: { proposeDetectedCalls: boolean };
  island: { alwaysVisible: boolean };
  apiKeys: {
    sonioxStatus: string;
    sonioxValidatedAt: string | null;
    anthropicStatus: string;
    anthropicValidatedAt: string | null;
  };
}

export type PreferenceSection = keyof Preferences;

export const PREFERENCES_FILE = 'preferences.json';

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

// Frozen all the way down: pages read it directly while the real values load.
export const DEFAULT_PREFERENCES: Readonly<Preferences> = deepFreeze<Preferences>({
  behavior: { startInMenuBar: false, hideDockIcon: false, playSoundOnRecord: true },
  notifications: { systemMode: 'errors', menuBarIndicator: 'dot' },
  updates: { automatic: true },
  audio: { duckOtherApps: false, duckPercent: 50, inputDeviceLabel: null, keepWarm: true },
  dictation: { defaultLanguages: ['fr', 'en'] },
  meetings: { proposeDetectedCalls: true },
  island: { alwaysVisible: false },
  apiKeys: { sonioxStatus: 'absent', sonioxValidatedAt: null, anthropicStatus: 'absent', anthropicValidatedAt: null },
});

export const PREFERENCE_SECTIONS = Object.keys(DEFAULT_PREFERENCES) as PreferenceSection[];

export type PreferencesListener = <S extends PreferenceSection>(section: S, values: Preferences[S]) => void;

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The section's defaults overlaid one level deep with what is stored: a stored
 * array or object replaces its default whole, keys we do not know are kept,
 * and a missing, null or non-object section gives the defaults.
 */
export function mergeSection<S extends PreferenceSection>(section: S, stored: unknown): Preferences[S] {
  const merged: Record<string, unknown> = clone(DEFAULT_PREFERENCES[section]) as Record<string, unknown>;
  if (isPlainObject(stored)) {
    for (const [key, value] of Object.entries(stored)) {
      if (value !== undefined) merged[key] = clone(value);
    }
  }
  return merged as Preferences[S];
}

let storePromise: Promise<Store> | null = null;
let snapshot: Preferences | null = null;
const listeners: PreferencesListener[] = [];
const writeQueues = new Map<PreferenceSection, Promise<unknown>>();

function openStore(): Promise<Store> {
  if (!storePromise) {
    storePromise = Store.load(PREFERENCES_FILE);
    // A failed open is retried by the next read or write.
    storePromise.catch(() => {
      storePromise = null;
    });
  }
  return storePromise;
}

export async function loadPreferences(): Promise<Preferences> {
  // Writes already under way land first, so the snapshot never goes back in time.
  await Promise.allSettled([...writeQueues.values()]);
  try {
    const store = await openStore();
    const entries = await Promise.all(
      PREFERENCE_SECTIONS.map(async (section) => [section, mergeSection(section, await store.get(section))] as const),
    );
    const loaded = Object.fromEntries(entries) as unknown as Preferences;
    snapshot = loaded;
    return clone(loaded);
  } catch (error) {
    throw new PreferencesError(`loadPreferences failed: ${describeError(error)}`, 'load_failed', { cause: error });
  }
}

async function writeSection<S extends PreferenceSection>(section: S, values: Partial<Preferences[S]>): Promise<Preferences[S]> {
  let next: Preferences[S];
  try {
    const store = await openStore();
    const stored = await store.get(section);
    next = { ...mergeSection(section, stored), ...mergeValues(values) };
    await store.set(section, next);
    try {
      await store.save();
    } catch (error) {
      // Put the host's copy back so later reads agree with the file.
      await (stored === undefined ? store.delete(section) : store.set(section, stored)).catch(() => {});
      throw error;
    }
  } catch (error) {
    throw new PreferencesError(`setPreferenceSection failed: ${describeError(error)}`, 'save_failed', { cause: error });
  }
  if (snapshot) snapshot = { ...snapshot, [section]: next };
  // The write is done: a failing listener is logged and must not undo it or stop the others.
  for (const listener of [...listeners]) {
    try {
      listener(section, clone(next));
    } catch (error) {
      console.error(`[preferences] listener failed after writing ${section}:`, error);
    }
  }
  return clone(next);
}

function mergeValues(values: object): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(values)) if (value !== undefined) out[key] = clone(value);
  return out;
}

/**
 * Writes `values` over the stored section and returns the whole section.
 * Writes to one section run one after another, each over the last stored
 * value, so overlapping writes of different keys all persist.
 */
export function setPreferenceSection<S extends PreferenceSection>(section: S, values: Partial<Preferences[S]>): Promise<Preferences[S]> {
  const previous = writeQueues.get(section) ?? Promise.resolve();
  const write = previous.catch(() => {}).then(() => writeSection(section, values));
  writeQueues.set(section, write);
  void write
    .catch(() => {})
    .then(() => {
      if (writeQueues.get(section) === write) writeQueues.delete(section);
    });
  return write;
}

/** The last loaded preferences, or null before the first load (callers then use the defaults). */
export function getCachedPreferences(): Preferences | null {
  return snapshot;
}

/** `listener(section, values)` after every successful write in this window, in subscription order. */
export function subscribePreferences(listener: PreferencesListener): () => void {
  listeners.push(listener);
  return () => {
    const i = listeners.indexOf(listener);
    if (i >= 0) listeners.splice(i, 1);
  };
}

/** Tests only: forget the store handle, the snapshot and the listeners. */
export function resetPreferencesForTests(): void {
  storePromise = null;
  snapshot = null;
  listeners.length = 0;
  writeQueues.clear();
}

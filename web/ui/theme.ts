// Theme choices and their resolution. Kept free of React so the boot script
// and the island can share the same rules.

export const MODES = ['dark', 'light', 'system'] as const;
export type ThemeMode = (typeof MODES)[number];
export type ResolvedMode = 'dark' | 'light';

export const ACCENTS = ['terracotta', 'aegean', 'olive', 'gold', 'crimson', 'hyacinth', 'patina'] as const;
export type Accent = (typeof ACCENTS)[number];

export const MODE_STORAGE_KEY = 'sorvel:theme:mode';
export const ACCENT_STORAGE_KEY = 'sorvel:theme:accent';
export const DEFAULT_MODE: ThemeMode = 'system';
export const DEFAULT_ACCENT: Accent = 'terracotta';
export const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Fixed palette; `ink` is the text colour that reads on the colour. */
export const PALETTE = {
  marble: '#f1ead8',
  ink: '#15151a',
  machineBlack: '#000',
  terracottaDeep: '#a04a28',
} as const;

export const ACCENT_COLORS: Record<Accent, { color: string; ink: string }> = {
  terracotta: { color: '#c5613b', ink: PALETTE.marble },
  aegean: { color: '#2d6e8e', ink: PALETTE.marble },
  olive: { color: '#8a9a4f', ink: PALETTE.marble },
  gold: { color: '#c89a3c', ink: PALETTE.ink },
  crimson: { color: '#a8341f', ink: PALETTE.marble },
  hyacinth: { color: '#9d88c7', ink: PALETTE.ink },
  patina: { color: '#7ac7b8', ink: PALETTE.ink },
};

export function isThemeMode(value: unknown): value is ThemeMode {
  return typeof value === 'string' && (MODES as readonly string[]).includes(value);
}

export function isAccent(value: unknown): value is Accent {
  return typeof value === 'string' && (ACCENTS as readonly string[]).includes(value);
}

/** A storage that may be missing or throw (disabled storage, opaque origin). */
type StorageLike = Pick<Storage, 'getItem' | 'setItem'>;

function safeStorage(): StorageLike | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string, storage: StorageLike | null = safeStorage()): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

/** Best effort: a failed write must never block the change the user asked for. */
export function writeStored(key: string, value: string, storage: StorageLike | null = safeStorage()): boolean {
  try {
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function readStoredMode(fallback: ThemeMode = DEFAULT_MODE, storage?: StorageLike | null): ThemeMode {
  const v = readStored(MODE_STORAGE_KEY, storage);
  return isThemeMode(v) ? v : fallback;
}

export function readStoredAccent(fallback: Accent = DEFAULT_ACCENT, storage?: StorageLike | null): Accent {
  const v = readStored(ACCENT_STORAGE_KEY, storage);
  return isAccent(v) ? v : fallback;
}

export function resolveMode(mode: ThemeMode, systemDark: boolean): ResolvedMode {
  if (mode === 'system') return systemDark ? 'dark' : 'light';
  return mode;
}

export function systemPrefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia(DARK_QUERY).matches
      : false;
  } catch {
    return false;
  }
}

export function applyThemeAttributes(resolved: ResolvedMode, accent: Accent, root: HTMLElement = document.documentElement): void {
  if (root.getAttribute('data-theme') !== resolved) root.setAttribute('data-theme', resolved);
  if (root.getAttribute('data-accent') !== accent) root.setAttribute('data-accent', accent);
  // The island is a transparent window: a dark color-scheme must not give it a canvas.
  if (root.getAttribute('data-surface') !== 'island') root.style.colorScheme = resolved;
}

import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import {
  ACCENT_STORAGE_KEY,
  DARK_QUERY,
  DEFAULT_ACCENT,
  DEFAULT_MODE,
  MODE_STORAGE_KEY,
  applyThemeAttributes,
  readStoredAccent,
  readStoredMode,
  resolveMode,
  systemPrefersDark,
  writeStored,
  type Accent,
  type ResolvedMode,
  type ThemeMode,
} from './theme';

export interface ThemeContextValue {
  mode: ThemeMode;
  accent: Accent;
  resolvedMode: ResolvedMode;
  setMode: (mode: ThemeMode) => void;
  setAccent: (accent: Accent) => void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

export interface ThemeProviderProps {
  children?: ReactNode;
  defaultMode?: ThemeMode;
  defaultAccent?: Accent;
  /**
   * Follow choices made in another window (storage events). The island sets
   * this so a change in the main window reaches it without a reload.
   */
  followStorage?: boolean;
}

export function ThemeProvider({
  children,
  defaultMode = DEFAULT_MODE,
  defaultAccent = DEFAULT_ACCENT,
  followStorage = true,
}: ThemeProviderProps) {
  const [mode, setModeState] = useState<ThemeMode>(() => readStoredMode(defaultMode));
  const [accent, setAccentState] = useState<Accent>(() => readStoredAccent(defaultAccent));
  const [systemDark, setSystemDark] = useState<boolean>(systemPrefersDark);

  useEffect(() => {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
    let mql: MediaQueryList;
    try {
      mql = window.matchMedia(DARK_QUERY);
    } catch {
      return;
    }
    const onChange = (e: MediaQueryListEvent) => setSystemDark(e.matches);
    setSystemDark(mql.matches);
    mql.addEventListener('change', onChange);
    return () => mql.removeEventListener('change', onChange);
  }, []);

  useEffect(() => {
    if (!followStorage || typeof window === 'undefined') return;
    const onStorage = (e: StorageEvent) => {
      if (e.key === MODE_STORAGE_KEY) setModeState(readStoredMode(defaultMode));
      else if (e.key === ACCENT_STORAGE_KEY) setAccentState(readStoredAccent(defaultAccent));
      else if (e.key === null) {
        setModeState(readStoredMode(defaultMode));
        setAccentState(readStoredAccent(defaultAccent));
      }
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [followStorage, defaultMode, defaultAccent]);

  const resolvedMode = resolveMode(mode, systemDark);

  // Layout effect: the attributes change in the same frame as the state.
  useLayoutEffect(() => {
    applyThemeAttributes(resolvedMode, accent);
  }, [resolvedMode, accent]);

  // Applied first, stored best-effort: a full or disabled storage must not block the change.
  const setMode = useCallback((next: ThemeMode) => {
    setModeState(next);
    writeStored(MODE_STORAGE_KEY, next);
  }, []);
  const setAccent = useCallback((next: Accent) => {
    setAccentState(next);
    writeStored(ACCENT_STORAGE_KEY, next);
  }, []);

  const value = useMemo<ThemeContextValue>(
    () => ({ mode, accent, resolvedMode, setMode, setAccent }),
    [mode, accent, resolvedMode, setMode, setAccent],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const ctx = useContext(ThemeContext);
  if (!ctx) throw new Error('useTheme must be used inside <ThemeProvider>');
  return ctx;
}

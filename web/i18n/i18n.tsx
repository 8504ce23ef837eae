import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { COPY, type Copy } from './copy-tables';

export const LANGS = ['fr', 'en'] as const;
export type Lang = (typeof LANGS)[number];
export const LANG_STORAGE_KEY = 'sorvel:lang';
/** Each language named in itself, as the language select shows it. */
export const LANG_LABELS: Readonly<Record<Lang, string>> = Object.freeze({ fr: 'Français', en: 'English' });

export function isLang(value: unknown): value is Lang {
  return (LANGS as readonly unknown[]).includes(value);
}

// Set only when persisting a choice failed, so this window keeps the language
// the user picked even though storage would not take it.
let unsavedChoice: Lang | null = null;

function readStoredLang(): string | null {
  try {
    return window.localStorage.getItem(LANG_STORAGE_KEY);
  } catch {
    return null;
  }
}

function writeStoredLang(lang: Lang): boolean {
  try {
    window.localStorage.setItem(LANG_STORAGE_KEY, lang);
    return true;
  } catch {
    return false;
  }
}

/** Stored choice, else the browser language, else `fallback`. Never writes. */
export function readCurrentLang(fallback: Lang = 'en'): Lang {
  if (typeof window === 'undefined') return fallback;
  const stored = readStoredLang();
  if (isLang(stored)) return stored;
  let tag = '';
  try {
    tag = String(window.navigator?.language ?? '').toLowerCase();
  } catch {
    tag = '';
  }
  return LANGS.find((lang) => tag.startsWith(lang)) ?? fallback;
}

/** The copy of the language chosen right now, for code outside components. */
export function getCurrentCopy(): Copy {
  return COPY[unsavedChoice ?? readCurrentLang()];
}

export interface I18nContextValue {
  lang: Lang;
  setLang: (lang: Lang) => void;
  toggle: () => void;
}

const I18nContext = createContext<I18nContextValue | null>(null);

export interface I18nProviderProps {
  children?: ReactNode;
  defaultLang?: Lang;
}

export function I18nProvider({ children, defaultLang = 'en' }: I18nProviderProps) {
  const [lang, setLangState] = useState<Lang>(() => unsavedChoice ?? readCurrentLang(defaultLang));

  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-lang', lang);
  }, [lang]);

  // Another window (the island, or the main window) changed the choice.
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key !== LANG_STORAGE_KEY && e.key !== null) return;
      if (isLang(e.newValue)) setLangState(e.newValue);
      else if (e.key === null) setLangState(readCurrentLang(defaultLang));
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [defaultLang]);

  // Applied even when storage refuses the write; the choice then lasts for this page.
  const setLang = useCallback((next: Lang) => {
    unsavedChoice = writeStoredLang(next) ? null : next;
    setLangState(next);
  }, []);

  const toggle = useCallback(() => setLang(lang === 'fr' ? 'en' : 'fr'), [lang, setLang]);

  const value = useMemo<I18nContextValue>(() => ({ lang, setLang, toggle }), [lang, setLang, toggle]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export interface UseI18n extends I18nContextValue {
  t: Copy;
}

export function useI18n(): UseI18n {
  const ctx = useContext(I18nContext);
  if (!ctx) throw new Error('useI18n must be used inside <I18nProvider>');
  const { lang, setLang, toggle } = ctx;
  return useMemo(() => ({ lang, setLang, toggle, t: COPY[lang] }), [lang, setLang, toggle]);
}

/**
 * The current copy for components that may render outside the provider
 * (the kit, error fallbacks): the provider's language when there is one.
 */
export function useCopy(): Copy {
  const ctx = useContext(I18nContext);
  return ctx ? COPY[ctx.lang] : getCurrentCopy();
}

/** Test hook: forget a choice kept in memory after a failed write. */
export function resetUnsavedLangForTests(): void {
  unsavedChoice = null;
}

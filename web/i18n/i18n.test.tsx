import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerAllCopy } from './all-copy';
import { COPY } from './copy-tables';
import { affix, countNoun, fill, platformText } from './compose';
import {
  I18nProvider,
  LANG_STORAGE_KEY,
  getCurrentCopy,
  isLang,
  readCurrentLang,
  resetUnsavedLangForTests,
  useI18n,
} from './i18n';
import { SONIOX_LANGUAGES, speechLanguageLabel } from './speech-languages';

registerAllCopy();

function setBrowserLanguage(tag: string | undefined) {
  vi.spyOn(window.navigator, 'language', 'get').mockReturnValue(tag as string);
}

beforeEach(() => {
  localStorage.clear();
  resetUnsavedLangForTests();
  document.documentElement.removeAttribute('data-lang');
});
afterEach(() => vi.restoreAllMocks());

describe('isLang', () => {
  it.each([
    ['fr', true], ['en', true], ['FR', false], ['de', false], ['', false], [null, false], [undefined, false],
  ])('%s → %s', (v, ok) => expect(isLang(v)).toBe(ok));
});

describe('readCurrentLang', () => {
  it.each([
    [null, 'fr-CA', 'fr'],
    [null, 'en-GB', 'en'],
    [null, 'pt-BR', 'en'],
    [null, 'FR', 'fr'],
    [null, '', 'en'],
    [null, undefined, 'en'],
    ['en', 'fr-FR', 'en'],
    ['fr', 'en-US', 'fr'],
    ['de', 'fr', 'fr'],
    ['FR', 'en', 'en'],
  ])('stored %s, browser %s → %s', (stored, tag, want) => {
    if (stored !== null) localStorage.setItem(LANG_STORAGE_KEY, stored);
    setBrowserLanguage(tag);
    expect(readCurrentLang()).toBe(want);
  });

  it('never writes back what it read', () => {
    localStorage.setItem(LANG_STORAGE_KEY, 'de');
    setBrowserLanguage('fr');
    readCurrentLang();
    expect(localStorage.getItem(LANG_STORAGE_KEY)).toBe('de');
  });

  it('falls back when the browser language is unknown or storage throws', () => {
    setBrowserLanguage('ja');
    expect(readCurrentLang('fr')).toBe('fr');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(readCurrentLang('fr')).toBe('fr');
    expect(() => getCurrentCopy()).not.toThrow();
  });
});

function Probe() {
  const { lang, t, toggle, setLang } = useI18n();
  return (
    <div>
      <span data-testid="lang">{lang}</span>
      <span data-testid="title">{t.general.header.title}</span>
      <button onClick={toggle}>toggle</button>
      <button onClick={() => setLang('fr')}>fr</button>
    </div>
  );
}

describe('I18nProvider', () => {
  it('setLang stores the choice, marks the document and re-renders consumers', () => {
    setBrowserLanguage('en-US');
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId('title')).toHaveTextContent('General');
    expect(document.documentElement.getAttribute('data-lang')).toBe('en');
    act(() => screen.getByText('fr').click());
    expect(screen.getByTestId('title')).toHaveTextContent('Général');
    expect(document.documentElement.getAttribute('data-lang')).toBe('fr');
    expect(localStorage.getItem(LANG_STORAGE_KEY)).toBe('fr');
    expect(getCurrentCopy()).toBe(COPY.fr);
  });

  it('two toggles return to the starting language', () => {
    setBrowserLanguage('fr-FR');
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId('lang')).toHaveTextContent('fr');
    act(() => screen.getByText('toggle').click());
    expect(screen.getByTestId('lang')).toHaveTextContent('en');
    act(() => screen.getByText('toggle').click());
    expect(screen.getByTestId('lang')).toHaveTextContent('fr');
  });

  it('keeps the context value while the language is unchanged', () => {
    const { result, rerender } = renderHook(() => useI18n(), { wrapper: I18nProvider });
    const first = result.current;
    rerender();
    expect(result.current).toBe(first);
  });

  it('applies a choice that storage refuses to keep', () => {
    setBrowserLanguage('en');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    act(() => screen.getByText('fr').click());
    expect(screen.getByTestId('lang')).toHaveTextContent('fr');
    expect(getCurrentCopy()).toBe(COPY.fr);
  });

  it('follows a choice made in another window', () => {
    setBrowserLanguage('en');
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    act(() => {
      localStorage.setItem(LANG_STORAGE_KEY, 'fr');
      window.dispatchEvent(new StorageEvent('storage', { key: LANG_STORAGE_KEY, newValue: 'fr' }));
    });
    expect(screen.getByTestId('lang')).toHaveTextContent('fr');
  });

  it('useI18n outside the provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useI18n())).toThrow('useI18n must be used inside <I18nProvider>');
  });
});

describe('composition', () => {
  it('replaces only the first placeholder', () => {
    expect(fill('{count} and {count}', 'count', 3)).toBe('3 and {count}');
    expect(fill(COPY.en.languages.selectedCount, 'count', 5)).toBe('5 languages');
    expect(fill(COPY.fr.languages.selectedCount, 'count', 5)).toBe('5 langues');
    expect(fill(COPY.fr.languages.autoWithDefaults, 'list', 'Français, Anglais')).toBe(
      'Automatique (défaut\u00a0: Français, Anglais)',
    );
    expect(fill('no placeholder', 'list', 'x')).toBe('no placeholder');
    // Values are inserted as they are, never read as replacement patterns.
    expect(fill('({list})', 'list', "$& $' $1")).toBe("($& $' $1)");
  });

  it.each([
    [0, '0 terms'],
    [1, '1 term'],
    [2, '2 terms'],
  ])('count %i → %s', (n, want) => {
    expect(countNoun(n, 'term', 'terms')).toBe(want);
  });

  it('builds the duplicate-term message from its pieces', () => {
    const v = (c: typeof COPY.en) => c.dictionary.editor.validation;
    expect(affix(v(COPY.en).conflictPrefix, 'Kubernetes', v(COPY.en).conflictSuffix)).toBe('"Kubernetes" already exists.');
    expect(affix(v(COPY.fr).conflictPrefix, 'Kubernetes', v(COPY.fr).conflictSuffix)).toBe(
      '«\u00a0Kubernetes\u00a0» existe déjà.',
    );
  });

  it('takes the Windows wording off macOS', () => {
    const g = COPY.en.general.behavior.startInMenuBar;
    expect(platformText(g, 'title', false)).toBe('Start in system tray');
    expect(platformText(g, 'title', true)).toBe('Start in menu bar');
    expect(platformText(COPY.en.general.behavior.launchAtStartup, 'title', false)).toBe('Launch at startup');
  });
});

describe('SONIOX_LANGUAGES', () => {
  it('holds 60 unique codes in order', () => {
    const codes = SONIOX_LANGUAGES.map((l) => l.code);
    expect(codes).toHaveLength(60);
    expect(new Set(codes).size).toBe(60);
    expect([...codes].sort()).toEqual(codes);
    for (const l of SONIOX_LANGUAGES) {
      expect(l.code).toMatch(/^[a-z]{2}$/);
      expect(l.labelEn.trim()).not.toBe('');
      expect(l.labelFr.trim()).not.toBe('');
    }
  });

  it.each([
    ['en', 'English', 'Anglais'], ['fr', 'French', 'Français'], ['de', 'German', 'Allemand'],
    ['fa', 'Persian', 'Persan'], ['gu', 'Gujarati', 'Goudjarati'], ['ms', 'Malay', 'Malais'],
    ['no', 'Norwegian', 'Norvégien'], ['pa', 'Punjabi', 'Pendjabi'], ['tl', 'Tagalog', 'Tagalog'],
    ['zh', 'Chinese', 'Chinois'],
  ])('%s is %s / %s', (code, labelEn, labelFr) => {
    expect(SONIOX_LANGUAGES.find((l) => l.code === code)).toEqual({ code, labelEn, labelFr });
    expect(speechLanguageLabel(code, 'en')).toBe(labelEn);
    expect(speechLanguageLabel(code, 'fr')).toBe(labelFr);
  });
});

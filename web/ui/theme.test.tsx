import { act, render, renderHook, screen } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ACCENTS,
  ACCENT_COLORS,
  ACCENT_STORAGE_KEY,
  MODE_STORAGE_KEY,
  readStoredAccent,
  readStoredMode,
  resolveMode,
} from './theme';
import { ThemeProvider, useTheme } from './theme-provider';

// A colour-scheme query whose answer the test flips.
function installMedia(initialDark: boolean) {
  let dark = initialDark;
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const mql = {
    get matches() {
      return dark;
    },
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.delete(l),
  };
  window.matchMedia = vi.fn().mockReturnValue(mql) as unknown as typeof window.matchMedia;
  return {
    set(next: boolean) {
      dark = next;
      for (const l of [...listeners]) l({ matches: next } as MediaQueryListEvent);
    },
    listenerCount: () => listeners.size,
  };
}

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.removeAttribute('data-accent');
});
afterEach(() => vi.restoreAllMocks());

describe('stored choices', () => {
  it.each([
    [null, null, 'system', 'terracotta'],
    ['auto', 'teal', 'system', 'terracotta'],
    ['light', 'gold', 'light', 'gold'],
    ['dark', 'patina', 'dark', 'patina'],
    ['Dark', 'Gold', 'system', 'terracotta'],
    ['', '', 'system', 'terracotta'],
  ])('mode %s, accent %s → %s, %s', (mode, accent, wantMode, wantAccent) => {
    if (mode !== null) localStorage.setItem(MODE_STORAGE_KEY, mode);
    if (accent !== null) localStorage.setItem(ACCENT_STORAGE_KEY, accent);
    expect(readStoredMode()).toBe(wantMode);
    expect(readStoredAccent()).toBe(wantAccent);
  });

  it('reads the defaults when storage throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(readStoredMode()).toBe('system');
    expect(readStoredAccent()).toBe('terracotta');
  });

  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('mode %s with the OS dark=%s resolves to %s', (mode, dark, want) => {
    expect(resolveMode(mode, dark)).toBe(want);
  });

  it('has the seven accents in order, each with its ink', () => {
    expect(ACCENTS).toEqual(['terracotta', 'aegean', 'olive', 'gold', 'crimson', 'hyacinth', 'patina']);
    const inkOn = ACCENTS.filter((a) => ACCENT_COLORS[a].ink === '#15151a');
    expect(inkOn).toEqual(['gold', 'hyacinth', 'patina']);
  });
});

function Probe() {
  const { mode, resolvedMode, accent, setMode, setAccent } = useTheme();
  return (
    <div>
      <span data-testid="state">{`${mode}/${resolvedMode}/${accent}`}</span>
      <button onClick={() => setMode('light')}>light</button>
      <button onClick={() => setMode('system')}>system</button>
      <button onClick={() => setAccent('gold')}>gold</button>
    </div>
  );
}

describe('ThemeProvider', () => {
  it('follows the OS live in system mode and ignores it once a mode is chosen', () => {
    const media = installMedia(true);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(root.getAttribute('data-theme')).toBe('dark');
    act(() => media.set(false));
    expect(root.getAttribute('data-theme')).toBe('light');
    act(() => media.set(true));
    act(() => screen.getByText('light').click());
    expect(localStorage.getItem(MODE_STORAGE_KEY)).toBe('light');
    expect(root.getAttribute('data-theme')).toBe('light');
    act(() => media.set(false));
    act(() => media.set(true));
    expect(screen.getByTestId('state')).toHaveTextContent('light/light/terracotta');
  });

  it('stores and applies an accent', () => {
    installMedia(false);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(root.getAttribute('data-accent')).toBe('terracotta');
    act(() => screen.getByText('gold').click());
    expect(localStorage.getItem(ACCENT_STORAGE_KEY)).toBe('gold');
    expect(root.getAttribute('data-accent')).toBe('gold');
  });

  it('stops listening to the OS when unmounted', () => {
    const media = installMedia(false);
    const { unmount } = render(<ThemeProvider />);
    expect(media.listenerCount()).toBe(1);
    unmount();
    expect(media.listenerCount()).toBe(0);
  });

  it('renders the defaults and still applies changes when storage throws', () => {
    installMedia(true);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(screen.getByTestId('state')).toHaveTextContent('system/dark/terracotta');
    act(() => screen.getByText('gold').click());
    expect(root.getAttribute('data-accent')).toBe('gold');
  });

  it('follows a change made in another window', () => {
    installMedia(false);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    act(() => {
      localStorage.setItem(ACCENT_STORAGE_KEY, 'aegean');
      window.dispatchEvent(new StorageEvent('storage', { key: ACCENT_STORAGE_KEY, newValue: 'aegean' }));
    });
    expect(root.getAttribute('data-accent')).toBe('aegean');
  });

  it('useTheme outside the provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useTheme())).toThrow('useTheme must be used inside <ThemeProvider>');
  });
});

describe('pre-paint script', () => {
  const source = readFileSync(resolve(__dirname, '../public/assets/theme-boot.js'), 'utf8');
  const run = () => new Function(source)();

  it.each([
    [null, null, true],
    [null, null, false],
    ['light', 'gold', true],
    ['dark', 'hyacinth', false],
    ['auto', 'teal', true],
    ['system', 'patina', false],
  ])('agrees with the provider for mode %s, accent %s, OS dark=%s', (mode, accent, dark) => {
    installMedia(dark);
    if (mode !== null) localStorage.setItem(MODE_STORAGE_KEY, mode);
    if (accent !== null) localStorage.setItem(ACCENT_STORAGE_KEY, accent);
    run();
    expect(root.getAttribute('data-theme')).toBe(resolveMode(readStoredMode(), dark));
    expect(root.getAttribute('data-accent')).toBe(readStoredAccent());
  });

  it.each([
    ['fr', 'en-US'],
    ['en', 'fr-FR'],
    [null, 'fr-CA'],
    [null, 'pt-BR'],
    ['de', 'fr'],
  ])('marks the language the provider will pick (stored %s, browser %s)', async (stored, tag) => {
    const { readCurrentLang } = await import('@/i18n/i18n');
    installMedia(false);
    vi.spyOn(window.navigator, 'language', 'get').mockReturnValue(tag);
    if (stored !== null) localStorage.setItem('sorvel:lang', stored);
    run();
    expect(root.getAttribute('data-lang')).toBe(readCurrentLang());
  });

  it('survives a storage that throws', () => {
    installMedia(true);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(run).not.toThrow();
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.getAttribute('data-accent')).toBe('terracotta');
  });
});

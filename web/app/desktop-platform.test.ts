import { afterEach, describe, expect, it } from 'vitest';
import { initializePlatform, isMacPlatform, resetPlatformForTests } from './desktop-platform';
import { LEGACY_STORAGE_KEYS, removeLegacyStorageEntries } from './legacy-storage';
import { installFakeShell, uninstallFakeShell } from '@/shell/fake';

afterEach(() => {
  resetPlatformForTests();
  uninstallFakeShell();
});

describe('desktop platform', () => {
  it('throws the exact text when read before initialization', () => {
    expect(() => isMacPlatform()).toThrow(new Error('Desktop platform was read before initialization'));
  });

  it.each([
    ['linux', false],
    ['windows', false],
    ['macos', true],
  ])('platform %s → isMacPlatform %s', (platform, mac) => {
    installFakeShell({ platform });
    initializePlatform();
    expect(isMacPlatform()).toBe(mac);
  });
});

describe('removeLegacyStorageEntries', () => {
  it('removes every legacy key and leaves the others', () => {
    localStorage.setItem('recording_widget_position', '{"x":1}');
    localStorage.setItem('sorvel:lang', 'fr');
    removeLegacyStorageEntries();
    expect(localStorage.getItem('recording_widget_position')).toBeNull();
    expect(localStorage.getItem('sorvel:lang')).toBe('fr');
    localStorage.clear();
  });

  it('stops quietly at the first storage error', () => {
    let calls = 0;
    const storage = {
      removeItem: () => {
        calls += 1;
        throw new DOMException('denied', 'SecurityError');
      },
    } as unknown as Storage;
    expect(() => removeLegacyStorageEntries(storage)).not.toThrow();
    expect(calls).toBe(1);
    expect(LEGACY_STORAGE_KEYS.length).toBeGreaterThan(0);
  });

  it('survives a page whose storage getter throws', () => {
    const descriptor = Object.getOwnPropertyDescriptor(window, 'localStorage')!;
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get: () => {
        throw new DOMException('denied', 'SecurityError');
      },
    });
    try {
      expect(() => removeLegacyStorageEntries()).not.toThrow();
    } finally {
      Object.defineProperty(window, 'localStorage', descriptor);
    }
  });
});

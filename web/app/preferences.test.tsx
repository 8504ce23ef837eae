import { onlineManager, QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { usePreferences } from './preferences';
import { DEFAULT_PREFERENCES, PREFERENCES_FILE, resetPreferencesForTests } from './preferences-store';
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';

let shell: FakeShell;
let client: QueryClient;

beforeEach(() => {
  resetPreferencesForTests();
  shell = installFakeShell();
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
});
afterEach(() => {
  client.clear();
  uninstallFakeShell();
  vi.restoreAllMocks();
});

const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;

describe('usePreferences', () => {
  it('shows the defaults while loading, then the stored values', async () => {
    shell.seedFile(PREFERENCES_FILE, { audio: { duckPercent: 20 } });
    const { result } = renderHook(() => usePreferences(), { wrapper });
    expect(result.current.preferences).toBe(DEFAULT_PREFERENCES);
    expect(result.current.isLoading).toBe(true);
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.preferences.audio.duckPercent).toBe(20);
  });

  it('update writes in the background and replaces the section in the cache', async () => {
    const { result } = renderHook(() => usePreferences(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    act(() => result.current.update('island', { alwaysVisible: true }));
    await waitFor(() => expect(result.current.preferences.island.alwaysVisible).toBe(true));
    expect(result.current.isUpdating).toBe(false);
    expect(shell.readFile(PREFERENCES_FILE)?.island).toEqual({ alwaysVisible: true });
  });

  it('a failed update is not thrown at the caller and leaves the cache as it was', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('store|save', 'disk full');
    const { result } = renderHook(() => usePreferences(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(() => act(() => result.current.update('updates', { automatic: false }))).not.toThrow();
    await waitFor(() => expect(result.current.isUpdating).toBe(false));
    expect(result.current.preferences.updates.automatic).toBe(true);
  });

  it('a failed load gives the defaults and the error', async () => {
    shell.fail('store|load', 'no store');
    const { result } = renderHook(() => usePreferences(), { wrapper });
    await waitFor(() => expect(result.current.error).not.toBeNull());
    expect(result.current.preferences).toBe(DEFAULT_PREFERENCES);
    expect(result.current.error?.message).toBe('loadPreferences failed: no store');
  });

  it('counts as loading while its entry holds no values, emptied or offline, and loads with the network down', async () => {
    shell.seedFile(PREFERENCES_FILE, { updates: { automatic: false } });
    onlineManager.setOnline(false);
    try {
      const { result } = renderHook(() => usePreferences(), { wrapper });
      await waitFor(() => expect(result.current.preferences.updates.automatic).toBe(false));
      expect(result.current.isLoading).toBe(false);

      // Emptied and not asked again: the defaults shown are nobody's values.
      act(() => client.getQueryCache().find({ queryKey: ['preferences'] })?.reset());
      await waitFor(() => expect(result.current.preferences).toBe(DEFAULT_PREFERENCES));
      expect(result.current.isLoading).toBe(true);
    } finally {
      onlineManager.setOnline(true);
    }
  });
});

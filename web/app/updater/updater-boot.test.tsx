import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryCache, switchCacheUser } from '@/app/backend/query-cache';
import { PREFERENCES_QUERY_KEY } from '@/app/preferences';
import { DEFAULT_PREFERENCES, PREFERENCES_FILE, resetPreferencesForTests, type Preferences } from '@/app/preferences-store';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { UpdaterBoot } from './updater-boot';
import { getState, resetUpdaterForTests, type UpdateHandle } from './updater-runtime';

let shell: FakeShell;
let client: QueryClient;
let check: ReturnType<typeof vi.fn<() => Promise<UpdateHandle | null>>>;
let relaunch: ReturnType<typeof vi.fn<() => Promise<void>>>;

const offered = (): UpdateHandle => ({ version: '0.9.0', body: 'notes', downloadAndInstall: async () => {} });

beforeEach(() => {
  resetPreferencesForTests();
  shell = installFakeShell();
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  check = vi.fn(async () => null);
  relaunch = vi.fn(async () => {});
  resetUpdaterForTests({ check, relaunch });
});
afterEach(() => {
  client.clear();
  resetUpdaterForTests();
  uninstallFakeShell();
  vi.restoreAllMocks();
});

const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;

async function mount() {
  const view = render(<UpdaterBoot />, { wrapper });
  await act(() => flush());
  return view;
}

function setAutomatic(automatic: boolean) {
  return act(async () => {
    client.setQueryData<Preferences>(PREFERENCES_QUERY_KEY, (p) => ({ ...(p ?? DEFAULT_PREFERENCES), updates: { automatic } }));
    await flush();
  });
}

describe('UpdaterBoot', () => {
  it('checks only once the preferences are loaded', async () => {
    const gate = shell.gate('store|load');
    render(<UpdaterBoot />, { wrapper });
    await act(() => flush());
    expect(check).not.toHaveBeenCalled();
    const held = await gate.next();
    await act(async () => {
      held.proceed();
      await flush();
    });
    expect(check).toHaveBeenCalledTimes(1);
  });

  it('with automatic updates off, no check at start; turning them on checks at once', async () => {
    shell.seedFile(PREFERENCES_FILE, { updates: { automatic: false } });
    await mount();
    expect(check).not.toHaveBeenCalled();
    await setAutomatic(true);
    expect(check).toHaveBeenCalledTimes(1);
  });

  it('automatic updates off hold across a sign-out and the next sign-in', async () => {
    shell.seedFile(PREFERENCES_FILE, { updates: { automatic: false } });
    client = createQueryCache();
    switchCacheUser(client, 'A');
    await mount();
    for (const next of [null, 'B']) {
      await act(async () => {
        switchCacheUser(client, next);
        await flush();
      });
    }
    expect(check).not.toHaveBeenCalled();
  });

  it('turning automatic updates off while the card is shown goes back to idle', async () => {
    check.mockResolvedValueOnce(offered());
    await mount();
    expect(getState().kind).toBe('available');
    await setAutomatic(false);
    expect(getState().kind).toBe('idle');
  });

  it('a failed preferences load counts as the default: automatic checks run', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('store|load', 'no store');
    await mount();
    expect(check).toHaveBeenCalledTimes(1);
  });

  it('the tray item runs a user check even with automatic updates off', async () => {
    shell.seedFile(PREFERENCES_FILE, { updates: { automatic: false } });
    await mount();
    await shell.hostEmit('app:check-update');
    await act(() => flush());
    expect(check).toHaveBeenCalledTimes(1);
    expect(getState().kind).toBe('up_to_date');
  });

  it('answers the island: a replay request gets ready false, every change is published', async () => {
    shell.seedFile(PREFERENCES_FILE, { updates: { automatic: false } });
    await mount();
    const island = shell.window('island');
    const stream: unknown[] = [];
    await island.listen('updater:stream', (e) => stream.push(e.payload));
    await island.emit('updater:actions', { kind: 'request-replay' });
    await act(() => flush());
    expect(stream).toEqual([{ kind: 'state', ready: false }]);
    await shell.hostEmit('app:check-update');
    await act(() => flush());
    // checking, then up to date: each published
    expect(stream.slice(1)).toEqual([
      { kind: 'state', ready: false },
      { kind: 'state', ready: false },
    ]);
  });

  it('only {kind:"restart"} restarts, and only when ready', async () => {
    let install!: () => void;
    check.mockResolvedValueOnce({
      ...offered(),
      downloadAndInstall: () => new Promise<void>((resolve) => (install = resolve)),
    });
    await mount();
    const island = shell.window('island');
    await island.emit('updater:actions', { kind: 'restart' });
    await act(() => flush());
    expect(relaunch).not.toHaveBeenCalled();
    const { downloadAndInstall } = await import('./updater-runtime');
    await act(async () => {
      void downloadAndInstall();
      await flush();
      install();
      await flush();
    });
    expect(getState().kind).toBe('ready');
    expect(shell.emitsOf('updater:stream').at(-1)).toEqual({ kind: 'state', ready: true });
    for (const stray of [{ kind: 'reload' }, { kind: 'RESTART' }, 'restart', null]) await island.emit('updater:actions', stray);
    await act(() => flush());
    expect(relaunch).not.toHaveBeenCalled();
    await island.emit('updater:actions', { kind: 'restart' });
    await act(() => flush());
    expect(relaunch).toHaveBeenCalledTimes(1);
  });

  it('unmounting stops the runtime and the listeners', async () => {
    const view = await mount();
    view.unmount();
    await act(() => flush());
    expect(shell.listenerCount('app:check-update')).toBe(0);
    expect(shell.listenerCount('updater:actions')).toBe(0);
  });
});

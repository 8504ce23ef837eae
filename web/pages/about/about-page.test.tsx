import { onlineManager } from '@tanstack/react-query';
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSessionProbesForTests, registerSessionProbe } from '@/app/session-probes';
import { buildHasUpdateKey, checkNow, downloadAndInstall, getState, resetUpdaterForTests, type UpdateHandle } from '@/app/updater/updater-runtime';
import { deferred, flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { renderSettingsPage } from '@/pages/testing/settings-page';
import { AboutPage } from './about-page';

let shell: FakeShell;
let check: ReturnType<typeof vi.fn<() => Promise<UpdateHandle | null>>>;
let relaunch: ReturnType<typeof vi.fn<() => Promise<void>>>;
let installs: number;
let finish: ReturnType<typeof deferred<void>>;

const offered = (): UpdateHandle => ({
  version: '0.9.0',
  body: 'notes',
  downloadAndInstall: () => {
    installs += 1;
    return finish.promise;
  },
});

beforeEach(() => {
  shell = installFakeShell();
  const meta = shell.window('main').meta;
  Object.assign(meta, { settings: { ...meta.settings, landingBase: 'https://landing.test', supportEmail: 'help@landing.test' } });
  installs = 0;
  finish = deferred<void>();
  check = vi.fn(async () => null);
  relaunch = vi.fn(async () => {});
  resetUpdaterForTests({ check, relaunch });
});
afterEach(() => {
  clearSessionProbesForTests();
  resetUpdaterForTests();
  uninstallFakeShell();
  vi.restoreAllMocks();
});

async function render() {
  const page = renderSettingsPage(AboutPage, { path: '/about' });
  await act(() => flush());
  return page;
}

const status = () => screen.getByRole('status');
const action = (name: RegExp | string) => screen.getByRole('button', { name });

/** Puts the store in `kind` the way the app gets there. */
async function reach(kind: string) {
  const hold = deferred<UpdateHandle | null>();
  switch (kind) {
    case 'checking':
      check.mockReturnValueOnce(hold.promise);
      void checkNow();
      break;
    case 'available':
      check.mockResolvedValueOnce(offered());
      await checkNow();
      break;
    case 'downloading':
      check.mockResolvedValueOnce(offered());
      await checkNow();
      void downloadAndInstall();
      break;
    case 'ready':
      check.mockResolvedValueOnce(offered());
      await checkNow();
      finish.resolve();
      await downloadAndInstall();
      break;
    case 'error':
      check.mockRejectedValueOnce(new Error('offline'));
      await checkNow();
      break;
    case 'up_to_date':
      await checkNow();
      break;
  }
  await flush();
}

describe('AboutPage status and action', () => {
  it.each([
    ['idle', 'Not checked for updates yet', 'Check for updates', true, 'check'],
    ['checking', 'Checking for updates…', 'Checking…', false, null],
    ['available', 'Update available — v0.9.0', 'Install update', true, 'install'],
    ['downloading', 'Downloading update…', 'Installing…', false, null],
    ['ready', 'Update ready — restart to finish', 'Restart to finish', true, 'restart'],
    ['error', 'Could not check for updates', 'Retry', true, 'check'],
    ['up_to_date', 'On the latest version', 'Check again', true, 'check'],
  ] as const)('%s: "%s", "%s"', async (kind, statusText, label, enabled, runs) => {
    await act(() => reach(kind));
    await render();
    expect(getState().kind).toBe(kind);
    expect(status()).toHaveTextContent(statusText);
    const button = action(label);
    if (!enabled) {
      expect(button).toBeDisabled();
      return;
    }
    expect(button).toBeEnabled();
    const checksBefore = check.mock.calls.length;
    await act(async () => {
      fireEvent.click(button);
      await flush();
    });
    if (runs === 'check') expect(check.mock.calls.length).toBe(checksBefore + 1);
    if (runs === 'install') expect(installs).toBe(1);
    if (runs === 'restart') expect(relaunch).toHaveBeenCalledTimes(1);
  });

  it('idle reads "Up to date" only after a check reached the feed, not after a failed automatic one', async () => {
    const { startUpdaterRuntime, stopUpdaterRuntime } = await import('@/app/updater/updater-runtime');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await act(async () => {
      startUpdaterRuntime();
      await flush();
    });
    await render();
    expect(status()).toHaveTextContent(/^Up to date$/);
    stopUpdaterRuntime();
    check.mockRejectedValueOnce(new Error('offline'));
    await act(async () => {
      startUpdaterRuntime();
      await flush();
    });
    expect(getState().kind).toBe('idle');
    expect(status()).toHaveTextContent('Not checked for updates yet');
  });

  it('"Install update" with a dictation running asks first, like the update card', async () => {
    const cancel = vi.fn(async () => {});
    registerSessionProbe('dictation', { label: 'Dictation', isActive: () => true, cancel });
    await act(() => reach('available'));
    await render();
    await act(async () => {
      fireEvent.click(action('Install update'));
      await flush();
    });
    expect(installs).toBe(0);
    const dialog = screen.getByRole('alertdialog', { name: 'Install update now?' });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Install' }));
      await flush();
    });
    expect(cancel).toHaveBeenCalledWith('app_update');
    expect(installs).toBe(1);
  });

  it.each([true, false])('shows the version from the host (network up: %s)', async (online) => {
    shell.handle('app|version', () => '0.9.0');
    onlineManager.setOnline(online);
    try {
      await render();
      expect(await screen.findByText('Version 0.9.0')).toBeInTheDocument();
    } finally {
      onlineManager.setOnline(true);
    }
  });
});

describe('AboutPage in a build without the update key', () => {
  it.each([
    ['', 'Updates are not set up for this build', true],
    ['a2V5', 'Not checked for updates yet', false],
  ])('key %j: status %j, check disabled %s', async (key, label, disabled) => {
    const meta = shell.window('main').meta;
    Object.assign(meta, { settings: { ...meta.settings, updatePubkey: key } });
    resetUpdaterForTests({ check, relaunch, configured: buildHasUpdateKey });
    await render();
    expect(status()).toHaveTextContent(label);
    const button = action('Check for updates');
    expect(button.hasAttribute('disabled')).toBe(disabled);
    await act(async () => {
      fireEvent.click(button);
      await flush();
    });
    expect(check).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });
});

describe('AboutPage links', () => {
  it.each([
    ['Website', 'https://landing.test'],
    ['Support', 'mailto:help@landing.test'],
    ['Privacy policy', 'https://landing.test/privacy'],
    ['Terms of service', 'https://landing.test/terms'],
    ['Third-party licenses', 'https://landing.test/licenses'],
  ])('%s opens %s', async (title, url) => {
    await render();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${title}`) }));
      await flush();
    });
    expect(shell.callsOf('opener|open_url')).toEqual([{ url }]);
  });

  it.each([
    ['Support', 'help@landing.test'],
    ['Privacy policy', 'https://landing.test/privacy'],
  ])('%s that nothing can open says so and offers %s to copy', async (title, address) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('opener|open_url', 'failed to open the link: no application is registered for it');
    await render();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${title}`) }));
      await flush();
    });
    const toast = (await screen.findByText(address)).closest('[data-sonner-toast]') as HTMLElement;
    expect(toast).toHaveTextContent('This link could not be opened');
    await act(async () => {
      fireEvent.click(within(toast).getByRole('button', { name: 'Copy' }));
      await flush();
    });
    expect(shell.clipboard).toBe(address);
    expect((await screen.findAllByText('Address copied')).length).toBeGreaterThan(0);
  });

  it('"View changelog" and "What\'s new" go to the changelog', async () => {
    const page = await render();
    for (const name of [/^View changelog/, /What's new/]) {
      await act(async () => {
        await page.router.navigate({ to: '/about' });
      });
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name }));
        await flush();
      });
      expect(page.router.state.location.pathname).toBe('/changelog');
    }
    expect(shell.callsOf('opener|open_url')).toEqual([]);
  });

  it('"Reset all data" opens the reset dialog', async () => {
    await render();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /^Reset all data/ }));
      await flush();
    });
    expect(await screen.findByRole('alertdialog')).toHaveTextContent('RESET');
  });
});

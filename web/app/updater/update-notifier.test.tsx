import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSessionProbesForTests, registerSessionProbe } from '@/app/session-probes';
import { I18nProvider } from '@/i18n';
import { QuitGuard } from '@/app/quit-guard';
import { deferred, flush, installFakeShell, uninstallFakeShell } from '@/shell/fake';
import type { DownloadEvent } from '@/shell/updater';
import { progressPercent, UpdateNotifier } from './update-notifier';
import {
  checkNow,
  downloadAndInstall,
  getState,
  resetUpdaterForTests,
  startUpdaterRuntime,
  stopUpdaterRuntime,
  type UpdateHandle,
} from './updater-runtime';

let log: string[];
let emit: (event: DownloadEvent) => void;
let finish: ReturnType<typeof deferred<void>>;

function handle(body = 'notes'): UpdateHandle {
  return {
    version: '0.9.0',
    body,
    downloadAndInstall: vi.fn((onEvent: (event: DownloadEvent) => void) => {
      log.push('install');
      emit = onEvent;
      return finish.promise;
    }),
  };
}

async function offer(body?: string, check: () => Promise<UpdateHandle | null> = async () => handle(body)) {
  resetUpdaterForTests({ check });
  await act(() => checkNow());
}

async function mount() {
  const view = render(
    <I18nProvider>
      <UpdateNotifier />
    </I18nProvider>,
  );
  await act(() => flush());
  return view;
}

function dictating(cancel: () => Promise<void> = async () => {}) {
  registerSessionProbe('dictation', {
    label: 'Dictation',
    isActive: () => true,
    cancel: vi.fn(async (reason: string) => {
      log.push(`cancel ${reason} start`);
      await cancel();
      log.push(`cancel ${reason} done`);
    }),
  });
}

beforeEach(() => {
  localStorage.setItem('sorvel:lang', 'en');
  log = [];
  finish = deferred<void>();
});
afterEach(() => {
  clearSessionProbesForTests();
  resetUpdaterForTests();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('progress percent', () => {
  it.each([
    [0, null, null],
    [10, 0, null],
    [0, 100, 0],
    [50, 100, 50],
    [1, 3, 33],
    [2, 3, 67],
    [150, 100, 100],
  ])('%d of %s → %s', (downloaded, total, want) => {
    expect(progressPercent(downloaded, total)).toBe(want);
  });
});

describe('UpdateNotifier views', () => {
  it('nothing while idle or during an automatic check', async () => {
    const hold = deferred<UpdateHandle | null>();
    resetUpdaterForTests({ check: () => hold.promise });
    const view = await mount();
    expect(view.container).toBeEmptyDOMElement();
    act(() => startUpdaterRuntime());
    expect(getState().kind).toBe('checking');
    expect(view.container).toBeEmptyDOMElement();
    hold.resolve(null);
    await act(() => flush());
    stopUpdaterRuntime();
  });

  it('a check the user asked for shows that it runs, asks the feed once, then its answer', async () => {
    const hold = deferred<UpdateHandle | null>();
    const check = vi.fn(() => hold.promise);
    resetUpdaterForTests({ check });
    await mount();
    let running!: Promise<void>;
    act(() => {
      running = checkNow();
    });
    expect(screen.getByRole('status')).toHaveTextContent('Checking for updates…');
    // The tray's item clicked again while the first check runs: it waits for that check.
    let again = false;
    act(() => void checkNow().then(() => (again = true)));
    await act(() => flush());
    expect(again).toBe(false);
    expect(check).toHaveBeenCalledTimes(1);
    hold.resolve(null);
    await act(() => running);
    expect(again).toBe(true);
    expect(screen.getByRole('status')).toHaveTextContent("You're up to date");
  });

  it('up to date: a short toast', async () => {
    resetUpdaterForTests({ check: async () => null });
    await mount();
    await act(() => checkNow());
    expect(screen.getByRole('status')).toHaveTextContent("You're up to date");
  });

  it('a failed install: an error toast that can be closed', async () => {
    await offer();
    await mount();
    await act(async () => {
      void downloadAndInstall();
      await flush();
      finish.reject(new Error('update: verify: the signature does not match the file'));
      await flush();
    });
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('Update failed');
    expect(alert).toHaveTextContent('the signature does not match the file');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(getState().kind).toBe('idle');
  });

  it('the card: available, then downloading with a bar, then ready with restart', async () => {
    const relaunch = vi.fn(async () => {});
    resetUpdaterForTests({ check: async () => handle(), relaunch });
    await act(() => checkNow());
    await mount();
    const card = screen.getByRole('region', { name: 'New version available' });
    expect(card).toHaveTextContent('0.9.0');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Install & restart' }));
      await flush();
    });
    expect(screen.getByRole('region', { name: 'Downloading' })).toBeInTheDocument();
    const bar = screen.getByRole('progressbar');
    expect(bar).not.toHaveAttribute('aria-valuenow');
    act(() => {
      emit({ event: 'Started', data: { contentLength: 200 } });
      emit({ event: 'Progress', data: { chunkLength: 50 } });
    });
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '25');
    await act(async () => {
      finish.resolve();
      await flush();
    });
    fireEvent.click(screen.getByRole('button', { name: 'Restart to finish' }));
    expect(relaunch).toHaveBeenCalledTimes(1);
  });

  it('dismiss hides the card', async () => {
    await offer();
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('region')).toBeNull();
  });

  it('a critical update blocks the window with no way to dismiss it', async () => {
    await offer('{"changelog":"fix","critical":true}');
    await mount();
    const dialog = screen.getByRole('alertdialog', { name: 'Critical update required' });
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Install 0.9.0 & restart' }));
      await flush();
    });
    expect(screen.getByRole('alertdialog')).toHaveTextContent('Installing 0.9.0…');
    expect(screen.getByRole('progressbar')).toBeInTheDocument();
  });

  it('a dialog opened over the blocking view is never hidden by it, and the view comes back after', async () => {
    const shell = installFakeShell();
    try {
      dictating();
      await offer('{"critical":true}');
      render(
        <I18nProvider>
          <UpdateNotifier />
          <QuitGuard />
        </I18nProvider>,
      );
      await act(() => flush());
      expect(screen.getByRole('alertdialog', { name: 'Critical update required' })).toBeInTheDocument();
      // The page beneath the view is inert while it shows.
      expect(document.body.querySelectorAll(':scope > [inert]').length).toBeGreaterThan(0);
      await act(() => shell.hostEmit('app:quit-requested'));
      const stay = await screen.findByRole('button', { name: 'Stay' });
      // The quit question is the only dialog left in the page, even counting
      // what it hides from assistive tools: nothing is drawn over its buttons.
      // The view steps aside on the render after the question's own.
      await waitFor(() => expect(screen.getAllByRole('alertdialog', { hidden: true })).toHaveLength(1));
      expect(screen.queryByText('Critical update required')).toBeNull();
      expect(document.querySelector('[inert]')).toBeNull();
      fireEvent.click(stay);
      expect(await screen.findByRole('alertdialog', { name: 'Critical update required' })).toBeInTheDocument();
    } finally {
      uninstallFakeShell();
    }
  });

  it('"critical" given as a text is a normal update', async () => {
    await offer('{"critical":"true"}');
    await mount();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByRole('region', { name: 'New version available' })).toBeInTheDocument();
  });
});

describe('install sequence', () => {
  const install = () =>
    act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Install/ }));
      await flush();
    });

  it('no session: installs at once', async () => {
    await offer();
    await mount();
    await install();
    expect(log).toEqual(['install']);
  });

  it('a running dictation and a normal update: asks; "Later" neither cancels nor installs', async () => {
    dictating();
    await offer();
    await mount();
    await install();
    // The dialog's module loads on first use.
    const dialog = await screen.findByRole('alertdialog', { name: 'Install update now?' });
    expect(dialog).toHaveTextContent('Dictation in progress. Installing will end the current session.');
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    await act(() => flush());
    expect(log).toEqual([]);
    expect(getState().kind).toBe('available');
  });

  it('"Install": the sessions have ended before the install is called', async () => {
    const ending = deferred<void>();
    dictating(() => ending.promise);
    await offer();
    await mount();
    await install();
    const confirm = await screen.findByRole('button', { name: 'Install' });
    await act(async () => {
      fireEvent.click(confirm);
      await flush();
    });
    expect(log).toEqual(['cancel app_update start']);
    await act(async () => {
      ending.resolve();
      await flush();
    });
    expect(log).toEqual(['cancel app_update start', 'cancel app_update done', 'install']);
  });

  it('critical: ends the sessions without asking, then installs', async () => {
    dictating();
    await offer('{"critical":true}');
    await mount();
    await install();
    expect(screen.queryByRole('alertdialog', { name: 'Install update now?' })).toBeNull();
    expect(log).toEqual(['cancel app_update start', 'cancel app_update done', 'install']);
  });

  it('a cancel that fails is shown and the install does not start', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    dictating(async () => {
      throw new Error('microphone stuck');
    });
    await offer('{"critical":true}');
    await mount();
    await install();
    expect(log).toEqual(['cancel app_update start']);
    expect(screen.getByRole('alert')).toHaveTextContent('the current session could not be ended: microphone stuck');
    expect(getState().kind).toBe('error');
  });
});

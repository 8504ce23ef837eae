import { render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: string[] = [];
let userId: string | null = null;

vi.mock('@/dictation/dictation-runtime', () => ({
  startDictationRuntime: vi.fn(async (id: string) => {
    calls.push(`start ${id}`);
    if (id === 'broken') throw new Error('no shortcut');
  }),
  stopDictationRuntime: vi.fn(async () => {
    calls.push('stop');
  }),
}));
vi.mock('@/app/auth/use-auth', () => ({
  useSession: () => ({ data: userId ? { user: { id: userId } } : null, isPending: false, error: null }),
}));
vi.mock('@/shell/core', () => ({ isDesktopShell: () => true }));
const toasts = vi.hoisted(() => ({ error: vi.fn(), dismiss: vi.fn() }));
vi.mock('sonner', () => ({ toast: toasts }));

import { applyStoredShortcut, resetShortcutBindingsForTests } from '@/dictation/shortcut-rebinders';
import { COPY } from '@/i18n';
import { DictationBoot, LOAD_RETRY_MS, resetDictationBootForTests, type RuntimeLoader } from './dictation-boot';

describe('DictationBoot', () => {
  beforeEach(() => {
    calls.length = 0;
    userId = null;
    resetDictationBootForTests();
    resetShortcutBindingsForTests();
    toasts.error.mockClear();
    toasts.dismiss.mockClear();
  });

  const runtime = {
    startDictationRuntime: async (id: string) => void calls.push(`start ${id}`),
    stopDictationRuntime: async () => void calls.push('stop'),
  } as unknown as Awaited<ReturnType<RuntimeLoader>>;

  it('a script that fails to load is shown and loaded again until it starts', async () => {
    vi.useFakeTimers();
    try {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      let loads = 0;
      const load: RuntimeLoader = async () => {
        loads += 1;
        if (loads <= 2) throw new Error('Importing a module script failed.');
        return runtime;
      };
      userId = 'A';
      render(<DictationBoot load={load} />);
      await vi.waitFor(() => expect(toasts.error).toHaveBeenCalledTimes(1));
      expect(toasts.error.mock.calls[0]![0]).toBe(COPY.en.toasts.dictation.runtimeLoadFailed);
      expect(calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(LOAD_RETRY_MS[0]);
      await vi.waitFor(() => expect(loads).toBe(2));
      await vi.advanceTimersByTimeAsync(LOAD_RETRY_MS[1]);
      await vi.waitFor(() => expect(calls).toEqual(['start A']));
      expect(loads).toBe(3);
      expect(toasts.dismiss).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a start that failed is tried again when a new combination is stored, until one succeeds', async () => {
    let starts = 0;
    const flaky = {
      ...runtime,
      startDictationRuntime: async (id: string) => {
        starts += 1;
        calls.push(`start ${id}`);
        if (starts <= 2) throw new Error('shortcut already in use by another application: Alt+D');
      },
    } as typeof runtime;
    userId = 'A';
    const view = render(<DictationBoot load={async () => flaky} />);
    await vi.waitFor(() => expect(calls).toEqual(['start A']));
    await expect(applyStoredShortcut('dictation', 'CmdOrCtrl+Alt+K')).resolves.toBe('at_start');
    await vi.waitFor(() => expect(calls).toEqual(['start A', 'start A']));
    await applyStoredShortcut('dictation', 'CmdOrCtrl+Alt+L');
    await vi.waitFor(() => expect(calls).toEqual(['start A', 'start A', 'start A']));
    // Running now: a further change is not a start (the runtime's own rebinder takes it).
    await applyStoredShortcut('dictation', 'CmdOrCtrl+Alt+M');
    view.unmount();
    await vi.waitFor(() => expect(calls).toEqual(['start A', 'start A', 'start A', 'stop']));
  });

  it('after sign-out a stored combination starts nothing', async () => {
    userId = 'broken';
    const view = render(<DictationBoot />);
    await vi.waitFor(() => expect(calls).toEqual(['start broken']));
    userId = null;
    view.rerender(<DictationBoot />);
    await vi.waitFor(() => expect(calls).toEqual(['start broken', 'stop']));
    await applyStoredShortcut('dictation', 'CmdOrCtrl+Alt+K');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls).toEqual(['start broken', 'stop']);
  });

  it('going back online retries at once; signing out stops the retries', async () => {
    vi.useFakeTimers();
    try {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      let loads = 0;
      const load: RuntimeLoader = async () => {
        loads += 1;
        throw new Error('Failed to fetch dynamically imported module');
      };
      userId = 'A';
      const view = render(<DictationBoot load={load} />);
      await vi.waitFor(() => expect(loads).toBe(1));
      window.dispatchEvent(new Event('online'));
      await vi.waitFor(() => expect(loads).toBe(2));
      userId = null;
      view.rerender(<DictationBoot load={load} />);
      await vi.advanceTimersByTimeAsync(LOAD_RETRY_MS.at(-1)! * 3);
      expect(loads).toBe(2);
      expect(calls).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('follows the signed-in user: a change stops the old runtime before starting the new one', async () => {
    const view = render(<DictationBoot />);
    expect(calls).toEqual([]);
    userId = 'A';
    view.rerender(<DictationBoot />);
    userId = 'B';
    view.rerender(<DictationBoot />);
    userId = null;
    view.rerender(<DictationBoot />);
    await vi.waitFor(() => expect(calls).toEqual(['start A', 'stop', 'start B', 'stop']));
  });

  it('a failed start does not escape as an unhandled rejection', async () => {
    userId = 'broken';
    const view = render(<DictationBoot />);
    await vi.waitFor(() => expect(calls).toEqual(['start broken']));
    view.unmount();
    await vi.waitFor(() => expect(calls).toEqual(['start broken', 'stop']));
  });

  it('loads the runtime only once someone is signed in', async () => {
    let runtimeLoads = 0;
    vi.resetModules();
    vi.doMock('@/dictation/dictation-runtime', () => {
      runtimeLoads += 1;
      return {
        startDictationRuntime: async (id: string) => void calls.push(`start ${id}`),
        stopDictationRuntime: async () => void calls.push('stop'),
      };
    });
    const fresh = await import('./dictation-boot');
    const view = render(<fresh.DictationBoot />);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(runtimeLoads).toBe(0);
    userId = 'A';
    view.rerender(<fresh.DictationBoot />);
    await vi.waitFor(() => expect(calls).toEqual(['start A']));
    expect(runtimeLoads).toBe(1);
    view.unmount();
  });
});

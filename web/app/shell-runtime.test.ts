import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isShellRuntimeRunning, startShellRuntime, stopShellRuntime } from './shell-runtime';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(async () => {
  await stopShellRuntime();
  uninstallFakeShell();
  vi.restoreAllMocks();
});

const live = () => [shell.listenerCount('app:navigate'), shell.listenerCount('window://close-requested')];

describe('shell runtime', () => {
  it('navigates on app:navigate and hides the main window instead of closing it', async () => {
    const navigate = vi.fn();
    await startShellRuntime(navigate);
    await shell.hostEmit('app:navigate', { route: '/history' });
    expect(navigate).toHaveBeenCalledWith('/history');

    expect(await shell.requestClose('main')).toBe(true);
    await flush();
    expect(shell.callsOf('window_hide_main')).toHaveLength(1);
    expect(shell.windowState.get('main')?.visible).toBe(false);
  });

  it.each([
    ['start, stop, start', ['start', 'stop', 'start'], [1, 1]],
    ['start, stop, start, stop', ['start', 'stop', 'start', 'stop'], [0, 0]],
    ['start, start', ['start', 'start'], [1, 1]],
    ['stop first', ['stop', 'start'], [1, 1]],
  ])('%s in one tick leaves the last call in force', async (_name, ops, expected) => {
    const all = ops.map((op) => (op === 'start' ? startShellRuntime(() => {}) : stopShellRuntime()));
    await Promise.all(all);
    await flush();
    expect(live()).toEqual(expected);
  });

  it('never has two navigation listeners alive, even while a start is slow', async () => {
    const gate = shell.gateListen('app:navigate');
    const first = startShellRuntime(() => {});
    const stopping = stopShellRuntime();
    const second = startShellRuntime(() => {});
    (await gate.next()).proceed();
    await first;
    expect(live()).toEqual([1, 1]);
    (await gate.next()).proceed();
    await Promise.all([stopping, second]);
    expect(live()).toEqual([1, 1]);
  });

  it('a start during a stop waits for the stop', async () => {
    await startShellRuntime(() => {});
    const stopping = stopShellRuntime();
    const starting = startShellRuntime(() => {});
    await stopping;
    await starting;
    expect(live()).toEqual([1, 1]);
    expect(isShellRuntimeRunning()).toBe(true);
  });

  it.each([
    ['the navigation listen', (s: FakeShell) => s.failListen('app:navigate', 'no bus', 1)],
    ['finding the main window', (s: FakeShell) => s.failOnce('window|get_all_windows', 'no windows')],
  ])('a failing %s rejects the start, leaves nothing behind, and the next start works', async (_name, inject) => {
    inject(shell);
    await expect(startShellRuntime(() => {})).rejects.toBeDefined();
    expect(isShellRuntimeRunning()).toBe(false);
    expect(live()).toEqual([0, 0]);
    await startShellRuntime(() => {});
    expect(live()).toEqual([1, 1]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_FILE, resetPreferencesForTests } from '@/app/preferences-store';
import { flush, installFakeShell, uninstallFakeShell } from '@/shell/fake';
import { type MicLevel } from './island-window';
import { defaultWiringDeps, startIslandWiring, type WiringDeps } from './island-wiring';
import { HostError } from '@/shell/host-error';

beforeEach(() => resetPreferencesForTests());
afterEach(() => {
  uninstallFakeShell();
  vi.restoreAllMocks();
});

function wiring(overrides: Partial<WiringDeps> = {}) {
  const seen: boolean[] = [];
  const pauses: number[] = [];
  const due: Array<() => void> = [];
  const deps: WiringDeps = {
    ...defaultWiringDeps({ setAlwaysVisible: (v) => seen.push(v) }),
    retryDelaysMs: [100, 200],
    schedule: (fn, ms) => {
      pauses.push(ms);
      due.push(fn);
      return () => due.splice(due.indexOf(fn), 1);
    },
    ...overrides,
  };
  const levels: MicLevel[] = [];
  const started = startIslandWiring((l) => levels.push(l), deps);
  const runDue = async () => {
    for (const fn of due.splice(0)) fn();
    await flush();
  };
  return { started, seen, pauses, levels, runDue, due };
}

describe('startIslandWiring', () => {
  it('makes the window click-through and places it, then follows the preference and the level', async () => {
    const shell = installFakeShell().install('island');
    shell.seedFile(PREFERENCES_FILE, { island: { alwaysVisible: true } });
    const { started, seen, levels } = wiring();
    await started;
    await flush();
    const cmds = shell.calls.map((c) => c.cmd);
    expect(cmds.indexOf('window|set_ignore_cursor_events')).toBeLessThan(cmds.indexOf('window|set_position'));
    expect(shell.callsOf('window|set_ignore_cursor_events')[0]).toMatchObject({ ignore: true });
    expect(seen).toEqual([true]);

    await shell.hostEmit('preferences:changed', { section: 'island', values: { alwaysVisible: false } });
    await shell.hostEmit('island:mic-level', { rms: 0.25, peak: 'loud' }, 'island');
    expect(seen).toEqual([true, false]);
    expect(levels).toEqual([{ rms: 0.25, peak: 0 }]);
  });

  it('a failing screen query at start is tried again with growing pauses, without holding up the rest', async () => {
    const shell = installFakeShell().install('island');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('island_metrics', 'no monitors yet', 2);
    const { started, seen, pauses, runDue } = wiring();
    await started;
    await flush();
    expect(seen).toEqual([false]);
    expect(shell.callsOf('window|set_position')).toEqual([]);
    await runDue();
    await runDue();
    expect(pauses).toEqual([100, 200]);
    expect(shell.callsOf('window|set_position')).toHaveLength(1);
  });

  it('gives up after the last pause, and stopping ends the retries and the subscriptions', async () => {
    const shell = installFakeShell().install('island');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('island_metrics', 'no monitors');
    const { started, due, runDue } = wiring();
    const stop = await started;
    await runDue();
    await runDue();
    expect(errors.mock.calls.at(-1)?.[0]).toBe('[island] window set-up failed; not retrying');
    expect(due).toHaveLength(0);

    shell.clearFailure('island_metrics');
    shell.failOnce('island_metrics');
    const second = wiring();
    const stopSecond = await second.started;
    expect(second.due).toHaveLength(1);
    stopSecond();
    stop();
    expect(second.due).toHaveLength(0);
    await flush();
    expect(shell.listenerCount('island:mic-level')).toBe(0);
    expect(shell.listenerCount('preferences:changed')).toBe(0);
  });

  it('a level subscription that fails ends what was subscribed and fails the wiring', async () => {
    const shell = installFakeShell().install('island');
    shell.failListen('island:mic-level', 'bus closed');
    const { started } = wiring();
    await expect(started).rejects.toEqual(new HostError('bus closed'));
    await flush();
    expect(shell.listenerCount('preferences:changed')).toBe(0);
  });
});

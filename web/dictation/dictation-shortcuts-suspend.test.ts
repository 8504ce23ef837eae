import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('sonner', () => ({ toast: { error: vi.fn() } }));

import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { bindDictationShortcuts, resetDictationShortcutsForTests, suspendDictationShortcut, type DictationShortcutFailure } from './dictation-shortcuts';
import { resetShortcutBindingsForTests } from './shortcut-rebinders';

let shell: FakeShell;
let failures: DictationShortcutFailure[];
const bound = () => [...shell.shortcuts.keys()];

beforeEach(async () => {
  shell = installFakeShell({ platform: 'linux' });
  failures = [];
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  await bindDictationShortcuts(
    { onPress: () => {}, onRelease: () => {} },
    { loadBindings: async () => [{ action: 'dictation', currentCombo: 'CmdOrCtrl+Alt+J' }], onUnavailable: (f) => failures.push(f) },
  );
});
afterEach(async () => {
  await resetDictationShortcutsForTests();
  resetShortcutBindingsForTests();
  uninstallFakeShell();
  vi.restoreAllMocks();
});

describe('suspendDictationShortcut', () => {
  it('stays let go until the last of several suspensions ends; a second resume does nothing', async () => {
    const first = suspendDictationShortcut();
    const second = suspendDictationShortcut();
    await flush(6);
    expect(bound()).toEqual([]);
    await first();
    expect(bound()).toEqual([]);
    await second();
    await second();
    expect(bound()).toEqual(['CmdOrCtrl+Alt+J']);
  });

  it('tells the user when the combination cannot be had back', async () => {
    const resume = suspendDictationShortcut();
    await flush(6);
    shell.refuseShortcut('CmdOrCtrl+Alt+J');
    await resume();
    expect(bound()).toEqual([]);
    expect(failures.map((f) => f.combos)).toEqual([['CmdOrCtrl+Alt+J']]);
  });
});

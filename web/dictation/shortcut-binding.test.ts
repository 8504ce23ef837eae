import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { InfraError } from '@/app/errors';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import {
  atomicReplaceShortcut,
  isShortcutRegistered,
  registerShortcut,
  ShortcutError,
  startNativeCapture,
  type ShortcutHandlers,
} from './shortcut-binding';
import { resetShortcutBindingsForTests } from './shortcut-rebinders';

let shell: FakeShell;
let log: string[];
const handlers = (name = 'h'): ShortcutHandlers => ({
  onPress: () => log.push(`${name}:press`),
  onRelease: () => log.push(`${name}:release`),
});

beforeEach(() => {
  shell = installFakeShell({ platform: 'linux' });
  log = [];
});
afterEach(() => {
  resetShortcutBindingsForTests();
  uninstallFakeShell();
});

const registered = () => [...shell.shortcuts.keys()];
const taken = (combo: string) => `shortcut already in use by another application: ${combo}`;

describe('registerShortcut', () => {
  it('calls onPress and onRelease for the facility events', async () => {
    await registerShortcut('Alt+D', handlers());
    await shell.pressShortcut('Alt+D');
    await shell.releaseShortcut('Alt+D');
    expect(log).toEqual(['h:press', 'h:release']);
    await expect(isShortcutRegistered('Alt+D')).resolves.toBe(true);
  });

  it('hands on when the host heard each key', async () => {
    const heard: Array<number | undefined> = [];
    await registerShortcut('Alt+D', { onPress: (at) => heard.push(at), onRelease: (at) => heard.push(at) });
    await shell.pressShortcut('Alt+D', 1_000.5);
    await shell.releaseShortcut('Alt+D', 1_600.25);
    await shell.pressShortcut('Alt+D');
    expect(heard).toEqual([1_000.5, 1_600.25, undefined]);
  });

  it('replaces a registration this program made earlier instead of failing', async () => {
    await registerShortcut('Alt+D', handlers('old'));
    await registerShortcut('Alt+D', handlers('new'));
    await shell.pressShortcut('Alt+D');
    expect(log).toEqual(['new:press']);
    expect(registered()).toEqual(['Alt+D']);
  });

  it.each([
    ['Alt+d', 'invalid_combo', "invalid shortcut combo 'Alt+d'"],
    ['Ctrl+Alt', 'native_unsupported', 'native shortcuts are unsupported on this platform'],
    ['Fn+D', 'native_unsupported', 'native shortcuts are unsupported on this platform'],
    ['Ctrl+Shift+K', 'register_failed', `failed to register 'Ctrl+Shift+K': ${taken('Ctrl+Shift+K')}`],
  ])('%s is refused with %s', async (combo, code, message) => {
    shell.refuseShortcut('Ctrl+Shift+K');
    const error = await registerShortcut(combo, handlers()).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ShortcutError);
    expect(error).toBeInstanceOf(InfraError);
    expect(error).toMatchObject({ code, message });
    if (code !== 'register_failed') expect(shell.calls).toEqual([]);
  });

  it('native combinations and capture are refused off macOS before any command', async () => {
    await expect(isShortcutRegistered('Fn')).resolves.toBe(false);
    await expect(startNativeCapture(() => {})).rejects.toMatchObject({ code: 'native_unsupported' });
    expect(shell.calls).toEqual([]);
  });
});

describe('atomicReplaceShortcut', () => {
  interface Row {
    name: string;
    newShortcut: string;
    setup?: () => Promise<void> | void;
    code?: string;
    message?: string;
    /** What is registered afterwards, and answers a press with our handlers. */
    bound: string[];
  }
  const rows: Row[] = [
    { name: 'success', newShortcut: 'Ctrl+Shift+K', bound: ['Ctrl+Shift+K'] },
    {
      name: 'the OS refuses the new one: the old one is bound again',
      newShortcut: 'Ctrl+Shift+K',
      setup: () => void shell.refuseShortcut('Ctrl+Shift+K'),
      code: 'register_failed',
      message: `failed to register 'Ctrl+Shift+K': ${taken('Ctrl+Shift+K')}`,
      bound: ['Alt+D'],
    },
    {
      name: 'the new one is held already',
      newShortcut: 'F9',
      setup: async () => void (await registerShortcut('F9', handlers('other'))),
      code: 'already_registered_os',
      message: "'F9' is already registered at the OS level",
      bound: ['F9', 'Alt+D'],
    },
    {
      name: 'neither can be bound',
      newShortcut: 'Ctrl+Shift+K',
      setup: () => void shell.refuseShortcut('Ctrl+Shift+K').refuseShortcut('Alt+D'),
      code: 'rollback_failed',
      message: `failed to register new shortcut (${taken('Ctrl+Shift+K')}) and restore 'Alt+D' (${taken('Alt+D')})`,
      bound: [],
    },
    {
      name: 'a native combination off macOS',
      newShortcut: 'Fn',
      code: 'native_unsupported',
      message: 'native shortcuts are unsupported on this platform',
      bound: ['Alt+D'],
    },
  ];

  it.each(rows)('$name', async (row) => {
    await registerShortcut('Alt+D', handlers('dictation'));
    await row.setup?.();
    const result = atomicReplaceShortcut({ oldShortcut: 'Alt+D', newShortcut: row.newShortcut, handlers: handlers('dictation') });
    if (row.code) {
      const error = (await result.catch((e: unknown) => e)) as ShortcutError;
      expect(error).toBeInstanceOf(ShortcutError);
      expect({ code: error.code, message: error.message }).toEqual({ code: row.code, message: row.message });
      expect(error.restoredHandle?.shortcut).toBe(row.bound.includes('Alt+D') ? 'Alt+D' : undefined);
    } else {
      await expect(result).resolves.toMatchObject({ shortcut: row.newShortcut });
    }
    expect(registered()).toEqual(row.bound);
    for (const combo of row.bound) await shell.pressShortcut(combo);
    expect(log.filter((l) => l.startsWith('dictation'))).toEqual(row.bound.filter((c) => c !== 'F9').map(() => 'dictation:press'));
  });

  it('refuses an invalid new combination before touching the facility', async () => {
    const old = await registerShortcut('Alt+D', handlers());
    const before = shell.calls.length;
    await expect(atomicReplaceShortcut({ oldShortcut: 'Alt+D', newShortcut: 'Alt+d', handlers: handlers() })).rejects.toMatchObject({
      code: 'invalid_combo',
      message: "invalid shortcut combo 'Alt+d'",
    });
    expect(shell.calls.length).toBe(before);
    expect(registered()).toEqual([old.shortcut]);
  });

  it('a combination held while it is replaced delivers its release before it is unbound', async () => {
    shell.handle('global-shortcut|unregister', (a) => {
      log.push(`unregister ${String((a.shortcuts as string[])[0])}`);
      for (const s of a.shortcuts as string[]) shell.shortcuts.delete(s);
      return null;
    });
    await registerShortcut('Alt+D', handlers());
    await shell.pressShortcut('Alt+D');
    await atomicReplaceShortcut({ oldShortcut: 'Alt+D', newShortcut: 'Ctrl+Shift+K', handlers: handlers() });
    // The host's own release of the old combination arrives too late to count twice.
    expect(await shell.releaseShortcut('Alt+D')).toBe(false);
    expect(log).toEqual(['h:press', 'h:release', 'unregister Alt+D']);
  });

  it('a handle delivers nothing once unregistered, even when the host still sends', async () => {
    const handle = await registerShortcut('Alt+D', handlers());
    const channel = shell.shortcuts.get('Alt+D')!.channel;
    await handle.unregister();
    await handle.unregister();
    await shell.sendOnChannel(channel, { shortcut: 'Alt+D', id: 1, state: 'Pressed' });
    await flush();
    expect(log).toEqual([]);
    expect(shell.callsOf('global-shortcut|unregister')).toHaveLength(1);
  });
});

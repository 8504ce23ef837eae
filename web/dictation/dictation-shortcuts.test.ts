import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const toastError = vi.hoisted(() => vi.fn());
vi.mock('sonner', () => ({ toast: { error: toastError } }));

import { COPY, fill } from '@/i18n';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import {
  bindDictationShortcuts,
  CANCEL_KEY,
  getDictationShortcut,
  getDictationShortcutFailure,
  getDictationShortcutFallback,
  onOnlineEvent,
  onSessionAnswered,
  rebindWhenOnline,
  resetDictationShortcutsForTests,
  showShortcutUnavailableToast,
  syncEscBinding,
  unbindDictationShortcuts,
  type DictationShortcutFailure,
  type LoadShortcutBindings,
} from './dictation-shortcuts';
import { rebindShortcut, resetShortcutBindingsForTests } from './shortcut-rebinders';

let shell: FakeShell;
let log: string[];
let warn: ReturnType<typeof vi.spyOn>;
let info: ReturnType<typeof vi.spyOn>;
const actor = { onPress: () => log.push('press'), onRelease: () => log.push('release') };
const stored =
  (combo?: string): LoadShortcutBindings =>
  async () =>
    combo === undefined ? [] : [{ action: 'dictation', currentCombo: combo }];
const offline: LoadShortcutBindings = async () => {
  throw new Error('Failed to fetch');
};

beforeEach(() => {
  shell = installFakeShell({ platform: 'linux' });
  log = [];
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  info = vi.spyOn(console, 'info').mockImplementation(() => {});
  toastError.mockClear();
});
afterEach(async () => {
  await resetDictationShortcutsForTests();
  resetShortcutBindingsForTests();
  uninstallFakeShell();
  vi.restoreAllMocks();
});

const warnings = () => warn.mock.calls.map((c: unknown[]) => c[0]);
const infos = () => info.mock.calls.map((c: unknown[]) => c[0]);
const registered = () => [...shell.shortcuts.keys()];

describe('bindDictationShortcuts', () => {
  const fallback = (combo: string) => [`[dictation] could not bind ${combo}, falling back to Alt+D`];
  interface Row {
    name: string;
    load: LoadShortcutBindings;
    refuse?: string[];
    bound?: string;
    warnings: string[];
    infos: string[];
    unavailable?: string[];
  }
  const rows: Row[] = [
    { name: 'no stored entry', load: stored(), bound: 'Alt+D', warnings: [], infos: ['[dictation] shortcut registered: Alt+D'] },
    {
      name: 'the stored combination',
      load: stored('Ctrl+Shift+K'),
      bound: 'Ctrl+Shift+K',
      warnings: [],
      infos: ['[dictation] shortcut registered: Ctrl+Shift+K'],
    },
    ...[
      ['invalid for the grammar', 'Alt+d'],
      ['modifiers only (native listener)', 'Ctrl+Alt'],
      ['plain Escape, the cancel key', 'Escape'],
    ].map(([name, combo]) => ({
      name: `stored ${name}`,
      load: stored(combo),
      bound: 'Alt+D',
      warnings: fallback(combo!),
      infos: ['[dictation] shortcut registered (fallback): Alt+D'],
    })),
    {
      name: 'stored combination refused by the OS',
      load: stored('Ctrl+Shift+K'),
      refuse: ['Ctrl+Shift+K'],
      bound: 'Alt+D',
      warnings: fallback('Ctrl+Shift+K'),
      infos: ['[dictation] shortcut registered (fallback): Alt+D'],
    },
    {
      name: 'the query fails',
      load: offline,
      bound: 'Alt+D',
      warnings: ['[dictation] failed to load user shortcut, using default'],
      infos: ['[dictation] shortcut registered: Alt+D'],
    },
    { name: 'Alt+D refused', load: stored(), refuse: ['Alt+D'], warnings: [], infos: [], unavailable: ['Alt+D'] },
    {
      name: 'the stored combination and Alt+D refused',
      load: stored('Ctrl+Shift+K'),
      refuse: ['Ctrl+Shift+K', 'Alt+D'],
      warnings: fallback('Ctrl+Shift+K'),
      infos: [],
      unavailable: ['Ctrl+Shift+K', 'Alt+D'],
    },
  ];

  it.each(rows)('$name', async (row) => {
    for (const combo of row.refuse ?? []) shell.refuseShortcut(combo);
    const told: DictationShortcutFailure[] = [];
    const result = bindDictationShortcuts(actor, { loadBindings: row.load, onUnavailable: (f) => told.push(f) });
    if (row.bound) {
      await expect(result).resolves.toBe(row.bound);
      expect(registered()).toEqual([row.bound]);
      await shell.pressShortcut(row.bound);
      await shell.releaseShortcut(row.bound);
      expect(log).toEqual(['press', 'release']);
      expect(getDictationShortcut()).toBe(row.bound);
    } else {
      await expect(result).rejects.toMatchObject({ code: 'register_failed' });
      expect(registered()).toEqual([]);
      expect(getDictationShortcut()).toBeNull();
    }
    expect(warnings()).toEqual(row.warnings);
    expect(infos()).toEqual(row.infos);
    expect(told.map((f) => f.combos)).toEqual(row.unavailable ? [row.unavailable] : []);
    expect(getDictationShortcutFailure()?.combos).toEqual(row.unavailable);
  });

  it('a second start binds the same combination once', async () => {
    await bindDictationShortcuts(actor, { loadBindings: stored('F9') });
    await bindDictationShortcuts(actor, { loadBindings: stored('F9') });
    expect(registered()).toEqual(['F9']);
    expect(shell.callsOf('global-shortcut|unregister')).toEqual([{ shortcuts: ['F9'] }]);
    await shell.pressShortcut('F9');
    expect(log).toEqual(['press']);
  });

  it('tells the user by default with a toast naming the combinations', async () => {
    shell.refuseShortcut('Ctrl+Shift+K').refuseShortcut('Alt+D');
    await expect(bindDictationShortcuts(actor, { loadBindings: stored('Ctrl+Shift+K') })).rejects.toThrow();
    expect(toastError).toHaveBeenCalledTimes(1);
    expect(toastError.mock.calls[0]![0]).toBe(fill(COPY.en.toasts.dictation.shortcutUnavailable, 'list', 'Ctrl+Shift+K, Alt+D'));
    expect(toastError.mock.calls[0]![0]).toContain('Ctrl+Shift+K, Alt+D');
  });

  it('the toast text names the combination in both languages', () => {
    for (const lang of ['en', 'fr'] as const) {
      window.localStorage.setItem('sorvel:lang', lang);
      showShortcutUnavailableToast({ combos: ['Alt+D'], message: 'x' });
      expect(toastError.mock.lastCall![0]).toBe(fill(COPY[lang].toasts.dictation.shortcutUnavailable, 'list', 'Alt+D'));
      expect(toastError.mock.lastCall![0]).toContain('Alt+D');
    }
    window.localStorage.removeItem('sorvel:lang');
  });
});

describe('rebinding the dictation shortcut', () => {
  it('moves the binding, and the rebinder goes away with the runtime', async () => {
    await bindDictationShortcuts(actor, { loadBindings: stored() });
    await rebindShortcut('dictation', 'Ctrl+Shift+K');
    expect(registered()).toEqual(['Ctrl+Shift+K']);
    expect(infos()).toContain('[dictation] shortcut rebinded: Ctrl+Shift+K');
    expect(getDictationShortcut()).toBe('Ctrl+Shift+K');
    await unbindDictationShortcuts();
    expect(registered()).toEqual([]);
    await expect(rebindShortcut('dictation', 'F9')).rejects.toThrow("No rebinder registered for action 'dictation'");
  });

  it('a refused rebind keeps the old combination working, and stopping unbinds it', async () => {
    await bindDictationShortcuts(actor, { loadBindings: stored() });
    shell.refuseShortcut('Ctrl+Shift+K');
    await expect(rebindShortcut('dictation', 'Ctrl+Shift+K')).rejects.toMatchObject({ code: 'register_failed' });
    expect(getDictationShortcut()).toBe('Alt+D');
    await shell.pressShortcut('Alt+D');
    expect(log).toEqual(['press']);
    await unbindDictationShortcuts();
    expect(registered()).toEqual([]);
  });

  it('a combination saved while the start is reading the list is the one bound once the start is done', async () => {
    let answer!: (list: { action: string; currentCombo: string }[]) => void;
    const list = new Promise<{ action: string; currentCombo: string }[]>((resolve) => (answer = resolve));
    const slowList: LoadShortcutBindings = () => list;
    const start = bindDictationShortcuts(actor, { loadBindings: slowList });
    // The page stored it after the start asked for the list, which still names the old one.
    const rebound = rebindShortcut('dictation', 'Ctrl+Shift+K');
    answer([{ action: 'dictation', currentCombo: 'Alt+D' }]);
    await start;
    await rebound;
    expect(getDictationShortcut()).toBe('Ctrl+Shift+K');
    expect(registered()).toEqual(['Ctrl+Shift+K']);
  });

  it('after a fallback at start, the saved combination is known until a rebind succeeds', async () => {
    shell.refuseShortcut('Ctrl+Shift+K');
    await bindDictationShortcuts(actor, { loadBindings: stored('Ctrl+Shift+K') });
    expect(getDictationShortcut()).toBe('Alt+D');
    expect(getDictationShortcutFallback()).toBe('Ctrl+Shift+K');
    await rebindShortcut('dictation', 'F9');
    expect(getDictationShortcutFallback()).toBeNull();
    await unbindDictationShortcuts();
    expect(getDictationShortcutFallback()).toBeNull();
  });

  it('refuses Escape as the dictation key', async () => {
    await bindDictationShortcuts(actor, { loadBindings: stored() });
    await expect(rebindShortcut('dictation', CANCEL_KEY)).rejects.toMatchObject({ code: 'invalid_combo' });
    expect(registered()).toEqual(['Alt+D']);
  });

  it('while the key is held, the release reaches the actor before the old binding goes', async () => {
    shell.handle('global-shortcut|unregister', (a) => {
      for (const s of a.shortcuts as string[]) {
        log.push(`unregister ${s}`);
        shell.shortcuts.delete(s);
      }
      return null;
    });
    await bindDictationShortcuts(actor, { loadBindings: stored() });
    await shell.pressShortcut('Alt+D');
    await rebindShortcut('dictation', 'F9');
    expect(log).toEqual(['press', 'release', 'unregister Alt+D']);
    await shell.pressShortcut('F9');
    expect(log.at(-1)).toBe('press');
  });
});

describe('the user combination after an offline start', () => {
  it('is bound once the backend answers again', async () => {
    let answer: LoadShortcutBindings = offline;
    await bindDictationShortcuts(actor, { loadBindings: () => answer() });
    expect(registered()).toEqual(['Alt+D']);
    const stop = rebindWhenOnline([onOnlineEvent]);

    window.dispatchEvent(new Event('online')); // still failing: stays on Alt+D
    await flush();
    expect(registered()).toEqual(['Alt+D']);

    answer = stored('Ctrl+Shift+K');
    window.dispatchEvent(new Event('online'));
    await flush();
    expect(registered()).toEqual(['Ctrl+Shift+K']);
    await shell.pressShortcut('Ctrl+Shift+K');
    expect(log).toEqual(['press']);

    // Known now: later triggers do not ask again.
    let asked = 0;
    answer = async () => (asked++, []);
    window.dispatchEvent(new Event('online'));
    await flush();
    expect(asked).toBe(0);
    stop();
  });

  it('a session read the backend answered also triggers it; a started online binding is left alone', async () => {
    let notify = () => {};
    let snapshot = { isPending: false, error: null as unknown };
    const store = { subscribe: (l: () => void) => ((notify = l), () => {}), getSnapshot: () => snapshot };
    let answer: LoadShortcutBindings = offline;
    await bindDictationShortcuts(actor, { loadBindings: () => answer() });
    const stop = rebindWhenOnline([onSessionAnswered(store)]);
    answer = stored('F9');
    snapshot = { isPending: false, error: new Error('offline') };
    notify();
    await flush();
    expect(registered()).toEqual(['Alt+D']);
    snapshot = { isPending: false, error: null };
    notify();
    await flush();
    expect(registered()).toEqual(['F9']);
    stop();
  });

  it('does nothing after the runtime stopped', async () => {
    let answer: LoadShortcutBindings = offline;
    await bindDictationShortcuts(actor, { loadBindings: () => answer() });
    const stop = rebindWhenOnline();
    await unbindDictationShortcuts();
    answer = stored('F9');
    window.dispatchEvent(new Event('online'));
    await flush();
    expect(registered()).toEqual([]);
    stop();
  });
});

describe('syncEscBinding', () => {
  it('wish, unwish, wish before the first registration settles: one registration, latest handler', async () => {
    const gate = shell.gate('global-shortcut|register');
    const pressed: string[] = [];
    const wishes = [syncEscBinding(true, () => pressed.push('first')), syncEscBinding(false), syncEscBinding(true, () => pressed.push('latest'))];
    const held = await gate.next();
    await flush();
    expect(gate.pending).toHaveLength(1);
    held.proceed();
    gate.release();
    await Promise.all(wishes);
    expect(shell.callsOf('global-shortcut|register')).toHaveLength(1);
    expect(registered()).toEqual([CANCEL_KEY]);
    await shell.pressShortcut(CANCEL_KEY);
    expect(pressed).toEqual(['latest']);

    await syncEscBinding(false);
    expect(registered()).toEqual([]);
  });

  it('a wish withdrawn while its registration is pending leaves nothing bound', async () => {
    const gate = shell.gate('global-shortcut|register');
    const first = syncEscBinding(true, () => {});
    const held = await gate.next();
    const second = syncEscBinding(false);
    held.proceed();
    gate.release();
    await Promise.all([first, second]);
    expect(registered()).toEqual([]);
  });

  it('the press calls the handler stored at the moment of the press', async () => {
    const pressed: string[] = [];
    await syncEscBinding(true, () => pressed.push('cancel'));
    await syncEscBinding(true, () => pressed.push('dismiss'));
    await shell.pressShortcut(CANCEL_KEY);
    expect(pressed).toEqual(['dismiss']);
    expect(shell.callsOf('global-shortcut|register')).toHaveLength(1);
  });

  it('Escape also counts under the modifiers of the dictation key bound, which may still be held', async () => {
    await syncEscBinding(true, () => {});
    await syncEscBinding(false);
    await bindDictationShortcuts(actor, { loadBindings: stored('Ctrl+Shift+K') });
    await syncEscBinding(true, () => {});
    const escapes = shell.callsOf('global-shortcut|register').filter((a) => (a.shortcuts as string[])[0] === CANCEL_KEY);
    expect(escapes.map((a) => a.heldWith)).toEqual([undefined, 'Ctrl+Shift+K']);
  });

  it('warns and goes on when Escape cannot be bound', async () => {
    shell.refuseShortcut(CANCEL_KEY);
    await syncEscBinding(true, () => {});
    expect(warnings()).toEqual(['[dictation] could not bind Escape']);
    shell.allowShortcut(CANCEL_KEY);
    await syncEscBinding(true, () => {});
    expect(registered()).toEqual([CANCEL_KEY]);
  });
});

describe('unbindDictationShortcuts', () => {
  it('lets Escape go, unbinds the dictation key and logs an unregister failure', async () => {
    await bindDictationShortcuts(actor, { loadBindings: stored() });
    await syncEscBinding(true, () => {});
    shell.fail('global-shortcut|unregister', 'X server gone');
    await unbindDictationShortcuts();
    // Escape's failure is ignored; the dictation key's is logged.
    expect(shell.callsOf('global-shortcut|unregister')).toEqual([{ shortcuts: [CANCEL_KEY] }, { shortcuts: ['Alt+D'] }]);
    expect(warnings()).toEqual(['[dictation] unregister failed']);
    expect(getDictationShortcut()).toBeNull();
  });
});

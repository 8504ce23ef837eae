import { afterEach, describe, expect, it, vi } from 'vitest';

import type { ShortcutBinding } from '@/app/backend';
import { ShortcutError } from '@/dictation/shortcut-binding';
import { adjustForPlatform, applyShortcutChange, type ShortcutPorts } from './use-shortcuts';

afterEach(() => vi.restoreAllMocks());

describe('adjustForPlatform', () => {
  it.each([
    [{ defaultCombo: 'Fn', currentCombo: 'Ctrl+Alt' }, { defaultCombo: 'Alt+D', currentCombo: 'Alt+D', storedCombo: 'Ctrl+Alt' }],
    [{ defaultCombo: 'Alt+D', currentCombo: 'Fn+A' }, { defaultCombo: 'Alt+D', currentCombo: 'Alt+D', storedCombo: 'Fn+A' }],
    [{ defaultCombo: 'Ctrl+Shift+K', currentCombo: 'F9' }, { defaultCombo: 'Ctrl+Shift+K', currentCombo: 'F9', storedCombo: 'F9' }],
  ])('%j → %j', (stored, shown) => {
    expect(adjustForPlatform({ action: 'dictation', source: 'user', ...stored } as ShortcutBinding)).toEqual({ action: 'dictation', source: 'user', ...shown });
  });
});

function ports(options: { storeFails?: number[]; rebind?: () => Promise<unknown> } = {}) {
  const stores: string[] = [];
  const rebinds: string[] = [];
  const p: ShortcutPorts = {
    store: async ({ action, combo }) => {
      stores.push(combo);
      if (options.storeFails?.includes(stores.length)) throw new Error(`store ${stores.length} refused`);
      return { action, currentCombo: combo, defaultCombo: 'Alt+D', source: 'user' } as ShortcutBinding;
    },
    rebind: async (_action, combo) => {
      rebinds.push(combo);
      return options.rebind ? options.rebind() : undefined;
    },
  };
  return { p, stores, rebinds };
}

const change = { action: 'dictation', combo: 'CmdOrCtrl+Alt+K', previousCombo: 'Fn+Shift' };

describe('applyShortcutChange', () => {
  it('stores, then binds', async () => {
    const { p, stores, rebinds } = ports();
    await expect(applyShortcutChange(change, p)).resolves.toMatchObject({ currentCombo: 'CmdOrCtrl+Alt+K' });
    expect(stores).toEqual(['CmdOrCtrl+Alt+K']);
    expect(rebinds).toEqual(['CmdOrCtrl+Alt+K']);
  });

  it('a refused store binds nothing', async () => {
    const { p, stores, rebinds } = ports({ storeFails: [1] });
    await expect(applyShortcutChange(change, p)).rejects.toThrow('store 1 refused');
    expect(stores).toHaveLength(1);
    expect(rebinds).toEqual([]);
  });

  it.each([
    ['our own combination', new ShortcutError("'CmdOrCtrl+Alt+K' is already registered at the OS level", 'already_registered_os'), 'Sorvel already uses this combination for another shortcut.'],
    ['another failure', new ShortcutError('failed to register: BadAccess', 'register_failed'), 'Failed to bind shortcut.'],
    ['no live binding', new Error("No rebinder registered for action 'dictation'"), 'Failed to bind shortcut.'],
    ['a thrown text', 'no rebinder', 'Failed to bind shortcut.'],
  ])('a failed binding (%s) stores the previous combination back as it was stored', async (_n, error, message) => {
    const { p, stores } = ports({ rebind: () => Promise.reject(error) });
    await expect(applyShortcutChange(change, p)).rejects.toThrow(message);
    // The value another platform stored (Fn+Shift) goes back unchanged, not this platform's Alt+D.
    expect(stores).toEqual(['CmdOrCtrl+Alt+K', 'Fn+Shift']);
  });

  it('a failed rollback is logged and the binding failure still surfaces', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { p, stores } = ports({ storeFails: [2], rebind: () => Promise.reject(new Error('grab refused')) });
    await expect(applyShortcutChange(change, p)).rejects.toThrow('Failed to bind shortcut. Your account still lists the new combination; set it again here.');
    expect(stores).toEqual(['CmdOrCtrl+Alt+K', 'Fn+Shift']);
    expect(warn.mock.calls.map((c) => c[0])).toContain('[shortcuts] rollback failed — DB may be out of sync with OS');
  });
});

import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), message: vi.fn() }));
vi.mock('sonner', () => ({ toast }));

import { bindDictationShortcuts, resetDictationShortcutsForTests } from '@/dictation/dictation-shortcuts';
import { ShortcutError } from '@/dictation/shortcut-binding';
import { provideDictationSource } from '@/dictation/use-dictation';
import { INITIAL_DICTATION_SNAPSHOT, type DictationSnapshot } from '@/dictation/ports';
import { flush, uninstallFakeShell } from '@/shell/fake';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { renderPage, signInAgainst } from '@/pages/testing/backend-page';
import { ShortcutsPage } from './shortcuts-page';
import type { ShortcutPorts } from '../shortcut-kit/use-shortcuts';
import { rpcClient } from '@/app/backend';

const backend = useBackend();
let userId: string;
let shell: ReturnType<typeof signInAgainst>['shell'];
beforeEach(() => {
  ({ userId, shell } = signInAgainst(backend));
  for (const fn of Object.values(toast)) fn.mockClear();
});
afterEach(() => {
  provideDictationSource(null);
  uninstallFakeShell();
});

const binding = () => backend.store.userData(userId).shortcuts.find((b) => b.action === 'dictation')!;
const ports = (rebind: ShortcutPorts['rebind']): ShortcutPorts => ({
  store: (input) => rpcClient.shortcuts.update.mutate(input),
  rebind,
});

async function recordCombo(keys: KeyboardEventInit) {
  fireEvent.click(await screen.findByRole('button', { name: 'Change' }));
  const dialog = await screen.findByRole('dialog');
  act(() => void dialog.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...keys })));
  await act(() => flush());
  fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
}

describe('the shortcuts page against the backend', () => {
  it('a recorded combination is stored and bound; the row and the tester show it, and reset brings the default back', async () => {
    const rebinds: string[] = [];
    renderPage(<ShortcutsPage ports={ports(async (_a, combo) => void rebinds.push(combo))} isRegistered={async () => false} suspend={() => async () => {}} />);
    expect(await screen.findByRole('img', { name: 'Alt + D' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Reset to default' })).toBeNull();

    await recordCombo({ key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Shortcut updated'));
    expect(binding()).toMatchObject({ currentCombo: 'CmdOrCtrl+Alt+K', source: 'user' });
    expect(rebinds).toEqual(['CmdOrCtrl+Alt+K']);
    expect(await screen.findAllByRole('img', { name: 'Ctrl + Alt + K' })).toHaveLength(2);

    fireEvent.click(screen.getByRole('button', { name: 'Reset to default' }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Shortcut reset to default'));
    expect(binding()).toMatchObject({ currentCombo: 'Alt+D', source: 'default' });
    expect(rebinds).toEqual(['CmdOrCtrl+Alt+K', 'Alt+D']);
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Reset to default' })).toBeNull());
  });

  it('a failed binding puts the stored combination of another device back and says why', async () => {
    Object.assign(binding(), { currentCombo: 'Fn+Shift', source: 'user' });
    const rebind = async () => {
      throw new ShortcutError('already registered', 'already_registered_os');
    };
    renderPage(<ShortcutsPage ports={ports(rebind)} isRegistered={async () => false} suspend={() => async () => {}} />);
    // A combination this platform cannot listen to is shown as the default.
    await screen.findAllByRole('img', { name: 'Alt + D' });
    await recordCombo({ key: 'F9', code: 'F9' });
    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith('Failed to update shortcut', { description: 'Sorvel already uses this combination for another shortcut.' }),
    );
    expect(binding()).toMatchObject({ currentCombo: 'Fn+Shift' });
  });

  it('a saved combination another program held at start: the row shows Alt+D, says so, and capturing the saved one again is refused', async () => {
    Object.assign(binding(), { currentCombo: 'CmdOrCtrl+Alt+K', source: 'user' });
    shell.refuseShortcut('CmdOrCtrl+Alt+K');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await bindDictationShortcuts({ onPress: () => {}, onRelease: () => {} }, {
      loadBindings: async () => [{ action: 'dictation', currentCombo: 'CmdOrCtrl+Alt+K' }],
      onUnavailable: () => {},
    });
    try {
      renderPage(<ShortcutsPage ports={ports(async () => {})} suspend={() => async () => {}} />);
      // The tester and the row both name what works.
      expect(await screen.findByText(/Your saved shortcut Ctrl\+Alt\+K is used by another app/)).toBeInTheDocument();
      expect(screen.getAllByRole('img', { name: 'Alt + D' })).toHaveLength(2);
      fireEvent.click(screen.getByRole('button', { name: 'Change' }));
      const dialog = await screen.findByRole('dialog');
      act(() => void dialog.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'k', code: 'KeyK', ctrlKey: true, altKey: true })));
      expect(await within(dialog).findByText('This combination is already used by another app.')).toBeInTheDocument();
      expect(within(dialog).getByRole('button', { name: 'Save' })).toHaveAttribute('aria-disabled', 'true');
    } finally {
      await act(() => resetDictationShortcutsForTests());
    }
  });

  it('saved while the dictation starts, and the start then fails: put back, and said in the page’s own words', async () => {
    shell.refuseShortcut('Alt+D');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let answer!: (bindings: { action: string; currentCombo: string }[]) => void;
    const starting = bindDictationShortcuts({ onPress: () => {}, onRelease: () => {} }, {
      loadBindings: () => new Promise((resolve) => (answer = resolve)),
      onUnavailable: () => {},
    }).catch(() => 'start failed');
    try {
      // The window's own ports: the save reaches the binding the start is making.
      renderPage(<ShortcutsPage isRegistered={async () => false} suspend={() => async () => {}} />);
      await screen.findAllByRole('img', { name: 'Alt + D' });
      await recordCombo({ key: 'F9', code: 'F9' });
      await waitFor(() => expect(binding()).toMatchObject({ currentCombo: 'F9' }));
      answer([{ action: 'dictation', currentCombo: 'Alt+D' }]);
      expect(await starting).toBe('start failed');
      await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to update shortcut', { description: 'Failed to bind shortcut.' }));
      expect(binding()).toMatchObject({ currentCombo: 'Alt+D' });
    } finally {
      await act(() => resetDictationShortcutsForTests());
    }
  });

  it('a refused store says so and binds nothing', async () => {
    backend.faults.set('trpc:shortcuts.update', { status: 500, message: 'database is down', times: 1 });
    const rebind = vi.fn(async () => {});
    renderPage(<ShortcutsPage ports={ports(rebind)} isRegistered={async () => false} suspend={() => async () => {}} />);
    await screen.findAllByRole('img', { name: 'Alt + D' });
    await recordCombo({ key: 'F9', code: 'F9' });
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to update shortcut', { description: 'database is down' }));
    expect(rebind).not.toHaveBeenCalled();
    expect(binding()).toMatchObject({ currentCombo: 'Alt+D' });
  });
});

describe('the tester', () => {
  it('follows a dictation: listening, release now, nailed, and stays nailed', async () => {
    let snapshot: DictationSnapshot = INITIAL_DICTATION_SNAPSHOT;
    const listeners = new Set<() => void>();
    provideDictationSource({ subscribe: (l) => (listeners.add(l), () => listeners.delete(l)), getSnapshot: () => snapshot });
    const set = (patch: Partial<DictationSnapshot>) =>
      act(() => {
        snapshot = { ...snapshot, ...patch };
        for (const l of listeners) l();
      });
    renderPage(<ShortcutsPage suspend={() => async () => {}} />);
    const phase = () => document.querySelector('[data-phase]')!.getAttribute('data-phase');
    expect(phase()).toBe('idle');
    set({ state: 'recording' });
    expect(phase()).toBe('listening');
    set({ transcript: 'hi' });
    expect(phase()).toBe('release_now');
    expect(screen.getByText('hi')).toBeInTheDocument();
    set({ state: 'finalizing' });
    expect(phase()).toBe('nailed');
    set({ state: 'recording', transcript: '' });
    set({ state: 'idle' });
    expect(phase()).toBe('nailed');
  });
});

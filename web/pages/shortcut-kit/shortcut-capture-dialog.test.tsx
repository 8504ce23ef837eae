import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { COPY, I18nProvider } from '@/i18n';
import { deferred, flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { bindDictationShortcuts, resetDictationShortcutsForTests } from '@/dictation/dictation-shortcuts';
import { resetShortcutBindingsForTests } from '@/dictation/shortcut-rebinders';
import { ShortcutCaptureDialog } from './shortcut-capture-dialog';
import type { CaptureStatus } from './shortcut-capture';

interface Key {
  key: string;
  code?: string;
  ctrl?: boolean;
  alt?: boolean;
  shift?: boolean;
  meta?: boolean;
  repeat?: boolean;
  up?: boolean;
}

function press(k: Key): KeyboardEvent {
  const event = new KeyboardEvent(k.up ? 'keyup' : 'keydown', {
    key: k.key,
    code: k.code ?? '',
    ctrlKey: !!k.ctrl,
    altKey: !!k.alt,
    shiftKey: !!k.shift,
    metaKey: !!k.meta,
    repeat: !!k.repeat,
    bubbles: true,
    cancelable: true,
  });
  act(() => void (document.activeElement ?? document.body).dispatchEvent(event));
  return event;
}

const noSuspend = () => async () => {};

type Ask = (c: string) => Promise<boolean>;
function open(props: { isRegistered?: Ask; isAvailable?: Ask; current?: string; onConfirm?: () => void; onCancel?: () => void } = {}) {
  const onConfirm = props.onConfirm ?? vi.fn();
  const onCancel = props.onCancel ?? vi.fn();
  render(
    <I18nProvider defaultLang="en">
      <ShortcutCaptureDialog
        open
        entry={{ action: 'dictation', currentCombo: props.current ?? 'Alt+D' }}
        onConfirm={onConfirm}
        onCancel={onCancel}
        isRegistered={props.isRegistered ?? (async () => false)}
        isAvailable={props.isAvailable ?? (async () => true)}
        suspend={noSuspend}
      />
    </I18nProvider>,
  );
  return { onConfirm, onCancel };
}

const preview = () => document.querySelector('[data-slot="capture-preview"]') as HTMLElement;
const shownCombo = () => preview().querySelector('[data-slot="kbd-combo"]')?.getAttribute('aria-label') ?? null;
const save = () => screen.getByRole('button', { name: 'Save' });

beforeEach(() => void localStorage.setItem('sorvel:lang', 'en'));

describe('capturing a combination', () => {
  const ctrl = { ctrl: true };
  const rows: Array<[string, Key[], string | null, CaptureStatus]> = [
    ['Ctrl+C is a system shortcut', [{ key: 'Control', code: 'ControlLeft', ...ctrl }, { key: 'c', code: 'KeyC', ...ctrl }], 'Ctrl + C', 'dangerous'],
    ['Ctrl+Shift+Z is a system shortcut', [{ key: 'Z', code: 'KeyZ', ctrl: true, shift: true }], 'Ctrl + Shift + Z', 'dangerous'],
    ['Ctrl+Alt+C is free', [{ key: 'c', code: 'KeyC', ctrl: true, alt: true }], 'Ctrl + Alt + C', 'ok'],
    ['a letter alone', [{ key: 'a', code: 'KeyA' }], 'A', 'invalid'],
    ['F5 alone', [{ key: 'F5', code: 'F5' }], 'F5', 'ok'],
    ['Shift+Escape', [{ key: 'Escape', code: 'Escape', shift: true }], 'Shift + Esc', 'ok'],
    ['Ctrl+Space', [{ key: ' ', code: 'Space', ctrl: true }], 'Ctrl + Space', 'ok'],
    ['Home captures nothing', [{ key: 'Home', code: 'Home' }], null, 'idle'],
    ['a media key captures nothing', [{ key: 'AudioVolumeUp', code: 'AudioVolumeUp' }], null, 'idle'],
    ['Alt pressed and released alone', [{ key: 'Alt', code: 'AltLeft', alt: true }, { key: 'Alt', code: 'AltLeft', up: true }], null, 'native_unsupported'],
    ['a modifier before a key is not "alone"', [{ key: 'Control', code: 'ControlLeft', ...ctrl }, { key: 'k', code: 'KeyK', ctrl: true, shift: true }, { key: 'Control', code: 'ControlLeft', up: true }], 'Ctrl + Shift + K', 'ok'],
    ['the Windows key is not collected', [{ key: 'd', code: 'KeyD', meta: true }], 'D', 'invalid'],
    // Layouts: the character from the layout when it is A-Z or 0-9, else the physical key.
    ['QWERTY Shift+1 types "!"', [{ key: '!', code: 'Digit1', shift: true }], 'Shift + 1', 'ok'],
    ['AZERTY Ctrl+1 types "&"', [{ key: '&', code: 'Digit1', ctrl: true }], 'Ctrl + 1', 'ok'],
    ['AZERTY Ctrl+Alt+2 types "é"', [{ key: 'é', code: 'Digit2', ctrl: true, alt: true }], 'Ctrl + Alt + 2', 'ok'],
    ['AZERTY Ctrl+A is on the Q key', [{ key: 'a', code: 'KeyQ', ctrl: true }], 'Ctrl + A', 'dangerous'],
    ['Cyrillic Alt+D types "в"', [{ key: 'в', code: 'KeyD', alt: true }], 'Alt + D', 'ok'],
    ['Cyrillic Ctrl+Shift+K types "Л"', [{ key: 'Л', code: 'KeyK', ctrl: true, shift: true }], 'Ctrl + Shift + K', 'ok'],
    ['Greek Ctrl+Alt+D types "δ"', [{ key: 'δ', code: 'KeyD', ctrl: true, alt: true }], 'Ctrl + Alt + D', 'ok'],
    ['a symbol key with no letter or digit', [{ key: '-', code: 'Minus', ctrl: true }], 'Ctrl + -', 'invalid'],
  ];

  it.each(rows)('%s', async (_name, keys, combo, status) => {
    open();
    for (const k of keys) press(k);
    await act(() => flush());
    expect(shownCombo()).toBe(combo);
    expect(preview()).toHaveAttribute('data-status', status);
    expect(save()).toHaveAttribute('aria-disabled', status === 'ok' ? 'false' : 'true');
  });

  it('suppresses captured keys and lets Escape, Enter and Tab through', () => {
    open();
    expect(press({ key: 'd', code: 'KeyD', alt: true }).defaultPrevented).toBe(true);
    expect(press({ key: 'Home', code: 'Home' }).defaultPrevented).toBe(true);
    expect(press({ key: 'Enter', code: 'Enter' }).defaultPrevented).toBe(false);
    expect(press({ key: 'Tab', code: 'Tab' }).defaultPrevented).toBe(false);
  });

  it('Escape alone closes the dialog without capturing', () => {
    const { onCancel, onConfirm } = open();
    press({ key: 'Escape', code: 'Escape' });
    expect(onCancel).toHaveBeenCalled();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('asks once for a held key: repeats and an unchanged combination are not re-asked', async () => {
    const isRegistered = vi.fn(async () => false);
    open({ isRegistered });
    press({ key: 'k', code: 'KeyK', ctrl: true, alt: true });
    for (let i = 0; i < 5; i += 1) press({ key: 'k', code: 'KeyK', ctrl: true, alt: true, repeat: true });
    press({ key: 'k', code: 'KeyK', ctrl: true, alt: true });
    await act(() => flush());
    expect(isRegistered).toHaveBeenCalledTimes(1);
    expect(preview()).toHaveAttribute('data-status', 'ok');
  });

  it('drops a late availability answer once the capture changed', async () => {
    const answers = new Map<string, { resolve: (v: boolean) => void }>();
    const isRegistered = (combo: string): Promise<boolean> => {
      const d = deferred<boolean>();
      answers.set(combo, d);
      return d.promise;
    };
    open({ isRegistered });
    press({ key: 'x', code: 'KeyX', ctrl: true, alt: true });
    expect(preview()).toHaveAttribute('data-status', 'checking');
    press({ key: 'y', code: 'KeyY', ctrl: true, alt: true });
    await act(async () => answers.get('CmdOrCtrl+Alt+Y')!.resolve(false));
    await act(async () => answers.get('CmdOrCtrl+Alt+X')!.resolve(true));
    await act(() => flush());
    expect(shownCombo()).toBe('Ctrl + Alt + Y');
    expect(preview()).toHaveAttribute('data-status', 'ok');
  });

  const yes: Ask = async () => true;
  const no: Ask = async () => false;
  const broken: Ask = () => Promise.reject(new Error('bridge gone'));
  it.each([
    ['registered here', yes, yes, 'taken_external'],
    ['taken by another program', no, no, 'taken_external'],
    ['free', no, yes, 'ok'],
    ['the first question fails', broken, yes, 'ok'],
    ['the second question fails', no, broken, 'ok'],
    ['the second question gets no answer', no, (async () => null) as unknown as Ask, 'ok'],
  ] as const)('when %s the status is %s', async (_n, isRegistered, isAvailable, status) => {
    open({ isRegistered, isAvailable });
    press({ key: 'F9', code: 'F9' });
    await act(() => flush());
    expect(preview()).toHaveAttribute('data-status', status);
  });

  it('a combination grabbed by another program is shown as taken, and Save stays off', async () => {
    open({ isAvailable: async (combo) => combo !== 'CmdOrCtrl+Alt+J' });
    press({ key: 'j', code: 'KeyJ', ctrl: true, alt: true });
    await act(() => flush());
    expect(screen.getByRole('status')).toHaveTextContent(COPY.en.shortcuts.capture.reasonTakenExternal);
    expect(screen.getByRole('button', { name: COPY.en.shortcuts.capture.save })).toHaveAttribute('aria-disabled', 'true');
  });

  it('the current combination is fine without asking', async () => {
    const isRegistered = vi.fn(async () => true);
    open({ isRegistered, current: 'CmdOrCtrl+Alt+J' });
    press({ key: 'j', code: 'KeyJ', ctrl: true, alt: true });
    await act(() => flush());
    expect(isRegistered).not.toHaveBeenCalled();
    expect(preview()).toHaveAttribute('data-status', 'ok');
  });

  it('a window losing focus before any key says the system took it', () => {
    open();
    act(() => void window.dispatchEvent(new Event('blur')));
    expect(preview()).toHaveAttribute('data-status', 'os_intercepted');
  });

  it('is usable without a mouse: Tab reaches Save and Enter confirms', async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn();
    open({ onConfirm });
    await user.keyboard('{Control>}{Alt>}k{/Alt}{/Control}');
    await act(() => flush());
    expect(preview()).toHaveAttribute('data-status', 'ok');
    await user.tab();
    await user.tab();
    expect(save()).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(onConfirm).toHaveBeenCalledWith(expect.objectContaining({ combo: 'CmdOrCtrl+Alt+K', source: 'webview', phase: 'release', durationMs: 0 }));
  });

  // A fast typist (or a busy machine) reaches Save before the availability answer.
  it.each([
    ['free', false, 'ok', true],
    ['taken', true, 'taken_external', false],
  ] as const)('Tab reaches Save while the check runs; Enter saves once the answer says %s', async (_n, taken, status, saved) => {
    const user = userEvent.setup();
    const onConfirm = vi.fn();
    const answer = deferred<boolean>();
    open({ onConfirm, isRegistered: () => answer.promise });
    await user.keyboard('{Control>}{Alt>}k{/Alt}{/Control}');
    expect(preview()).toHaveAttribute('data-status', 'checking');
    await user.tab();
    await user.tab();
    expect(save()).toHaveFocus();
    expect(save()).toHaveAttribute('aria-busy', 'true');
    await user.keyboard('{Enter}');
    expect(onConfirm).not.toHaveBeenCalled();
    await act(async () => answer.resolve(taken));
    await act(() => flush());
    expect(preview()).toHaveAttribute('data-status', status);
    expect(save()).toHaveAttribute('aria-busy', 'false');
    expect(onConfirm).toHaveBeenCalledTimes(saved ? 1 : 0);
    if (saved) expect(onConfirm).toHaveBeenCalledWith(expect.objectContaining({ combo: 'CmdOrCtrl+Alt+K' }));
  });

  it('a Save pressed during a check is dropped when another combination is pressed', async () => {
    const onConfirm = vi.fn();
    const answers = new Map<string, { resolve: (v: boolean) => void }>();
    open({
      onConfirm,
      isRegistered: (combo) => {
        const d = deferred<boolean>();
        answers.set(combo, d);
        return d.promise;
      },
    });
    press({ key: 'x', code: 'KeyX', ctrl: true, alt: true });
    fireEvent.click(save());
    press({ key: 'y', code: 'KeyY', ctrl: true, alt: true });
    await act(async () => answers.get('CmdOrCtrl+Alt+X')!.resolve(false));
    await act(async () => answers.get('CmdOrCtrl+Alt+Y')!.resolve(false));
    await act(() => flush());
    expect(preview()).toHaveAttribute('data-status', 'ok');
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('keeps Save in the Tab order when the combination is refused, but it saves nothing', async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn();
    open({ onConfirm });
    press({ key: 'c', code: 'KeyC', ctrl: true });
    await user.tab();
    await user.tab();
    expect(save()).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(onConfirm).not.toHaveBeenCalled();
  });
});

describe('the dictation key while the dialog is open', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell({ platform: 'linux' });
    vi.spyOn(console, 'info').mockImplementation(() => {});
  });
  afterEach(async () => {
    await resetDictationShortcutsForTests();
    resetShortcutBindingsForTests();
    uninstallFakeShell();
    vi.restoreAllMocks();
  });

  function Dialog({ open }: { open: boolean }) {
    return (
      <I18nProvider defaultLang="en">
        <ShortcutCaptureDialog open={open} entry={{ action: 'dictation', currentCombo: 'CmdOrCtrl+Alt+J' }} onConfirm={() => {}} onCancel={() => {}} isRegistered={async () => false} />
      </I18nProvider>
    );
  }

  it('is let go while recording, so pressing it records it, and bound again on close', async () => {
    const presses: string[] = [];
    await bindDictationShortcuts(
      { onPress: () => presses.push('press'), onRelease: () => presses.push('release') },
      { loadBindings: async () => [{ action: 'dictation', currentCombo: 'CmdOrCtrl+Alt+J' }], onUnavailable: () => {} },
    );
    expect([...shell.shortcuts.keys()]).toEqual(['CmdOrCtrl+Alt+J']);

    const { rerender } = render(<Dialog open />);
    await act(() => flush(6));
    expect(shell.shortcuts.has('CmdOrCtrl+Alt+J')).toBe(false);
    press({ key: 'j', code: 'KeyJ', ctrl: true, alt: true });
    await act(() => flush());
    expect(shownCombo()).toBe('Ctrl + Alt + J');
    expect(presses).toEqual([]);

    rerender(<Dialog open={false} />);
    await act(() => flush(6));
    expect([...shell.shortcuts.keys()]).toEqual(['CmdOrCtrl+Alt+J']);
    expect(await shell.pressShortcut('CmdOrCtrl+Alt+J')).toBe(true);
    expect(presses).toEqual(['press']);
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { getShortcutLabel, getShortcutTokens, HotkeyChecklist, HotkeyTranscript, KeyCombo, useCmdKey } from '.';

describe('getShortcutTokens off macOS', () => {
  it.each([
    ['CmdOrCtrl+Alt+D', ['Ctrl', 'Alt', 'D']],
    ['Meta+Return', ['Win', '⏎']],
    ['Super+Shift+Up', ['Win', 'Shift', '↑']],
    ['Fn+Escape', ['🌐', 'Esc']],
    ['Ctrl+Backspace', ['Ctrl', '⌫']],
    ['Foo', ['Foo']],
    ['', []],
  ])('%s → %j', (combo, want) => {
    expect(getShortcutTokens(combo, false)).toEqual(want);
  });

  it('joins the labels with "+"', () => {
    expect(getShortcutLabel('CmdOrCtrl+F', false)).toBe('Ctrl+F');
  });

  it('treats a platform not read yet as a PC', () => {
    expect(getShortcutLabel('CmdOrCtrl+Shift+Space')).toBe('Ctrl+Shift+Space');
  });
});

function CmdKeyProbe({ enabled = true }: { enabled?: boolean }) {
  const [count, setCount] = useState(0);
  useCmdKey('n', () => setCount((c) => c + 1), enabled);
  return <output>{count}</output>;
}

describe('useCmdKey', () => {
  it.each([
    [{ key: 'n', ctrlKey: true }, 1],
    [{ key: 'N', ctrlKey: true }, 1],
    [{ key: 'n', metaKey: true }, 1],
    [{ key: 'n', ctrlKey: true, shiftKey: true }, 0],
    [{ key: 'n', ctrlKey: true, altKey: true }, 0],
    [{ key: 'n', altKey: true }, 0],
    [{ key: 'n' }, 0],
    [{ key: 'm', ctrlKey: true }, 0],
  ])('%j runs the action %i time(s)', (init, runs) => {
    render(<CmdKeyProbe />);
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(event));
    expect(screen.getByRole('status')).toHaveTextContent(String(runs));
    expect(event.defaultPrevented).toBe(runs === 1);
  });

  it.each([
    ['a text field', '<input type="text" />', 0],
    ['a search field', '<input type="search" />', 0],
    ['a text area', '<textarea></textarea>', 0],
    ['editable content', '<div contenteditable="true" tabindex="0"></div>', 0],
    ['a checkbox', '<input type="checkbox" />', 1],
    ['a button', '<button>b</button>', 1],
  ])('pressed in %s runs the action %i time(s)', (_, html, runs) => {
    render(<CmdKeyProbe />);
    const host = document.createElement('div');
    host.innerHTML = html;
    document.body.append(host);
    const target = host.firstElementChild as HTMLElement;
    // jsdom does not compute isContentEditable.
    if (target.hasAttribute('contenteditable')) Object.defineProperty(target, 'isContentEditable', { value: true });
    fireEvent.keyDown(target, { key: 'n', ctrlKey: true });
    expect(screen.getByRole('status')).toHaveTextContent(String(runs));
    host.remove();
  });

  it('does nothing while disabled', () => {
    render(<CmdKeyProbe enabled={false} />);
    fireEvent.keyDown(document.body, { key: 'n', ctrlKey: true });
    expect(screen.getByRole('status')).toHaveTextContent('0');
  });
});

describe('shared shortcut displays', () => {
  it('KeyCombo shows one cap per token and marks the press', () => {
    const { rerender } = render(<KeyCombo combo="CmdOrCtrl+Shift+K" />);
    const box = screen.getByRole('img', { name: 'Ctrl + Shift + K' });
    expect([...box.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['Ctrl', 'Shift', 'K']);
    expect(box).not.toHaveAttribute('data-pressed');
    rerender(<KeyCombo combo="CmdOrCtrl+Shift+K" pressed />);
    expect(screen.getByRole('img')).toHaveAttribute('data-pressed', 'true');
  });

  it.each([
    [{ text: 'hello there', listening: true, size: 'lg' as const }, 'hello there', false],
    [{ text: '', listening: true, size: 'lg' as const }, null, true],
    [{ text: '', listening: true, size: 'md' as const }, 'Say something', false],
    [{ text: '', listening: false, size: 'lg' as const }, 'Say something', false],
  ])('HotkeyTranscript %j', (props, shown, dots) => {
    render(<HotkeyTranscript placeholder="Say something" listeningAria="Listening" {...props} />);
    expect(screen.queryByRole('status', { name: 'Listening' }) !== null).toBe(dots);
    if (shown) expect(screen.getByText(shown)).toBeInTheDocument();
  });

  it('HotkeyChecklist numbers the steps and marks those done', () => {
    render(
      <HotkeyChecklist
        done={{ hold: true, speak: false, release: true }}
        labels={{ hold: 'Hold', speak: 'Speak', release: 'Release' }}
        layout="grid"
      />,
    );
    const items = screen.getAllByRole('listitem');
    expect(items.map((li) => li.textContent)).toEqual(['01Hold', '02Speak', '03Release']);
    expect(items.map((li) => li.hasAttribute('data-done'))).toEqual([true, false, true]);
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '@/i18n/i18n';
import { Button } from './button';
import { cn } from './cn';
import { ConfirmDialog } from './confirm-dialog';
import { HeaderBack } from './header';
import { Tag, TagClose } from './tag';

describe('cn', () => {
  it.each([
    [['px-2', 'px-4'], 'px-4'],
    [['h-[26px] border-3', 'h-8'], 'border-3 h-8'],
    [['[--sh:3px]', '[--sh:5px]'], '[--sh:5px]'],
    [['text-base', false, undefined, 'font-bold'], 'text-base font-bold'],
    [['bg-card text-foreground', { 'bg-primary': true }], 'text-foreground bg-primary'],
  ])('%j → %s', (input, want) => {
    expect(cn(...(input as Parameters<typeof cn>))).toBe(want);
  });

  it('lets a caller override the kit', () => {
    render(<Button className="h-10 px-8">Go</Button>);
    const cls = screen.getByRole('button').className.split(' ');
    expect(cls).toContain('h-10');
    expect(cls).not.toContain('h-[26px]');
    expect(cls).not.toContain('px-2.5');
  });
});

describe('Button', () => {
  it('is a plain button by default and passes other props through', () => {
    const onClick = vi.fn();
    render(
      <Button variant="primary" size="sm" aria-label="Save now" onClick={onClick}>
        Save
      </Button>,
    );
    const b = screen.getByRole('button', { name: 'Save now' });
    expect(b).toHaveAttribute('type', 'button');
    expect(b).toHaveAttribute('data-slot', 'button');
    fireEvent.click(b);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('a disabled button ignores clicks', async () => {
    const onClick = vi.fn();
    render(
      <Button disabled onClick={onClick}>
        Test
      </Button>,
    );
    await userEvent.click(screen.getByRole('button'));
    expect(onClick).not.toHaveBeenCalled();
  });

  it('asChild styles the child element instead of rendering a button', () => {
    render(
      <Button asChild variant="primary">
        <a href="/about">About</a>
      </Button>,
    );
    const link = screen.getByRole('link', { name: 'About' });
    expect(link).toHaveAttribute('data-slot', 'button');
    expect(link.className).toContain('bg-primary');
    expect(link).not.toHaveAttribute('type');
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('translated kit labels', () => {
  it('the tag close and back buttons take their labels from the current language', () => {
    localStorage.setItem('sorvel:lang', 'fr');
    render(
      <I18nProvider>
        <Tag>
          Slack
          <TagClose />
        </Tag>
        <HeaderBack />
      </I18nProvider>,
    );
    expect(screen.getByRole('button', { name: 'Retirer' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Retour' })).toBeInTheDocument();
    localStorage.clear();
  });

  it('they still render outside a language provider', () => {
    render(<HeaderBack asChild />);
    expect(screen.getByText('Back')).toHaveClass('sr-only');
  });
});

function Harness({ onCancel, onConfirm, initialPending = false }: { onCancel: () => void; onConfirm: () => void; initialPending?: boolean }) {
  const [pending, setPending] = useState(initialPending);
  return (
    <>
      <button onClick={() => setPending((p) => !p)}>flip</button>
      <ConfirmDialog
        open
        destructive
        pending={pending}
        title="Quit Sorvel?"
        body="Dictation in progress."
        confirmLabel="Quit"
        cancelLabel="Stay"
        onCancel={onCancel}
        onConfirm={onConfirm}
      />
    </>
  );
}

describe('ConfirmDialog', () => {
  it('is an alert dialog with cancel before confirm, and Escape cancels', async () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(<Harness onCancel={onCancel} onConfirm={onConfirm} />);
    const dialog = screen.getByRole('alertdialog');
    expect(dialog).toHaveAccessibleName('Quit Sorvel?');
    expect(dialog).toHaveAccessibleDescription('Dictation in progress.');
    const buttons = screen.getAllByRole('button').filter((b) => dialog.contains(b));
    expect(buttons.map((b) => b.textContent)).toEqual(['Stay', 'Quit']);
    expect(buttons[1]).toHaveAttribute('data-variant', 'danger');
    await userEvent.keyboard('{Escape}');
    expect(onCancel).toHaveBeenCalledTimes(1);
    await userEvent.click(buttons[1]);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it('while pending, both buttons are disabled and Escape or an outside press does nothing', async () => {
    const onCancel = vi.fn();
    render(<Harness onCancel={onCancel} onConfirm={() => {}} initialPending />);
    const dialog = screen.getByRole('alertdialog');
    for (const b of screen.getAllByRole('button').filter((x) => dialog.contains(x))) expect(b).toBeDisabled();
    await userEvent.keyboard('{Escape}');
    act(() => {
      document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    });
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
  });

  it('uses the primary look when not destructive', () => {
    render(
      <ConfirmDialog open title="t" body="b" confirmLabel="OK" cancelLabel="No" onCancel={() => {}} onConfirm={() => {}} />,
    );
    expect(screen.getByRole('button', { name: 'OK' })).toHaveAttribute('data-variant', 'primary');
  });
});

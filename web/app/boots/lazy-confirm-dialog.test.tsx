import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

describe('LazyConfirmDialog', () => {
  it('loads the dialog the first time it opens, then opens and closes like the plain one', async () => {
    let loads = 0;
    vi.resetModules();
    vi.doMock('@/ui/confirm-dialog', async (importOriginal) => {
      loads += 1;
      return importOriginal();
    });
    const { LazyConfirmDialog } = await import('./lazy-confirm-dialog');
    const props = { title: 'Quit?', body: 'A dictation runs.', confirmLabel: 'Quit', cancelLabel: 'Stay', onConfirm: () => {}, onCancel: () => {} };

    const view = render(<LazyConfirmDialog open={false} {...props} />);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(loads).toBe(0);
    expect(screen.queryByRole('alertdialog')).toBeNull();

    view.rerender(<LazyConfirmDialog open {...props} />);
    expect(await screen.findByRole('alertdialog')).toHaveTextContent('A dictation runs.');
    expect(loads).toBe(1);

    view.rerender(<LazyConfirmDialog open={false} {...props} />);
    await vi.waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    view.rerender(<LazyConfirmDialog open {...props} />);
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
  });
});

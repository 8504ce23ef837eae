// The confirmation dialog the app layer uses. It stands in for the UI kit's
// ConfirmDialog (same props) until the kit provides one.
import { AlertDialog } from 'radix-ui';
import type { ReactNode } from 'react';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  body: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  destructive?: boolean;
  pending?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ open, title, body, confirmLabel, cancelLabel, destructive = false, pending = false, onConfirm, onCancel }: ConfirmDialogProps) {
  return (
    <AlertDialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next && !pending) onCancel();
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Overlay data-slot="dialog-overlay" className="fixed inset-0 bg-black/55 backdrop-blur-[2px]" />
        <AlertDialog.Content
          data-slot="dialog-content"
          className="fixed left-1/2 top-1/2 w-[360px] max-w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 rounded-[10px] border-[3px] border-[var(--border-color)] bg-[var(--bg-surface)] text-[var(--text-primary)]"
          onEscapeKeyDown={(e) => {
            if (pending) e.preventDefault();
          }}
        >
          <div className="border-b-2 border-[var(--border-color)] px-4 py-3">
            <AlertDialog.Title className="m-0 text-[14px] font-bold">{title}</AlertDialog.Title>
          </div>
          <AlertDialog.Description className="m-0 px-4 py-3 text-[12px] text-[var(--text-secondary)]">{body}</AlertDialog.Description>
          <div className="flex justify-end gap-2 border-t-2 border-[var(--border-color)] bg-[var(--bg-canvas)] px-4 py-3">
            <AlertDialog.Cancel asChild>
              <button type="button" disabled={pending} onClick={onCancel}>
                {cancelLabel}
              </button>
            </AlertDialog.Cancel>
            <button type="button" data-variant={destructive ? 'danger' : 'primary'} disabled={pending} onClick={onConfirm}>
              {confirmLabel}
            </button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

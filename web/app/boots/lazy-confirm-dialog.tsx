// The boots' confirmation dialogs (quit, install) open rarely; their parts
// (the dialog primitive with its focus trap, scroll lock and aria-hidden
// helpers) load the first time one opens instead of with every window, and
// stay mounted after so the close animation still runs.
import { lazy, Suspense, useState } from 'react';
import type { ConfirmDialogProps } from '@/ui/confirm-dialog';

const ConfirmDialog = lazy(() => import('@/ui/confirm-dialog').then((m) => ({ default: m.ConfirmDialog })));

export function LazyConfirmDialog(props: ConfirmDialogProps) {
  const [shown, setShown] = useState(props.open);
  if (props.open && !shown) setShown(true);
  if (!shown) return null;
  return (
    <Suspense fallback={null}>
      <ConfirmDialog {...props} />
    </Suspense>
  );
}

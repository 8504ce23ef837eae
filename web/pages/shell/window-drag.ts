// Moving the window by its strip or an empty background: a primary-button
// press asks the host to start a move drag.
import type { MouseEvent } from 'react';
import { isDesktopShell } from '@/shell/core';
import { startDragging } from '@/shell/window';

/** Presses on a control inside the region (a link, a button, a field) do their own thing. */
function isOnControl(event: MouseEvent<HTMLElement>): boolean {
  const target = event.target as HTMLElement | null;
  return !!target?.closest?.('a,button,input,textarea,select,label,[role="button"],[data-no-drag]');
}

export function startWindowDrag(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.detail > 1 || isOnControl(event)) return;
  if (!isDesktopShell()) return;
  void startDragging().catch(() => {
    // The button was let go before the host saw the press: nothing to move.
  });
}

/** Props for an element that moves the window. */
export const dragRegionProps = { 'data-drag-region': '', onMouseDown: startWindowDrag } as const;

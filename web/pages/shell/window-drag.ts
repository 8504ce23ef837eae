// Moving the window by its strip or an empty background: a primary-button
// press asks the host to start a move drag.
import type { MouseEvent } from 'react';
import { invoke, isDesktopShell } from '@/shell/core';

export const START_DRAGGING = 'window|start_dragging';

/** Presses on a control inside the region (a link, a button, a field) do their own thing. */
function isOnControl(event: MouseEvent<HTMLElement>): boolean {
  const target = event.target as HTMLElement | null;
  return !!target?.closest?.('a,button,input,textarea,select,label,[role="button"],[data-no-drag]');
}

export function startWindowDrag(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.detail > 1 || isOnControl(event)) return;
  if (!isDesktopShell()) return;
  void invoke(START_DRAGGING).catch(() => {
    // An older host without the call leaves the title bar to move the window.
  });
}

/** Props for an element that moves the window. */
export const dragRegionProps = { 'data-drag-region': '', onMouseDown: startWindowDrag } as const;

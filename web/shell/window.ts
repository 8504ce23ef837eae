// Window facility: what our pages may do to the shell's windows (show, hide,
// focus, position, click-through) and the window events the host sends.
import { invoke, listen, type UnlistenFn } from './core';

/** Sent to a window when its close button is pressed while its page listens; the host then keeps it open. */
export const WINDOW_CLOSE_REQUESTED_EVENT = 'window://close-requested';
/** Sent to a window when it gains the keyboard focus. */
export const WINDOW_FOCUS_EVENT = 'window://focus';

export interface PhysicalPosition {
  x: number;
  y: number;
}

export function listWindows(): Promise<string[]> {
  return invoke<string[]>('window|get_all_windows');
}

export function showWindow(label: string): Promise<void> {
  return invoke('window|show', { label });
}

export function hideWindow(label: string): Promise<void> {
  return invoke('window|hide', { label });
}

export function focusWindow(label: string): Promise<void> {
  return invoke('window|set_focus', { label });
}

export function setWindowPosition(label: string, position: PhysicalPosition): Promise<void> {
  return invoke('window|set_position', { label, x: Math.round(position.x), y: Math.round(position.y) });
}

/** Lets mouse events fall through the window to whatever lies below it. */
export function setIgnoreCursorEvents(label: string, ignore: boolean): Promise<void> {
  return invoke('window|set_ignore_cursor_events', { label, ignore });
}

export interface WindowRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Where the window takes clicks while click-through is off: a rectangle in
 * the page's CSS pixels from the window's top-left corner; null for the whole
 * window. Clicks outside it reach the window beneath.
 */
export function setInteractiveRegion(label: string, region: WindowRegion | null): Promise<void> {
  return invoke('window|set_interactive_region', {
    label,
    region: region && { x: region.x, y: region.y, width: region.width, height: region.height },
  });
}

/**
 * Where the page draws, in CSS pixels from the window's top-left corner; null
 * for the whole window. Without a compositing manager the host cuts the
 * window to it, so its transparent rest is not drawn black.
 */
export function setVisibleRegion(label: string, region: WindowRegion | null): Promise<void> {
  return invoke('window|set_visible_region', {
    label,
    region: region && { x: region.x, y: region.y, width: region.width, height: region.height },
  });
}

/** Lets the window manager move this page's window with the pointer; only while the primary button is held. */
export function startDragging(): Promise<void> {
  return invoke('window|start_dragging');
}

/** The pointer in physical screen pixels. */
export function cursorPosition(): Promise<PhysicalPosition> {
  return invoke<PhysicalPosition>('window|cursor_position');
}

/**
 * Takes over the close button of this page's window: while subscribed, the
 * host keeps the window open and calls `handler` instead.
 */
export function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  return listen(WINDOW_CLOSE_REQUESTED_EVENT, () => handler());
}

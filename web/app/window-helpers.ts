// The main window, the process and the host's application events, as the
// feature boots and pages use them.
import { describeError, WindowError } from '@/app/errors';
import { invoke, listen, type UnlistenFn } from '@/shell/core';
import { openUrl as openWithOpener } from '@/shell/opener';
import { exit, restart } from '@/shell/process';
import { focusWindow, hideWindow, listWindows, onCloseRequested, showWindow, WINDOW_FOCUS_EVENT } from '@/shell/window';

export const MAIN_WINDOW_LABEL = 'main';
export const APP_NAVIGATE_EVENT = 'app:navigate';
export const APP_QUIT_REQUESTED_EVENT = 'app:quit-requested';
export const APP_CHECK_UPDATE_EVENT = 'app:check-update';

export interface AppNavigatePayload {
  route: string;
}

export interface MainWindow {
  label: typeof MAIN_WINDOW_LABEL;
}

async function step<T>(name: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    throw new WindowError(`${name} failed: ${describeError(error)}`, 'invoke_failed', { cause: error });
  }
}

export async function requireMainWindow(): Promise<MainWindow> {
  const labels = await step('window|get_all_windows', listWindows);
  if (!labels.includes(MAIN_WINDOW_LABEL)) {
    throw new WindowError(`main window (label="${MAIN_WINDOW_LABEL}") not found`, 'main_window_missing');
  }
  return { label: MAIN_WINDOW_LABEL };
}

/** Shows the main window and gives it the focus. Takes no options; an argument is ignored. */
export async function openMainWindow(_ignored?: unknown): Promise<void> {
  const { label } = await requireMainWindow();
  await step('window|show', () => showWindow(label));
  await step('window|set_focus', () => focusWindow(label));
}

export async function hideMainWindow(): Promise<void> {
  const { label } = await requireMainWindow();
  await step('window|hide', () => hideWindow(label));
}

/**
 * What closing the main window does: the host hides it into the tray, or
 * minimises it while no tray shows the program (it would be lost otherwise).
 */
export async function putMainWindowAway(): Promise<void> {
  await requireMainWindow();
  await step('window_hide_main', () => invoke('window_hide_main'));
}

/** Ends the program through the shell's orderly exit. Never returns. */
export async function quitApp(): Promise<never> {
  await step('process|exit', () => exit(0));
  // The host is leaving; nothing after this point should run.
  return new Promise<never>(() => {});
}

export function relaunch(): Promise<void> {
  return restart();
}

export async function setDockIconVisible(visible: boolean): Promise<void> {
  await step('window_set_dock_icon_visible', () => invoke('window_set_dock_icon_visible', { visible }));
}

/** Host navigation requests; only in-app routes (starting with "/") reach the handler. */
export function onAppNavigate(handler: (route: string) => void): Promise<UnlistenFn> {
  return listen<unknown>(APP_NAVIGATE_EVENT, (event) => {
    const route = (event.payload as Partial<AppNavigatePayload> | null)?.route;
    if (typeof route === 'string' && route.startsWith('/')) handler(route);
    else console.warn('[window] ignored app:navigate with route', route);
  });
}

export function onQuitRequested(handler: () => void): Promise<UnlistenFn> {
  return listen(APP_QUIT_REQUESTED_EVENT, () => handler());
}

export function onCheckUpdateRequested(handler: () => void): Promise<UnlistenFn> {
  return listen(APP_CHECK_UPDATE_EVENT, () => handler());
}

/** Every close request of the main window is cancelled, then `onClose` runs. */
export async function interceptMainWindowClose(onClose: () => void): Promise<UnlistenFn> {
  await requireMainWindow();
  return onCloseRequested(onClose);
}

/** Called each time the main window gains the focus (not when it loses it). */
export async function onMainWindowFocus(handler: () => void): Promise<UnlistenFn> {
  await requireMainWindow();
  return listen(WINDOW_FOCUS_EVENT, () => handler());
}

/** Opens a web, mail or phone link in the desktop's default handler. */
export function openUrl(url: string): Promise<void> {
  return openWithOpener(url);
}

// System-wide key combinations bound with press and release callbacks, and
// atomic replacement with rollback. The grammar is in shortcut-combo.ts, the
// registry of rebinders in shortcut-rebinders.ts.

import { describeError, InfraError } from '@/app/errors';
import { listen, type UnlistenFn, invoke } from '@/shell/core';
import * as globalShortcut from '@/shell/global-shortcut';
import { platform } from '@/shell/os';
import { isValidShortcutCombo, needsNativeListener } from './shortcut-combo';

export type ShortcutErrorCode =
  | 'invalid_combo'
  | 'already_registered_os'
  | 'register_failed'
  | 'rollback_failed'
  | 'native_unsupported'
  | 'native_permission_required';

export class ShortcutError extends InfraError {
  declare readonly code: ShortcutErrorCode;
  /** After a failed replacement: the old combination, bound again. */
  restoredHandle?: ShortcutHandle;
  constructor(message: string, code: ShortcutErrorCode, options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'ShortcutError';
  }
}

export function assertValidShortcutCombo(combo: string): void {
  if (!isValidShortcutCombo(combo)) throw new ShortcutError(`invalid shortcut combo '${combo}'`, 'invalid_combo');
}

/** `at`: when the host heard the key, wall-clock epoch milliseconds, when it says. */
export interface ShortcutHandlers {
  onPress: (at?: number) => void;
  onRelease?: (at?: number) => void;
}

export interface ShortcutHandle {
  readonly shortcut: string;
  /**
   * Drops the binding. When the combination is still held, its release is
   * delivered first: a holder waiting for it (the dictation) is not left
   * hanging. Idempotent.
   */
  unregister(): Promise<void>;
}

// Bindings this page holds, by combination, so replacing one releases it through its handle.
const live = new Map<string, ShortcutHandle>();

function callSafely(fn: ((at?: number) => void) | undefined, shortcut: string, at?: number): void {
  try {
    fn?.(at);
  } catch (error) {
    console.error(`[shortcuts] handler of ${shortcut} failed:`, error);
  }
}

function nativeUnsupported(): ShortcutError {
  return new ShortcutError('native shortcuts are unsupported on this platform', 'native_unsupported');
}

export interface BindOptions {
  /** A combination that may still be held when this one is pressed (Escape during Alt+D). */
  heldWith?: string;
}

async function bindShortcut(shortcut: string, handlers: ShortcutHandlers, options: BindOptions = {}): Promise<ShortcutHandle> {
  return needsNativeListener(shortcut) ? bindNative(shortcut, handlers) : bindFacility(shortcut, handlers, options);
}

interface HoldState {
  active: boolean;
  held: boolean;
}

function pressOrRelease(state: HoldState, pressed: boolean, shortcut: string, handlers: ShortcutHandlers, at?: number): void {
  state.held = pressed;
  callSafely(pressed ? handlers.onPress : handlers.onRelease, shortcut, at);
}

/** Dropping the handle mid-hold still sends the release, so a dictation never stays open. */
function liveHandle(shortcut: string, handlers: ShortcutHandlers, state: HoldState, detach: () => Promise<void>): ShortcutHandle {
  const handle: ShortcutHandle = {
    shortcut,
    async unregister() {
      if (!state.active) return;
      state.active = false;
      if (live.get(shortcut) === handle) live.delete(shortcut);
      if (state.held) pressOrRelease(state, false, shortcut, handlers);
      await detach();
    },
  };
  live.set(shortcut, handle);
  return handle;
}

async function bindFacility(shortcut: string, handlers: ShortcutHandlers, options: BindOptions): Promise<ShortcutHandle> {
  const state: HoldState = { active: true, held: false };
  // A held combination the host cannot parse (a native-only one) adds nothing.
  const heldWith = options.heldWith && !needsNativeListener(options.heldWith) ? options.heldWith : undefined;
  await globalShortcut.register(
    shortcut,
    (event) => {
      if (state.active) pressOrRelease(state, event.state === 'Pressed', shortcut, handlers, typeof event.at === 'number' ? event.at : undefined);
    },
    heldWith ? { heldWith } : {},
  );
  return liveHandle(shortcut, handlers, state, () => globalShortcut.unregister(shortcut));
}

interface NativeTrigger {
  state?: unknown;
}

// The hold listener exists on macOS only; elsewhere nothing is sent.
async function bindNative(shortcut: string, handlers: ShortcutHandlers): Promise<ShortcutHandle> {
  if (platform() !== 'macos') throw nativeUnsupported();
  const state: HoldState = { active: true, held: false };
  const unlisten: UnlistenFn = await listen<NativeTrigger>('hold_listener:trigger', (event) => {
    pressOrRelease(state, String(event.payload?.state).toLowerCase() === 'pressed', shortcut, handlers);
  });
  try {
    await invoke('hold_listener_arm', { combo: shortcut });
  } catch (error) {
    await unlisten();
    throw error;
  }
  return liveHandle(shortcut, handlers, state, async () => {
    await unlisten();
  });
}

/** Unbinds a combination: through our handle when we hold one, else by name. */
async function unbindShortcut(shortcut: string): Promise<void> {
  const handle = live.get(shortcut);
  if (handle) return handle.unregister();
  if (!needsNativeListener(shortcut)) await globalShortcut.unregister(shortcut);
}

function registerFailed(shortcut: string, error: unknown): ShortcutError {
  if (error instanceof ShortcutError) return error;
  return new ShortcutError(`failed to register '${shortcut}': ${describeError(error)}`, 'register_failed', { cause: error });
}

/** Binds `shortcut`, replacing a binding of the same combination this program made earlier. */
export async function registerShortcut(shortcut: string, handlers: ShortcutHandlers, options: BindOptions = {}): Promise<ShortcutHandle> {
  assertValidShortcutCombo(shortcut);
  try {
    if (!needsNativeListener(shortcut) && (await globalShortcut.isRegistered(shortcut))) await unbindShortcut(shortcut);
    return await bindShortcut(shortcut, handlers, options);
  } catch (error) {
    throw registerFailed(shortcut, error);
  }
}

/**
 * Moves a binding from `oldShortcut` to `newShortcut`. On failure the old
 * combination is bound again with the same handlers (the error's
 * `restoredHandle`), or the error says it could not be ("rollback_failed").
 */
export async function atomicReplaceShortcut(options: {
  oldShortcut: string;
  newShortcut: string;
  handlers: ShortcutHandlers;
}): Promise<ShortcutHandle> {
  const { oldShortcut, newShortcut, handlers } = options;
  assertValidShortcutCombo(newShortcut);
  await unbindShortcut(oldShortcut).catch(() => {});
  let first: unknown;
  try {
    if (!needsNativeListener(newShortcut) && (await globalShortcut.isRegistered(newShortcut))) {
      throw new ShortcutError(`'${newShortcut}' is already registered at the OS level`, 'already_registered_os');
    }
    return await bindShortcut(newShortcut, handlers);
  } catch (error) {
    first = error;
  }
  let restored: ShortcutHandle;
  try {
    restored = await bindShortcut(oldShortcut, handlers);
  } catch (second) {
    throw new ShortcutError(
      `failed to register new shortcut (${describeError(first)}) and restore '${oldShortcut}' (${describeError(second)})`,
      'rollback_failed',
      { cause: first },
    );
  }
  const error = registerFailed(newShortcut, first);
  error.restoredHandle = restored;
  throw error;
}

/** Whether this program holds the combination; never true for native combinations. */
export async function isShortcutRegistered(combo: string): Promise<boolean> {
  if (needsNativeListener(combo)) return false;
  return globalShortcut.isRegistered(combo);
}

/** False when another program has taken the combination now; native combinations are never taken by one. */
export async function isShortcutAvailable(combo: string): Promise<boolean> {
  if (needsNativeListener(combo)) return true;
  return globalShortcut.isAvailable(combo);
}

export interface NativeCaptureEvent {
  [key: string]: unknown;
}

/** Key capture for the shortcut dialog through the hold listener (macOS only). Resolves to its stop function. */
export async function startNativeCapture(onEvent: (event: NativeCaptureEvent) => void): Promise<() => Promise<void>> {
  if (platform() !== 'macos') throw nativeUnsupported();
  const unlisten = await listen<NativeCaptureEvent>('hold_listener:capture', (event) => onEvent(event.payload));
  try {
    await invoke('hold_listener_start_capture');
  } catch (error) {
    await unlisten();
    throw error;
  }
  return async () => {
    await unlisten();
    await invoke('hold_listener_stop_capture');
  };
}

/** Tests only: forget every binding this page holds. */
export function forgetBindingsForTests(): void {
  live.clear();
}

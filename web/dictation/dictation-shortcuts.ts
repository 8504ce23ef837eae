// The dictation's own keys: the user's combination (held while speaking,
// "Alt+D" when none can be had) and Escape, bound only while a dictation can
// be cancelled.
//
// The runtime calls, in order:
//   start:   await bindDictationShortcuts({ onPress, onRelease })
//            stopRetry = rebindWhenOnline([onOnlineEvent, onSessionAnswered(sessionStore)])
//   after every actor snapshot: void syncEscBinding(wanted, onEscape)
//   stop:    stopRetry(); await unbindDictationShortcuts()
// When the start fails because nothing could be bound, the user has already
// been told (a toast naming the combination); `getDictationShortcutFailure()`
// keeps the reason for the shortcuts page.

import { toast } from 'sonner';

import { describeError } from '@/app/errors';
import { rpcClient } from '@/app/backend/rpc-client';
import { fill, getCurrentCopy } from '@/i18n';
import { atomicReplaceShortcut, registerShortcut, ShortcutError, type ShortcutHandle, type ShortcutHandlers } from './shortcut-binding';
import { registerShortcutRebinder } from './shortcut-rebinders';

export const DEFAULT_DICTATION_SHORTCUT = 'Alt+D';
export const CANCEL_KEY = 'Escape';
export const DICTATION_ACTION = 'dictation';

export interface DictationShortcutBinding {
  action: string;
  currentCombo?: string | null;
}

export type LoadShortcutBindings = () => Promise<readonly DictationShortcutBinding[]>;

/** Why no dictation shortcut is bound: the combinations tried, in order, and the last failure. */
export interface DictationShortcutFailure {
  combos: string[];
  message: string;
}

export interface BindDictationOptions {
  /** The user's bindings; by default the backend's `shortcuts.list`. */
  loadBindings?: LoadShortcutBindings;
  /** Tells the user nothing could be bound; by default a toast in this window. */
  onUnavailable?: (failure: DictationShortcutFailure) => void;
}

const loadFromBackend: LoadShortcutBindings = () => rpcClient.shortcuts.list.query();

// ---------------------------------------------------------------- state

let dictationHandle: ShortcutHandle | null = null;
let currentCombo = DEFAULT_DICTATION_SHORTCUT;
let handlers: ShortcutHandlers | null = null;
let removeRebinder: (() => void) | null = null;
let loadBindings: LoadShortcutBindings = loadFromBackend;
let onUnavailable: (failure: DictationShortcutFailure) => void = showShortcutUnavailableToast;
/** The user's combination could not be read at start; "Alt+D" stands in for it. */
let userComboUnknown = false;
/** The user's saved combination, which could not be bound at start; "Alt+D" is bound in its place. */
let fallbackFrom: string | null = null;
let failure: DictationShortcutFailure | null = null;
const failureListeners = new Set<(failure: DictationShortcutFailure | null) => void>();
const bindingListeners = new Set<() => void>();
/** Rebinds and late retries change the binding one at a time. */
let bindingChain: Promise<unknown> = Promise.resolve();
/** Bumped by every bind and unbind, so a retry that outlived its binding undoes itself. */
let generation = 0;
/** Open suspensions; the combination is let go while any is open. */
let suspensions = 0;

let escHandle: ShortcutHandle | null = null;
let escWanted = false;
let escHandler: (() => void) | null = null;
let escChain: Promise<void> = Promise.resolve();

function serial<T>(step: () => Promise<T>): Promise<T> {
  const run = bindingChain.then(step, step);
  bindingChain = run.catch(() => {});
  return run;
}

function setFailure(next: DictationShortcutFailure | null): void {
  failure = next;
  for (const listener of [...failureListeners]) listener(next);
}

function announceBinding(): void {
  for (const listener of [...bindingListeners]) listener();
}

function unavailable(combos: string[], error: unknown): void {
  const next = { combos, message: describeError(error) };
  setFailure(next);
  try {
    onUnavailable(next);
  } catch (e) {
    console.error('[dictation] could not report the unbound shortcut:', e);
  }
}

// ---------------------------------------------------------------- reading

/** The combination bound for dictation (after a fallback, "Alt+D"), or null when none is. */
export function getDictationShortcut(): string | null {
  return dictationHandle ? currentCombo : null;
}

/** The saved combination that could not be bound, while "Alt+D" stands in for it; else null. */
export function getDictationShortcutFallback(): string | null {
  return dictationHandle ? fallbackFrom : null;
}

/** Why nothing is bound, until a binding succeeds again. */
export function getDictationShortcutFailure(): DictationShortcutFailure | null {
  return failure;
}

/** Hears every change of the combination bound, `getDictationShortcut` giving the new one. */
export function onDictationShortcutChange(listener: () => void): () => void {
  bindingListeners.add(listener);
  return () => void bindingListeners.delete(listener);
}

export function onDictationShortcutFailure(listener: (failure: DictationShortcutFailure | null) => void): () => void {
  failureListeners.add(listener);
  return () => void failureListeners.delete(listener);
}

/** The toast of the main window saying the dictation shortcut could not be registered. */
export function showShortcutUnavailableToast(failure: DictationShortcutFailure): void {
  const texts = getCurrentCopy().toasts.dictation;
  toast.error(fill(texts.shortcutUnavailable, 'list', failure.combos.join(', ')), { description: texts.shortcutUnavailableHint });
}

// ---------------------------------------------------------------- binding

async function loadUserCombo(): Promise<string | null> {
  const bindings = await loadBindings();
  const entry = bindings.find((b) => b.action === DICTATION_ACTION);
  return entry?.currentCombo ?? null;
}

// Escape cancels a dictation; as the dictation key its release would never reach the actor.
function registerDictationCombo(combo: string, hs: ShortcutHandlers): Promise<ShortcutHandle> {
  if (combo === CANCEL_KEY) return Promise.reject(new ShortcutError(`invalid shortcut combo '${combo}'`, 'invalid_combo'));
  return registerShortcut(combo, hs);
}

/**
 * Binds the user's dictation combination, or "Alt+D" when it cannot be read
 * or bound. Rejects (and tells the user) when not even "Alt+D" can be bound.
 * Resolves to the combination bound.
 */
export function bindDictationShortcuts(hs: ShortcutHandlers, options: BindDictationOptions = {}): Promise<string> {
  loadBindings = options.loadBindings ?? loadFromBackend;
  onUnavailable = options.onUnavailable ?? showShortcutUnavailableToast;
  generation += 1;
  // A combination saved while the start is under way (its list may already
  // have been read) is bound once the start is done, not lost to it.
  removeRebinder?.();
  const rebinder = (next: string) => serial(() => rebindDictation(next));
  removeRebinder = registerShortcutRebinder(DICTATION_ACTION, rebinder);
  const dropRebinder = removeRebinder;
  return serial(() => bindAtStart(hs)).catch((error: unknown) => {
    dropRebinder();
    if (removeRebinder === dropRebinder) removeRebinder = null;
    throw error;
  });
}

async function bindAtStart(hs: ShortcutHandlers): Promise<string> {
  let combo = DEFAULT_DICTATION_SHORTCUT;
  let fallback: string | null = null;
  userComboUnknown = false;
  try {
    combo = (await loadUserCombo()) ?? DEFAULT_DICTATION_SHORTCUT;
  } catch (error) {
    console.warn('[dictation] failed to load user shortcut, using default', describeError(error));
    userComboUnknown = true;
  }
  let handle: ShortcutHandle;
  try {
    handle = await registerDictationCombo(combo, hs);
    console.info(`[dictation] shortcut registered: ${combo}`);
  } catch (error) {
    if (combo === DEFAULT_DICTATION_SHORTCUT) {
      unavailable([combo], error);
      throw error;
    }
    console.warn(`[dictation] could not bind ${combo}, falling back to ${DEFAULT_DICTATION_SHORTCUT}`, describeError(error));
    try {
      handle = await registerShortcut(DEFAULT_DICTATION_SHORTCUT, hs);
    } catch (fallbackError) {
      unavailable([combo, DEFAULT_DICTATION_SHORTCUT], fallbackError);
      throw fallbackError;
    }
    console.info(`[dictation] shortcut registered (fallback): ${DEFAULT_DICTATION_SHORTCUT}`);
    fallback = combo;
    combo = DEFAULT_DICTATION_SHORTCUT;
  }
  dictationHandle = handle;
  currentCombo = combo;
  handlers = hs;
  fallbackFrom = fallback;
  setFailure(null);
  announceBinding();
  return combo;
}

async function rebindDictation(combo: string): Promise<ShortcutHandle> {
  const hs = handlers;
  if (!hs) throw new Error(`No rebinder registered for action '${DICTATION_ACTION}'`);
  if (combo === CANCEL_KEY) throw new ShortcutError(`invalid shortcut combo '${combo}'`, 'invalid_combo');
  const previous = currentCombo;
  try {
    const handle = await atomicReplaceShortcut({ oldShortcut: previous, newShortcut: combo, handlers: hs });
    dictationHandle = handle;
    currentCombo = combo;
    userComboUnknown = false;
    fallbackFrom = null;
    setFailure(null);
    announceBinding();
    console.info(`[dictation] shortcut rebinded: ${combo}`);
    return handle;
  } catch (error) {
    if (error instanceof ShortcutError && error.restoredHandle) {
      dictationHandle = error.restoredHandle;
    } else if (error instanceof ShortcutError && error.code === 'rollback_failed') {
      dictationHandle = null;
      unavailable([combo, previous], error);
    }
    announceBinding();
    throw error;
  }
}

/**
 * When the user's combination could not be read at start, reads it again and
 * binds it in place of "Alt+D". Does nothing once it is known. Resolves to the
 * combination bound afterwards (null when none is).
 */
export function retryUserShortcut(): Promise<string | null> {
  return serial(async () => {
    if (!userComboUnknown || !handlers || !dictationHandle) return getDictationShortcut();
    const mine = generation;
    let combo: string;
    try {
      combo = (await loadUserCombo()) ?? DEFAULT_DICTATION_SHORTCUT;
    } catch {
      return getDictationShortcut(); // still offline; the next trigger tries again
    }
    if (mine !== generation || !userComboUnknown) return getDictationShortcut();
    userComboUnknown = false;
    if (combo === currentCombo) return currentCombo;
    try {
      await rebindDictation(combo);
    } catch (error) {
      console.warn(`[dictation] could not bind ${combo}, falling back to ${DEFAULT_DICTATION_SHORTCUT}`, describeError(error));
    }
    return getDictationShortcut();
  });
}

export type RetryTrigger = (retry: () => void) => () => void;

/** The browser's "online" event. */
export const onOnlineEvent: RetryTrigger = (retry) => {
  if (typeof window === 'undefined') return () => {};
  window.addEventListener('online', retry);
  return () => window.removeEventListener('online', retry);
};

interface SessionReads {
  subscribe(listener: () => void): () => void;
  getSnapshot(): { isPending: boolean; error: unknown };
}

/** Every session read that the backend answered. */
export function onSessionAnswered(store: SessionReads): RetryTrigger {
  return (retry) =>
    store.subscribe(() => {
      const snapshot = store.getSnapshot();
      if (!snapshot.isPending && !snapshot.error) retry();
    });
}

/** Retries the user's combination on each trigger until it is bound; returns the stop function. */
export function rebindWhenOnline(triggers: readonly RetryTrigger[] = [onOnlineEvent]): () => void {
  const retry = () => void retryUserShortcut();
  const stops = triggers.map((trigger) => trigger(retry));
  return () => {
    for (const stop of stops) stop();
  };
}

// ---------------------------------------------------------------- suspension

/**
 * Lets the dictation combination go until the returned function is called,
 * so that pressing it reaches the page (the shortcut capture dialog) instead
 * of starting a dictation. The combination in force then is bound again;
 * when that fails the user is told as at start. Calling the function twice
 * does nothing more.
 */
export function suspendDictationShortcut(): () => Promise<void> {
  suspensions += 1;
  void serial(async () => {
    if (suspensions === 0 || !dictationHandle) return;
    const handle = dictationHandle;
    dictationHandle = null;
    try {
      await handle.unregister();
    } catch (error) {
      console.warn('[dictation] could not let the shortcut go', describeError(error));
    }
  });
  let done = false;
  return () => {
    if (done) return bindingChain.then(() => {});
    done = true;
    suspensions = Math.max(0, suspensions - 1);
    return serial(async () => {
      // A rebind during the suspension already holds its own handle.
      if (suspensions > 0 || dictationHandle || !handlers) return;
      try {
        dictationHandle = await registerDictationCombo(currentCombo, handlers);
        announceBinding();
      } catch (error) {
        unavailable([currentCombo], error);
      }
    });
  };
}

// ---------------------------------------------------------------- Escape

/**
 * Wants Escape bound (calling `onEscape`) or not. Wishes are reconciled one
 * after another and the last one wins; a press calls the handler stored at
 * the moment of the press. Resolves once this wish is reconciled.
 */
export function syncEscBinding(enabled: boolean, onEscape?: () => void): Promise<void> {
  escWanted = enabled;
  escHandler = enabled ? (onEscape ?? null) : null;
  escChain = escChain.then(reconcileEscape, reconcileEscape);
  return escChain;
}

async function reconcileEscape(): Promise<void> {
  if (!escWanted) {
    const handle = escHandle;
    escHandle = null;
    await handle?.unregister().catch(() => {});
    return;
  }
  if (escHandle) return;
  try {
    // The dictation key may still be held when Escape goes down: its modifiers count too.
    const heldWith = dictationHandle ? currentCombo : undefined;
    const handle = await registerShortcut(CANCEL_KEY, { onPress: () => escHandler?.() }, heldWith ? { heldWith } : {});
    if (escWanted) {
      escHandle = handle;
    } else {
      await handle.unregister().catch(() => {});
    }
  } catch (error) {
    if (escWanted) console.warn('[dictation] could not bind Escape', describeError(error));
  }
}

// ---------------------------------------------------------------- stop

/** Removes the rebinder, lets Escape go and unbinds the dictation combination. */
export async function unbindDictationShortcuts(): Promise<void> {
  generation += 1;
  removeRebinder?.();
  removeRebinder = null;
  await syncEscBinding(false);
  // A rebind already under way finishes first, so its handle is the one dropped.
  await serial(async () => {
    const handle = dictationHandle;
    dictationHandle = null;
    handlers = null;
    userComboUnknown = false;
    fallbackFrom = null;
    currentCombo = DEFAULT_DICTATION_SHORTCUT;
    suspensions = 0;
    announceBinding();
    try {
      await handle?.unregister();
    } catch (error) {
      console.warn('[dictation] unregister failed', describeError(error));
    }
  });
}

/** Tests only: back to the state of a fresh page. */
export async function resetDictationShortcutsForTests(): Promise<void> {
  await unbindDictationShortcuts();
  failure = null;
  failureListeners.clear();
  loadBindings = loadFromBackend;
  onUnavailable = showShortcutUnavailableToast;
}

// The registry through which the shortcuts page puts a new combination into
// force by action name: the live binding's rebinder, or, with none, the
// starter of a binding whose start failed.
import { forgetBindingsForTests, type ShortcutHandle } from './shortcut-binding';

export type ShortcutRebinder = (combo: string) => Promise<ShortcutHandle>;

const rebinders = new Map<string, ShortcutRebinder>();

/** Lets the shortcuts page rebind `action` live; the returned function removes this rebinder only. */
export function registerShortcutRebinder(action: string, rebinder: ShortcutRebinder): () => void {
  rebinders.set(action, rebinder);
  return () => {
    if (rebinders.get(action) === rebinder) rebinders.delete(action);
  };
}

export async function rebindShortcut(action: string, combo: string): Promise<ShortcutHandle> {
  const rebinder = rebinders.get(action);
  if (!rebinder) throw new Error(`No rebinder registered for action '${action}'`);
  return rebinder(combo);
}

/** Starts again a binding whose start failed (the dictation runtime, when its key was taken). */
export type ShortcutStarter = () => void;

const starters = new Map<string, ShortcutStarter>();

/** While `action` has no live binding to rebind; the returned function removes this starter only. */
export function registerShortcutStarter(action: string, starter: ShortcutStarter): () => void {
  starters.set(action, starter);
  return () => {
    if (starters.get(action) === starter) starters.delete(action);
  };
}

/**
 * Puts a combination the backend now holds into force: the live binding is
 * rebound (and the failure is the caller's to undo); with no live binding the
 * stored combination is the one the next start binds, and a start that
 * failed is tried again now. Resolves to which of the two happened.
 */
export async function applyStoredShortcut(action: string, combo: string): Promise<'rebound' | 'at_start'> {
  if (rebinders.has(action)) {
    await rebindShortcut(action, combo);
    return 'rebound';
  }
  const starter = starters.get(action);
  if (starter) {
    try {
      starter();
    } catch (error) {
      console.error(`[shortcuts] restarting ${action} failed:`, error);
    }
  }
  return 'at_start';
}

/** Tests only: forget every binding, rebinder and starter of this page. */
export function resetShortcutBindingsForTests(): void {
  forgetBindingsForTests();
  rebinders.clear();
  starters.clear();
}

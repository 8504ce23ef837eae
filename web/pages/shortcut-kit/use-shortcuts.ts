// The user's shortcut bindings: the backend's list, shown for this platform,
// and changes that are stored first, then bound, and stored back as they were
// when the binding fails.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo, useSyncExternalStore } from 'react';

import { rpcClient, useRpc, type ShortcutBinding } from '@/app/backend';
import { describeError } from '@/app/errors';
import {
  DICTATION_ACTION,
  getDictationShortcut,
  onDictationShortcutChange,
} from '@/dictation/dictation-shortcuts';
import { ShortcutError } from '@/dictation/shortcut-binding';
import { needsNativeListener } from '@/dictation/shortcut-combo';
import { applyStoredShortcut } from '@/dictation/shortcut-rebinders';
import { getCurrentCopy } from '@/i18n';
import { DEFAULT_DICTATION_COMBO } from './shortcut-capture';
import { SHORTCUTS_COPY } from '@/i18n/copy/shortcuts';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ shortcuts: SHORTCUTS_COPY });

export interface ShortcutEntry {
  action: string;
  /** As shown and bound here. */
  currentCombo: string;
  defaultCombo: string;
  source: string;
  /** As the backend holds it, which another platform may have set (Fn, modifiers only). */
  storedCombo: string;
}

/** What the dictation runtime has bound: the combination, null when none is. */
export interface BoundDictationShortcut {
  combo: string | null;
}

/** Combinations only a native key listener can see fall back to the default here. */
export function adjustForPlatform(binding: ShortcutBinding): ShortcutEntry {
  const defaultCombo = needsNativeListener(binding.defaultCombo) ? DEFAULT_DICTATION_COMBO : binding.defaultCombo;
  const currentCombo = needsNativeListener(binding.currentCombo) ? defaultCombo : binding.currentCombo;
  return { action: binding.action, currentCombo, defaultCombo, source: binding.source, storedCombo: binding.currentCombo };
}

/** The dictation entry shows what is bound, which after a fallback at start is not the saved one. */
export function withBound(entry: ShortcutEntry, bound: BoundDictationShortcut): ShortcutEntry {
  if (entry.action !== DICTATION_ACTION || bound.combo === null || bound.combo === entry.currentCombo) return entry;
  return { ...entry, currentCombo: bound.combo };
}

/** The dictation runtime's binding, as it changes. */
export function useBoundDictationShortcut(): BoundDictationShortcut {
  const combo = useSyncExternalStore(onDictationShortcutChange, getDictationShortcut, getDictationShortcut);
  return useMemo(() => ({ combo }), [combo]);
}

export interface ShortcutChange {
  action: string;
  combo: string;
  /** What the backend held before, written back unchanged when binding fails. */
  previousCombo: string;
}

export interface ShortcutPorts {
  store: (input: { action: string; combo: string }) => Promise<ShortcutBinding>;
  rebind: (action: string, combo: string) => Promise<unknown>;
}

const windowPorts: ShortcutPorts = {
  store: (input) => rpcClient.shortcuts.update.mutate(input) as Promise<ShortcutBinding>,
  // With the dictation not running (its key was taken at start), the stored
  // combination is what its next start binds: saving must not dead-end.
  rebind: applyStoredShortcut,
};

// The user is told in the page's words; the binding's own (a grab refused, a
// start that failed under the save) is for the console.
function bindFailure(error: unknown): Error {
  const texts = getCurrentCopy().shortcuts.editor;
  console.warn('[shortcuts] binding failed:', describeError(error));
  // That code means this program holds the combination already (the check asks our own registrations).
  if (error instanceof ShortcutError && error.code === 'already_registered_os') return new Error(texts.alreadyUsedBySorvel, { cause: error });
  return new Error(texts.bindFailed, { cause: error });
}

/** Stores the combination, binds it, and on a failed binding stores the previous one back. */
export async function applyShortcutChange(change: ShortcutChange, ports: ShortcutPorts = windowPorts): Promise<ShortcutBinding> {
  const stored = await ports.store({ action: change.action, combo: change.combo });
  try {
    await ports.rebind(change.action, change.combo);
  } catch (error) {
    const failure = bindFailure(error);
    try {
      await ports.store({ action: change.action, combo: change.previousCombo });
    } catch (rollbackError) {
      console.warn('[shortcuts] rollback failed — DB may be out of sync with OS', rollbackError);
      // The account now names a combination that is not bound; the next start would quietly fall back.
      throw new Error(`${failure.message} ${getCurrentCopy().shortcuts.editor.rollbackFailed}`, { cause: error });
    }
    throw failure;
  }
  return stored;
}

export function useShortcuts(ports: ShortcutPorts = windowPorts) {
  const trpc = useRpc();
  const client = useQueryClient();
  const list = useQuery(trpc.shortcuts.list.queryOptions());
  const listKey = trpc.shortcuts.list.queryKey();
  const onSettled = () => client.invalidateQueries({ queryKey: listKey });
  // Keyed as the store they start with: they wait for the network as backend calls do.
  const mutationKey = trpc.shortcuts.update.mutationKey();
  const updateMutation = useMutation({ mutationKey, mutationFn: (change: ShortcutChange) => applyShortcutChange(change, ports), onSettled });
  const resetMutation = useMutation({
    mutationKey,
    mutationFn: (input: { action: string; previousCombo: string; defaultCombo: string }) =>
      applyShortcutChange({ action: input.action, combo: input.defaultCombo, previousCombo: input.previousCombo }, ports),
    onSettled,
  });
  const bound = useBoundDictationShortcut();
  const shortcuts = useMemo(() => (list.data ?? []).map((b) => withBound(adjustForPlatform(b), bound)), [list.data, bound]);
  const update = useCallback((change: ShortcutChange) => updateMutation.mutateAsync(change), [updateMutation]);
  const reset = useCallback(
    (input: { action: string; previousCombo: string; defaultCombo: string }) => resetMutation.mutateAsync(input),
    [resetMutation],
  );
  return {
    shortcuts,
    isLoading: list.isLoading,
    error: list.error ?? null,
    update,
    reset,
    isUpdating: updateMutation.isPending || resetMutation.isPending,
  };
}

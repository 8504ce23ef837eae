// What a page says beside the dictation key when the saved combination is
// not the one that works: another program held it at start and "Alt+D"
// stands in for it, or nothing at all could be bound.
import { useSyncExternalStore } from 'react';

import {
  getDictationShortcut,
  getDictationShortcutFailure,
  getDictationShortcutFallback,
  onDictationShortcutChange,
  onDictationShortcutFailure,
} from '@/dictation/dictation-shortcuts';
import { fill, useI18n } from '@/i18n';
import { cn } from '@/ui/cn';
import { getShortcutLabel } from '../keyboard/shortcut-labels';
import { SHORTCUTS_COPY } from '@/i18n/copy/shortcuts';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ shortcuts: SHORTCUTS_COPY });

export type DictationBindingProblem = { kind: 'taken'; saved: string; bound: string } | { kind: 'unbound'; combos: string[] } | null;

/** Why the dictation key is not the saved one, as the binding last recorded it. */
export function useDictationBindingProblem(): DictationBindingProblem {
  const bound = useSyncExternalStore(onDictationShortcutChange, getDictationShortcut, getDictationShortcut);
  const fallbackFrom = useSyncExternalStore(onDictationShortcutChange, getDictationShortcutFallback, getDictationShortcutFallback);
  const failure = useSyncExternalStore(onDictationShortcutFailure, getDictationShortcutFailure, getDictationShortcutFailure);
  if (bound !== null) return fallbackFrom !== null ? { kind: 'taken', saved: fallbackFrom, bound } : null;
  return failure ? { kind: 'unbound', combos: failure.combos } : null;
}

/**
 * `named`: where the page shows no key caps beside the note, it names the
 * combination that works instead of pointing at it.
 */
export function DictationBindingNote({ className, named = false }: { className?: string; named?: boolean }) {
  const { t } = useI18n();
  const problem = useDictationBindingProblem();
  if (!problem) return null;
  if (problem.kind === 'taken') {
    const editor = t.shortcuts.editor;
    return (
      <span data-slot="saved-taken" className={cn('block text-sm text-muted-foreground', className)}>
        {editor.savedTakenPrefix}
        {getShortcutLabel(problem.saved)}
        {named ? editor.savedTakenInsteadPrefix + getShortcutLabel(problem.bound) + editor.savedTakenInsteadSuffix : editor.savedTakenSuffix}
      </span>
    );
  }
  const texts = t.toasts.dictation;
  return (
    <span data-slot="shortcut-unbound" role="alert" className={cn('block text-sm text-danger', className)}>
      {fill(texts.shortcutUnavailable, 'list', problem.combos.map((combo) => getShortcutLabel(combo)).join(', '))} {texts.shortcutUnavailableHint}
    </span>
  );
}

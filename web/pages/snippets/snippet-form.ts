// The snippet editor's form and its checks, apart from the page so they can
// be read (and tested) on their own.
import type { Snippet } from '@/app/backend';
import { expandTriggers } from '@/dictation/text-transforms';

export type { Snippet };
export type SnippetScope = Snippet['scope'];

export interface SnippetForm {
  triggerPhrase: string;
  expansion: string;
  caseSensitive: boolean;
  scope: SnippetScope;
}

export const EMPTY: SnippetForm = Object.freeze({ triggerPhrase: '', expansion: '', caseSensitive: false, scope: Object.freeze({ type: 'global' }) }) as SnippetForm;

export const TRIGGER_MIN = 2;
export const TRIGGER_MAX = 100;
export const EXPANSION_MAX = 10_000;

export function formFromSnippet(snippet: Snippet): SnippetForm {
  const scope: SnippetScope = snippet.scope.type === 'profiles' ? { type: 'profiles', profileIds: [...snippet.scope.profileIds] } : { type: 'global' };
  return { triggerPhrase: snippet.triggerPhrase, expansion: snippet.expansion, caseSensitive: snippet.caseSensitive, scope };
}

export function sameForm(a: SnippetForm, b: SnippetForm): boolean {
  if (a.triggerPhrase !== b.triggerPhrase || a.expansion !== b.expansion || a.caseSensitive !== b.caseSensitive) return false;
  if (a.scope.type !== b.scope.type) return false;
  if (a.scope.type === 'global' || b.scope.type === 'global') return true;
  return a.scope.profileIds.length === b.scope.profileIds.length && a.scope.profileIds.every((id, i) => id === (b.scope as { profileIds: string[] }).profileIds[i]);
}

export function formToInput(form: SnippetForm, id?: string) {
  return {
    ...(id ? { id } : {}),
    triggerPhrase: form.triggerPhrase.trim(),
    expansion: form.expansion,
    caseSensitive: form.caseSensitive,
    scope: form.scope,
  };
}

/** At most 10,000 UTF-16 units, never ending in half of a surrogate pair. */
export function cutExpansion(text: string): string {
  if (text.length <= EXPANSION_MAX) return text;
  let end = EXPANSION_MAX;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

const WORD_CHAR = /^[\p{L}\p{N}\p{M}_]$/u;

export type LocalProblem = 'triggerTooShort' | 'triggerTooLong' | 'triggerEdges' | 'expansionRequired' | 'profilesRequired' | 'staleProfiles';

/**
 * The checks that need no backend, first failure first. A trigger must begin
 * and end with a word character: the dictation matches triggers on word
 * boundaries, so "#sig" or "c++" after a blank would never be replaced.
 * `knownProfileIds` is null while the profiles are not known.
 */
export function localProblem(form: SnippetForm, knownProfileIds: ReadonlySet<string> | null): LocalProblem | null {
  const trigger = form.triggerPhrase.trim();
  const chars = Array.from(trigger);
  if (chars.length < TRIGGER_MIN) return 'triggerTooShort';
  if (trigger.length > TRIGGER_MAX) return 'triggerTooLong';
  if (!WORD_CHAR.test(chars[0]!) || !WORD_CHAR.test(chars[chars.length - 1]!)) return 'triggerEdges';
  if (form.expansion.trim() === '') return 'expansionRequired';
  if (form.scope.type === 'profiles') {
    if (form.scope.profileIds.length === 0) return 'profilesRequired';
    if (knownProfileIds && form.scope.profileIds.some((id) => !knownProfileIds.has(id))) return 'staleProfiles';
  }
  return null;
}

export function canPreview(form: SnippetForm): boolean {
  return Array.from(form.triggerPhrase.trim()).length >= TRIGGER_MIN && form.expansion.trim() !== '';
}

/** A text cut around one highlighted stretch; the parts are shown as text, never as markup. */
export interface Highlighted {
  before: string;
  mark: string;
  after: string;
}

function highlight(text: string, needle: string): Highlighted {
  const at = needle ? text.toLowerCase().indexOf(needle.toLowerCase()) : -1;
  // Lower-casing can change lengths (İ); then nothing is highlighted rather than the wrong stretch.
  if (at < 0 || text.toLowerCase().length !== text.length) return { before: text, mark: '', after: '' };
  return { before: text.slice(0, at), mark: text.slice(at, at + needle.length), after: text.slice(at + needle.length) };
}

export interface Preview {
  spoken: Highlighted;
  inserted: Highlighted;
  matched: boolean;
}

export function buildPreview(form: SnippetForm, sample: { prefix: string; suffix: string; fallback: string }): Preview {
  const trigger = form.triggerPhrase.trim();
  const text = sample.prefix + (trigger || sample.fallback) + sample.suffix;
  const { result, expansions } = expandTriggers(text, [
    { id: 'preview', triggerPhrase: trigger, expansion: form.expansion, caseSensitive: form.caseSensitive },
  ]);
  const matched = expansions.length > 0;
  return {
    spoken: highlight(text, trigger),
    inserted: matched ? highlight(result, form.expansion) : { before: result, mark: '', after: '' },
    matched,
  };
}

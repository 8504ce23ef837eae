// The dictionary editor's form: the term and its variants, and the rules by
// which typed text becomes a variant.
import type { DictionaryEntry } from '@/app/backend';

export type { DictionaryEntry };

export interface DictionaryForm {
  term: string;
  variants: string[];
}

export const EMPTY: DictionaryForm = Object.freeze({ term: '', variants: Object.freeze([]) as unknown as string[] });
export const DEFAULT_MAX = 10;
export const TERM_MAX = 100;
export const VARIANT_MAX = 100;

export function formFromEntry(entry: DictionaryEntry): DictionaryForm {
  return { term: entry.term, variants: [...entry.variants] };
}

export function sameForm(a: DictionaryForm, b: DictionaryForm): boolean {
  return a.term === b.term && a.variants.length === b.variants.length && a.variants.every((v, i) => v === b.variants[i]);
}

export function formToInput(form: DictionaryForm, id?: string) {
  return { ...(id ? { id } : {}), term: form.term.trim(), variants: [...form.variants] };
}

/** Appends a variant unless it is empty, already there (case ignored) or over the cap. */
export function addVariant(variants: readonly string[], text: string, max = DEFAULT_MAX): string[] {
  const value = text.trim();
  if (!value || variants.length >= max) return [...variants];
  const lower = value.toLowerCase();
  if (variants.some((v) => v.toLowerCase() === lower)) return [...variants];
  return [...variants, value];
}

/** What the input holds, as a variant: trimmed, one trailing comma dropped. */
export function flushVariant(variants: readonly string[], input: string, max = DEFAULT_MAX): string[] {
  let text = input.trim();
  if (text.endsWith(',')) text = text.slice(0, -1);
  return addVariant(variants, text, max);
}

export type TermProblem = 'required' | 'tooLong';

export function termProblem(form: DictionaryForm): TermProblem | null {
  const term = form.term.trim();
  if (!term) return 'required';
  if (term.length > TERM_MAX) return 'tooLong';
  return null;
}

/** The first other entry spelled the same, case ignored. */
export function findConflict(entries: readonly DictionaryEntry[], term: string, ownId: string | undefined): DictionaryEntry | null {
  const wanted = term.trim().toLowerCase();
  return entries.find((e) => e.term.toLowerCase() === wanted && e.id !== ownId) ?? null;
}

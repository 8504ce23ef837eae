// Dictionary and snippet rewrites of a finished transcript. Pure functions.
//
// A pattern matches literally, bounded by word boundaries. Word characters are
// Unicode letters, digits, combining marks and "_": with ASCII-only word
// characters a variant ending in "é" could never match in French text, and
// "seau" would match inside "réseau".
//
// Text and patterns are compared in one Unicode form (NFC): a term typed as
// "e" and a combining accent must match the service's composed "é".

import type { DictionaryEntry, Snippet } from './ports';

export interface Replacement {
  from: string;
  to: string;
  /** UTF-16 offset in the text as it stood when this pattern ran. */
  index: number;
}

export interface Expansion {
  snippetId: string;
  triggerPhrase: string;
  expansion: string;
  /** UTF-16 offset in the text as it stood when this snippet ran. */
  index: number;
}

const WORD_CHAR = /^[\p{L}\p{N}\p{M}_]$/u;
const WORD_CLASS = '[\\p{L}\\p{N}\\p{M}_]';
const SPECIAL = /[.*+?^${}()|[\]\\]/g;

function isWordChar(ch: string | undefined): boolean {
  return ch !== undefined && WORD_CHAR.test(ch);
}

/**
 * The word-boundary rule, with Unicode word characters: a pattern starting
 * with a word character needs a non-word character (or the start) before it;
 * one starting with a non-word character needs a word character before it.
 * Likewise at the end.
 */
export function boundedLiteral(pattern: string, caseSensitive: boolean): RegExp {
  const chars = Array.from(pattern);
  const escaped = pattern.replace(SPECIAL, '\\$&');
  const before = isWordChar(chars[0]) ? `(?<!${WORD_CLASS})` : `(?<=${WORD_CLASS})`;
  const after = isWordChar(chars[chars.length - 1]) ? `(?!${WORD_CLASS})` : `(?=${WORD_CLASS})`;
  return new RegExp(before + escaped + after, caseSensitive ? 'gu' : 'giu');
}

function replaceAll(
  text: string,
  pattern: RegExp,
  replacement: string,
  onMatch: (matched: string, index: number) => void,
): string {
  // A replacer function keeps "$&" and "$1" in user text literal.
  return text.replace(pattern, (matched: string, ...rest: unknown[]) => {
    const index = rest.find((value) => typeof value === 'number') as number;
    onMatch(matched, index);
    return replacement;
  });
}

export function applyDictionary(
  transcript: string,
  entries: readonly DictionaryEntry[],
): { result: string; replacements: Replacement[] } {
  const replacements: Replacement[] = [];
  let result = transcript.normalize('NFC');
  for (const entry of entries) {
    // Written composed too, so a later entry's variant finds it.
    const term = entry.term.normalize('NFC');
    for (const variant of entry.variants ?? []) {
      if (variant === '' || typeof variant !== 'string') continue;
      result = replaceAll(result, boundedLiteral(variant.normalize('NFC'), false), term, (from, index) =>
        replacements.push({ from, to: term, index }),
      );
    }
  }
  return { result, replacements };
}

export function expandTriggers(
  transcript: string,
  snippets: readonly Snippet[],
): { result: string; expansions: Expansion[] } {
  const expansions: Expansion[] = [];
  let result = transcript.normalize('NFC');
  for (const snippet of snippets) {
    const trigger = (snippet.triggerPhrase ?? '').trim().normalize('NFC');
    if (trigger === '') continue;
    result = replaceAll(result, boundedLiteral(trigger, snippet.caseSensitive === true), snippet.expansion, (_m, index) =>
      expansions.push({ snippetId: snippet.id, triggerPhrase: trigger, expansion: snippet.expansion, index }),
    );
  }
  return { result, expansions };
}

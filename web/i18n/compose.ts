// Helpers by which callers compose texts from the copy pieces.

/** Replaces the first `{name}` placeholder with the value. */
export function fill(text: string, name: 'count' | 'list', value: string | number): string {
  const token = `{${name}}`;
  const at = text.indexOf(token);
  return at < 0 ? text : text.slice(0, at) + String(value) + text.slice(at + token.length);
}

/** "1 term", "0 terms", "3 terms": the singular only for exactly one. */
export function countNoun(count: number, singular: string, plural: string): string {
  return `${count} ${count === 1 ? singular : plural}`;
}

/** Prefix, value and suffix with no blanks added: the pieces carry their own. */
export function affix(prefix: string, value: string | number, suffix = ''): string {
  return prefix + String(value) + suffix;
}

/**
 * The platform variant of a text: `<key>Windows` off macOS when it exists.
 * Linux takes the Windows wording ("system tray", "PC").
 */
export function platformText<T extends Record<string, unknown>>(group: T, key: keyof T & string, isMac: boolean): string {
  const win = group[`${key}Windows` as keyof T];
  if (!isMac && typeof win === 'string') return win;
  const base = group[key];
  return typeof base === 'string' ? base : '';
}

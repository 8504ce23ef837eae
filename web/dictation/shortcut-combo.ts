// The grammar of a key combination, shared by the shortcuts page and the
// dictation: tokens joined by "+", at most one key, and a key alone only
// where it is one no typing uses.

const MODIFIERS: ReadonlySet<string> = new Set(['Fn', 'Cmd', 'CmdOrCtrl', 'Ctrl', 'Alt', 'Shift', 'Super', 'Meta']);
// The host reads these names as one key each: naming it twice is refused there.
const MODIFIER_KEY: Readonly<Record<string, string>> = { Cmd: 'Super', Meta: 'Super', CmdOrCtrl: 'Ctrl' };

const FUNCTION_KEYS = Array.from({ length: 12 }, (_, i) => `F${i + 1}`);
const KEYS: ReadonlySet<string> = new Set([
  ...'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789',
  'Up',
  'Down',
  'Left',
  'Right',
  'Return',
  'Escape',
  'Tab',
  'Backspace',
  'Delete',
  'Space',
  ...FUNCTION_KEYS,
]);
const VALID_ALONE: ReadonlySet<string> = new Set(['Escape', ...FUNCTION_KEYS]);

/** Tokens joined by "+", compared exactly: "Alt+D", "CmdOrCtrl+Shift+Space", "F9", "Ctrl+Alt". */
export function isValidShortcutCombo(combo: string): boolean {
  const tokens = combo.split('+');
  if (tokens.some((t) => t === '') || new Set(tokens.map((t) => MODIFIER_KEY[t] ?? t)).size !== tokens.length) return false;
  const keys = tokens.filter((t) => !MODIFIERS.has(t));
  if (keys.length > 1 || keys.some((k) => !KEYS.has(k))) return false;
  if (keys.length < tokens.length) return true;
  return tokens.length === 1 && VALID_ALONE.has(tokens[0]!);
}

/** Fn, or modifiers alone: only a native key listener can see these. */
export function needsNativeListener(combo: string): boolean {
  const tokens = combo.split('+');
  return tokens.includes('Fn') || tokens.every((t) => MODIFIERS.has(t));
}

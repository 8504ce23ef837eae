// What the capture dialog makes of a key press: the combination it stands for,
// and whether that combination may become the dictation key.
import { isValidShortcutCombo } from '@/dictation/shortcut-combo';

export const DEFAULT_DICTATION_COMBO = 'Alt+D';

/** Common system shortcuts (copy, paste, save, quit…): never taken as the dictation key. */
export const DANGEROUS_COMBOS: ReadonlySet<string> = new Set([
  'CmdOrCtrl+C',
  'CmdOrCtrl+V',
  'CmdOrCtrl+X',
  'CmdOrCtrl+Z',
  'CmdOrCtrl+Y',
  'CmdOrCtrl+A',
  'CmdOrCtrl+S',
  'CmdOrCtrl+N',
  'CmdOrCtrl+T',
  'CmdOrCtrl+W',
  'CmdOrCtrl+R',
  'CmdOrCtrl+F',
  'CmdOrCtrl+P',
  'CmdOrCtrl+Q',
  'CmdOrCtrl+Shift+Z',
]);

/** Key values of a modifier pressed on its own. */
export const MODIFIER_KEYS: ReadonlySet<string> = new Set(['Fn', 'Meta', 'Control', 'Alt', 'Shift', 'OS', 'Super', 'Hyper', 'AltGraph']);

export const SPECIAL_KEYS: Readonly<Record<string, string>> = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Enter: 'Return',
  Escape: 'Escape',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Delete: 'Delete',
  ' ': 'Space',
  ...Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`F${i + 1}`, `F${i + 1}`])),
};

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat?: boolean;
}

const ASCII_KEY = /^[A-Z0-9]$/;
const PHYSICAL = /^(?:Key([A-Z])|Digit([0-9]))$/;

/**
 * The combination token of a key. Letters and digits come from the layout
 * when it gives A-Z or 0-9; otherwise (AZERTY digits, Cyrillic, Greek) from
 * the physical key, so every layout can record Ctrl+1 or Alt+D. Null for a
 * key no combination can hold (Home, media keys).
 */
export function normalizeKey(key: string, code: string): string | null {
  if (key === ' ' || key === 'Spacebar') return 'Space';
  const physical = PHYSICAL.exec(code);
  const fromCode = physical ? (physical[1] ?? physical[2])! : null;
  if ([...key].length === 1) {
    const upper = key.toUpperCase();
    if (ASCII_KEY.test(upper)) return upper;
    return fromCode ?? upper;
  }
  if (fromCode) return fromCode;
  return SPECIAL_KEYS[key] ?? null;
}

export type KeyAction =
  /** Left to the dialog: Escape closes it, Enter presses the focused button, Tab moves the focus. */
  | { type: 'pass' }
  /** Swallowed, changes nothing (a held key repeating, a key no combination can hold). */
  | { type: 'ignore' }
  /** A modifier went down on its own; only its release tells whether it stayed alone. */
  | { type: 'modifier' }
  | { type: 'combo'; combo: string };

const PASS_ALONE: ReadonlySet<string> = new Set(['Escape', 'Enter', 'Tab', ' ']);

export function interpretKeyDown(e: KeyPress): KeyAction {
  const noModifier = !e.ctrlKey && !e.altKey && !e.metaKey;
  if (noModifier && !e.shiftKey && PASS_ALONE.has(e.key)) return { type: 'pass' };
  // Shift+Tab walks the focus back.
  if (noModifier && e.shiftKey && e.key === 'Tab') return { type: 'pass' };
  if (e.repeat) return { type: 'ignore' };
  if (MODIFIER_KEYS.has(e.key)) return { type: 'modifier' };
  const key = normalizeKey(e.key, e.code);
  if (!key) return { type: 'ignore' };
  const modifiers = [e.ctrlKey && 'CmdOrCtrl', e.altKey && 'Alt', e.shiftKey && 'Shift'].filter(Boolean);
  return { type: 'combo', combo: [...modifiers, key].join('+') };
}

export type CaptureStatus =
  | 'idle'
  | 'checking'
  | 'ok'
  | 'dangerous'
  | 'invalid'
  | 'os_intercepted'
  | 'taken_external'
  | 'native_unsupported';

/** What a combination is without asking anyone: refused outright, or to be checked for availability. */
export function classifyCombo(combo: string): 'invalid' | 'dangerous' | 'check' {
  if (!isValidShortcutCombo(combo)) return 'invalid';
  if (DANGEROUS_COMBOS.has(combo)) return 'dangerous';
  return 'check';
}

export type CaptureTone = 'muted' | 'accent' | 'danger' | 'warning';

export function statusTone(status: CaptureStatus): CaptureTone {
  switch (status) {
    case 'ok':
      return 'accent';
    case 'dangerous':
    case 'invalid':
    case 'os_intercepted':
    case 'native_unsupported':
      return 'danger';
    case 'taken_external':
      return 'warning';
    default:
      return 'muted';
  }
}

export interface CapturedCombo {
  combo: string;
  display: string;
  source: 'webview';
  phase: 'release';
  durationMs: 0;
}

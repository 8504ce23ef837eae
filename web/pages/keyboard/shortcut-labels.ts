// How a combination is shown: one label per token, for the platform we run on.
// Linux takes the Windows labels (Ctrl, Win), as its keyboards are printed.
import { isMacPlatform } from '@/app/desktop-platform';

const PC_LABELS: Readonly<Record<string, string>> = {
  CmdOrCtrl: 'Ctrl',
  Cmd: 'Ctrl',
  Ctrl: 'Ctrl',
  Meta: 'Win',
  Super: 'Win',
  Alt: 'Alt',
  Shift: 'Shift',
  Fn: '🌐',
  Up: '↑',
  Down: '↓',
  Left: '←',
  Right: '→',
  Enter: '↵',
  Return: '⏎',
  Escape: 'Esc',
  Backspace: '⌫',
  Delete: '⌦',
  Space: 'Space',
};

const MAC_LABELS: Readonly<Record<string, string>> = {
  ...PC_LABELS,
  CmdOrCtrl: '⌘',
  Cmd: '⌘',
  Ctrl: '⌃',
  Meta: '⌘',
  Super: '⌘',
  Alt: '⌥',
  Shift: '⇧',
  Fn: 'fn',
};

// Labels are drawn before start-up has read the platform (tests, the gallery):
// an unknown platform is a PC.
function onMac(): boolean {
  try {
    return isMacPlatform();
  } catch {
    return false;
  }
}

export function getShortcutTokens(combo: string, mac: boolean = onMac()): string[] {
  if (!combo) return [];
  const labels = mac ? MAC_LABELS : PC_LABELS;
  return combo.split('+').map((token) => labels[token] ?? token);
}

export function getShortcutLabel(combo: string, mac: boolean = onMac()): string {
  return getShortcutTokens(combo, mac).join('+');
}

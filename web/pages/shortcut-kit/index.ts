// The shortcut pieces more than one page uses (the shortcuts page, onboarding's hotkey step).
export { KeyCombo, type KeyComboProps } from './key-combo';
export { HotkeyTranscript, type HotkeyTranscriptProps } from './hotkey-transcript';
export { HotkeyChecklist, type HotkeyChecklistFlags, type HotkeyChecklistProps } from './hotkey-checklist';
export { useCmdKey } from '../keyboard/use-cmd-key';
export { getShortcutLabel, getShortcutTokens } from '../keyboard/shortcut-labels';

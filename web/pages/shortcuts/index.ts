// The shortcut pieces other pages use (onboarding's hotkey step, the list pages' Ctrl+N).
export { KeyCombo, type KeyComboProps } from './key-combo';
export { HotkeyTranscript, type HotkeyTranscriptProps } from './hotkey-transcript';
export { HotkeyChecklist, type HotkeyChecklistFlags, type HotkeyChecklistProps } from './hotkey-checklist';
export { useCmdKey } from '../keyboard/use-cmd-key';
export { getShortcutLabel, getShortcutTokens } from '../keyboard/shortcut-labels';

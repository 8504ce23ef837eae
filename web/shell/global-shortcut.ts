// Global-shortcut facility: system-wide key combinations with press and release.
import { createChannel, invoke } from './core';

export interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: 'Pressed' | 'Released';
  /** When the host heard the key: wall-clock epoch milliseconds. */
  at?: number;
}

export interface RegisterOptions {
  /** A combination that may still be held at the press: its modifiers count too. */
  heldWith?: string;
}

/** Registers the combinations; `handler` gets every press and release until unregistered. */
export async function register(
  shortcuts: string | string[],
  handler: (event: ShortcutEvent) => void,
  options: RegisterOptions = {},
): Promise<void> {
  const channel = createChannel<ShortcutEvent>(handler);
  const list = Array.isArray(shortcuts) ? shortcuts : [shortcuts];
  await invoke('global-shortcut|register', {
    shortcuts: list,
    handler: channel,
    ...(options.heldWith ? { heldWith: options.heldWith } : {}),
  });
}

export function unregister(shortcuts: string | string[]): Promise<void> {
  return invoke('global-shortcut|unregister', { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts] });
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return invoke<boolean>('global-shortcut|is_registered', { shortcut });
}

/** False when another program holds the combination now (the host tries it and lets it go). */
export function isAvailable(shortcut: string): Promise<boolean> {
  return invoke<boolean>('global-shortcut|is_available', { shortcut });
}

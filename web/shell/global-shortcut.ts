// Global-shortcut facility: system-wide key combinations with press and release.
import { createChannel, invoke } from './core';

export interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: 'Pressed' | 'Released';
}

/** Registers the combinations; `handler` gets every press and release until unregistered. */
export async function register(shortcuts: string | string[], handler: (event: ShortcutEvent) => void): Promise<void> {
  const channel = createChannel<ShortcutEvent>(handler);
  await invoke('global-shortcut|register', { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts], handler: channel });
}

export function unregister(shortcuts: string | string[]): Promise<void> {
  return invoke('global-shortcut|unregister', { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts] });
}

export function unregisterAll(): Promise<void> {
  return invoke('global-shortcut|unregister_all');
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return invoke<boolean>('global-shortcut|is_registered', { shortcut });
}

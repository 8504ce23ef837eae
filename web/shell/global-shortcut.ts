// Global-shortcut facility: system-wide key combinations with press and release.
import { createChannel, invoke, type ShellChannel } from './core';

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
  try {
    await invoke('global-shortcut|register', {
      shortcuts: list,
      handler: channel,
      ...(options.heldWith ? { heldWith: options.heldWith } : {}),
    });
  } catch (error) {
    channel.close();
    throw error;
  }
  const replaced = list.map((shortcut) => bound.get(shortcut)).filter((old) => old !== undefined && old !== channel);
  for (const shortcut of list) bound.set(shortcut, channel);
  closeUnused(replaced);
}

// The channel each registered combination delivers on. A registration per
// dictation (Escape) makes a channel each time: the page lets one go once no
// combination it serves is left.
const bound = new Map<string, ShellChannel<ShortcutEvent>>();

function closeUnused(channels: Iterable<ShellChannel<ShortcutEvent> | undefined>): void {
  const inUse = new Set(bound.values());
  for (const channel of new Set(channels)) if (channel && !inUse.has(channel)) channel.close();
}

function letGo(shortcuts: readonly string[]): void {
  const dropped = shortcuts.map((shortcut) => bound.get(shortcut));
  for (const shortcut of shortcuts) bound.delete(shortcut);
  closeUnused(dropped);
}

export async function unregister(shortcuts: string | string[]): Promise<void> {
  const list = Array.isArray(shortcuts) ? shortcuts : [shortcuts];
  await invoke('global-shortcut|unregister', { shortcuts: list });
  letGo(list);
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return invoke<boolean>('global-shortcut|is_registered', { shortcut });
}

/** False when another program has taken the combination now (the host tries it and lets it go). */
export function isAvailable(shortcut: string): Promise<boolean> {
  return invoke<boolean>('global-shortcut|is_available', { shortcut });
}

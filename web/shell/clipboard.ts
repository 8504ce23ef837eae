// Clipboard facility (plain text).
import { invoke } from './core';

export function writeText(text: string): Promise<void> {
  return invoke('clipboard|write_text', { text });
}

/** What became of a tracked write: read by someone, read by no one in time, or another owner came first. */
export type ClipboardTaken = 'served' | 'not_served' | 'replaced';

/** Puts `text` on the clipboard so that `waitServed` can tell whether the focused window's program read it; resolves to the write's id. */
export function writeTracked(text: string): Promise<number> {
  return invoke<number>('clipboard|write_tracked', { text });
}

/** Waits, at most `timeoutMs`, until the text of write `id` was read. */
export function waitServed(id: number, timeoutMs: number): Promise<ClipboardTaken> {
  return invoke<ClipboardTaken>('clipboard|wait_served', { id, timeoutMs });
}

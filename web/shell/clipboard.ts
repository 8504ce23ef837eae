// Clipboard facility (plain text).
import { invoke } from './core';

export function writeText(text: string): Promise<void> {
  return invoke('clipboard|write_text', { text });
}

export async function readText(): Promise<string> {
  return (await invoke<string | null>('clipboard|read_text')) ?? '';
}

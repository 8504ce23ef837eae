// Opener facility: hands a URL to the desktop's default handler.
import { invoke } from './core';

/** The only schemes we ever hand to the desktop; anything else could launch a local program. */
export const OPENER_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'] as const;

export function isOpenableUrl(url: string): boolean {
  try {
    return (OPENER_SCHEMES as readonly string[]).includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

export async function openUrl(url: string): Promise<void> {
  if (!isOpenableUrl(url)) throw new Error(`url not allowed: ${url}`);
  await invoke('opener|open_url', { url });
}

// Deep-link facility: "sorvel://" links the desktop hands to the program.
import { invoke, listen, type UnlistenFn } from './core';

/** Emitted with a list of link texts when a later launch passes a link. */
export const DEEP_LINK_NEW_URL_EVENT = 'deep-link://new-url';

/** The links this process was started with, if any. */
export async function getCurrent(): Promise<string[] | null> {
  const links = await invoke<string[] | null>('deep-link|get_current');
  return Array.isArray(links) ? links : null;
}

export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<unknown>(DEEP_LINK_NEW_URL_EVENT, (event) => {
    const urls = Array.isArray(event.payload) ? event.payload.filter((u): u is string => typeof u === 'string') : [];
    handler(urls);
  });
}

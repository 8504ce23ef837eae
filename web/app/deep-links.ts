// "sorvel://host/path" links handed to the program by the desktop.
import { isDesktopShell } from '@/shell/core';
import { getCurrent, onOpenUrl } from '@/shell/deep-link';

function dispatch(text: string, handler: (url: URL) => void): void {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return; // not a link: dropped without a word
  }
  try {
    handler(url);
  } catch (error) {
    console.error('[deep-link] handler failed:', error);
  }
}

/**
 * Calls `handler` for the links the program was started with, then for each
 * link a later launch hands over. Never rejects: without the facility it
 * resolves to a no-op.
 */
export async function onDeepLink(handler: (url: URL) => void): Promise<() => void> {
  const noop = () => {};
  if (!isDesktopShell()) {
    console.info('[deep-link] not running in the desktop shell, handler disabled');
    return noop;
  }
  try {
    const current = await getCurrent();
    for (const text of current ?? []) dispatch(text, handler);
    const off = await onOpenUrl((urls) => {
      for (const text of urls) dispatch(text, handler);
    });
    return () => {
      void off().catch(() => {});
    };
  } catch (error) {
    console.warn('[deep-link] plugin unavailable, handler disabled:', error);
    return noop;
  }
}

/** The in-app route a link opens, or null for links we do not handle. */
export function apiKeysRouteFor(url: URL): string | null {
  return url.protocol === 'sorvel:' && url.host === 'settings' && url.pathname.startsWith('/api-keys') ? '/api-keys' : null;
}

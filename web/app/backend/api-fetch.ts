// Every request to the backend goes through here. Inside the shell the host
// performs it with its own cookie store; in a plain browser tab the page's
// fetch does. No status is turned into an error here.
import { isDesktopShell } from '@/shell/core';
import { shellFetch } from '@/shell/http';

export function apiFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const options: RequestInit = { ...(init ?? {}), credentials: 'include' };
  return isDesktopShell() ? shellFetch(input, options) : globalThis.fetch(input, options);
}

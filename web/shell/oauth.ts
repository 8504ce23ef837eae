// Loopback OAuth facility: a one-shot HTTP server on 127.0.0.1 that receives
// the browser's redirect. Each request URL it receives arrives as "oauth://url".
import { invoke, listen, type UnlistenFn } from './core';

export const OAUTH_URL_EVENT = 'oauth://url';

/** Starts the server on a free port of 127.0.0.1; resolves with the port. */
export function startOAuthServer(options: { response?: string } = {}): Promise<number> {
  return invoke<number>('oauth|start', options.response ? { response: options.response } : {});
}

export function cancelOAuthServer(port: number): Promise<void> {
  return invoke('oauth|cancel', { port });
}

export function onOAuthUrl(handler: (url: string) => void): Promise<UnlistenFn> {
  return listen<string>(OAUTH_URL_EVENT, (event) => handler(event.payload));
}

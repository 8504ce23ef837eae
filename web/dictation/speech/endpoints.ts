// The speech endpoints carry keys, so a release build only talks to them over
// TLS; development builds may also use plain loopback for the stand-ins.
import { shellIpc } from '@/shell/core';

function isDevBuild(): boolean {
  try {
    return shellIpc().meta.devBuild === true;
  } catch {
    return import.meta.env?.DEV === true;
  }
}

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** The URL, or an Error naming why it is refused. */
export function checkServiceUrl(url: string, secureScheme: 'wss:' | 'https:', devBuild = isDevBuild()): URL {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error(`invalid service address: ${url}`);
  }
  if (parsed.protocol === secureScheme) return parsed;
  const plain = secureScheme === 'wss:' ? 'ws:' : 'http:';
  if (devBuild && parsed.protocol === plain && LOOPBACK.has(parsed.hostname)) return parsed;
  throw new Error(`refusing insecure service address ${parsed.origin}: ${secureScheme.slice(0, -1)} is required`);
}

// For web tests: the host's HTTP facility played in Node over the page's real
// fetch, with a cookie jar of its own, the API base's scope and the Origin of
// our pages, so page code runs against a stand-in exactly as it would through
// the shell.
import type { FakeShell } from '@/shell/fake';
import { base64ToBytes, bytesToBase64 } from '@/shell/http';

interface Pending {
  head: Promise<Response>;
  controller: AbortController;
  reader?: ReadableStreamDefaultReader<Uint8Array>;
}

export interface HostHttp {
  /** Cookie name → value, as the host holds them. */
  cookies: Map<string, string>;
  /** Requests the host made, in order. */
  requests: { method: string; url: string }[];
  open(): number;
}

/** The Origin the host sends on every request: that of our own pages. */
export const APP_ORIGIN = 'sorvel-app://localhost';

export function installHostHttp(shell: FakeShell, apiBase: string): HostHttp {
  const base = new URL(apiBase);
  const cookies = new Map<string, string>();
  const requests: HostHttp['requests'] = [];
  const pending = new Map<number, Pending>();
  let nextRid = 1;

  shell.handle('http|fetch', (args) => {
    const url = new URL(String(args.url));
    if (url.origin !== base.origin || url.username || url.password) {
      throw `url not allowed on the configured scope: ${String(args.url)}`;
    }
    const headers = new Headers(args.headers as [string, string][]);
    headers.delete('cookie');
    for (const name of [...headers.keys()]) {
      if (name === 'origin' || name === 'referer' || name.startsWith('sec-') || name.startsWith('proxy-')) headers.delete(name);
    }
    headers.set('origin', APP_ORIGIN);
    if (cookies.size) headers.set('cookie', [...cookies].map(([k, v]) => `${k}=${v}`).join('; '));
    const controller = new AbortController();
    const method = String(args.method ?? 'GET');
    requests.push({ method, url: url.toString() });
    const body = typeof args.body === "string" ? (base64ToBytes(args.body) as Uint8Array<ArrayBuffer>) : undefined;
    const head = fetch(url, { method, headers, body, signal: controller.signal, redirect: 'follow' }).then((res) => {
      for (const line of res.headers.getSetCookie()) {
        const [pair, ...attrs] = line.split(';');
        const eq = pair.indexOf('=');
        const name = pair.slice(0, eq).trim();
        const value = pair.slice(eq + 1).trim();
        const expired = attrs.some((a) => /^\s*max-age\s*=\s*0\s*$/i.test(a));
        if (expired || value === '') cookies.delete(name);
        else cookies.set(name, value);
      }
      return res;
    });
    head.catch(() => {});
    const rid = nextRid++;
    pending.set(rid, { head, controller });
    return rid;
  });

  shell.handle('http|fetch_send', async (args) => {
    const entry = pending.get(Number(args.rid));
    if (!entry) throw 'request not found';
    let res: Response;
    try {
      res = await entry.head;
    } catch (error) {
      pending.delete(Number(args.rid));
      throw entry.controller.signal.aborted ? 'request cancelled' : `error sending request: ${String(error)}`;
    }
    const headers: [string, string][] = [];
    res.headers.forEach((value, name) => {
      if (name !== 'set-cookie') headers.push([name, value]);
    });
    entry.reader = res.body?.getReader();
    return { rid: Number(args.rid), status: res.status, statusText: res.statusText, url: res.url, headers };
  });

  shell.handle('http|fetch_read_body', async (args) => {
    const rid = Number(args.rid);
    const entry = pending.get(rid);
    if (!entry) throw 'request not found';
    if (!entry.reader) {
      pending.delete(rid);
      return { data: '', done: true };
    }
    const { value, done } = await entry.reader.read();
    if (done) pending.delete(rid);
    return { data: value ? bytesToBase64(value) : '', done };
  });

  const cancel = (args: Record<string, unknown>) => {
    const rid = Number(args.rid);
    const entry = pending.get(rid);
    pending.delete(rid);
    entry?.controller.abort();
    return null;
  };
  shell.handle('http|fetch_cancel', cancel);
  shell.handle('http|fetch_cancel_body', cancel);
  shell.handle('http|clear_cookies', () => {
    cookies.clear();
    return null;
  });

  return { cookies, requests, open: () => pending.size };
}

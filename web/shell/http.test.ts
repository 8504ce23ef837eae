// @vitest-environment node
// The page side of the HTTP facility over a scripted host.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { deferred, installFakeShell, uninstallFakeShell, type FakeShell } from './fake';
import { base64ToBytes, bytesToBase64, shellFetch } from './http';

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => uninstallFakeShell());

function scriptHost(head: { status: number; statusText?: string; headers?: [string, string][] }, chunks: string[] = []) {
  shell.handle('http|fetch', () => 7);
  shell.handle('http|fetch_send', () => ({ rid: 7, url: 'https://api.sorvel.app/x', statusText: '', headers: [], ...head }));
  let i = 0;
  shell.handle('http|fetch_read_body', () => {
    const data = chunks[i] ?? '';
    i += 1;
    return { data: data ? bytesToBase64(new TextEncoder().encode(data)) : '', done: i >= chunks.length };
  });
  shell.handle('http|fetch_cancel', () => null);
  shell.handle('http|fetch_cancel_body', () => null);
}

describe('shellFetch', () => {
  it('sends method, header pairs and the body bytes, and streams the answer back', async () => {
    scriptHost({ status: 200, headers: [['content-type', 'application/json']] }, ['{"a":', '1}']);
    const bytes = new Uint8Array([0, 255, 10, 13, 128]);
    const res = await shellFetch('https://api.sorvel.app/trpc/x?batch=1', {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'X-Id': '42' },
      body: bytes,
    });
    const [sent] = shell.callsOf('http|fetch');
    expect(sent.method).toBe('POST');
    expect(sent.url).toBe('https://api.sorvel.app/trpc/x?batch=1');
    expect(sent.headers).toEqual(expect.arrayContaining([['content-type', 'application/octet-stream'], ['x-id', '42']]));
    expect(Array.from(base64ToBytes(sent.body as string))).toEqual(Array.from(bytes));
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('application/json');
    expect(res.url).toBe('https://api.sorvel.app/x');
    expect(await res.json()).toEqual({ a: 1 });
  });

  it.each([204, 205, 304])('builds a %i answer with a null body and releases it', async (status) => {
    scriptHost({ status });
    const res = await shellFetch('https://api.sorvel.app/x');
    expect(res.status).toBe(status);
    expect(res.body).toBeNull();
    expect(shell.callsOf('http|fetch_cancel_body')).toEqual([{ rid: 7 }]);
  });

  it('never turns an HTTP error status into a rejection', async () => {
    scriptHost({ status: 401 }, ['{"message":"no"}']);
    const res = await shellFetch('https://api.sorvel.app/x');
    expect(res.ok).toBe(false);
    expect(await res.json()).toEqual({ message: 'no' });
  });

  it('rejects with the host text as a TypeError', async () => {
    shell.fail('http|fetch', 'url not allowed on the configured scope: https://evil.test/');
    const failure = await shellFetch('https://evil.test/').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TypeError);
    expect((failure as Error).message).toBe('url not allowed on the configured scope: https://evil.test/');
  });

  it('an abort while waiting for the head rejects at once and cancels the request', async () => {
    scriptHost({ status: 200 });
    const held = deferred<unknown>();
    shell.handle('http|fetch_send', () => held.promise);
    const controller = new AbortController();
    const pending = shellFetch('https://api.sorvel.app/slow', { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.callsOf('http|fetch_cancel')).toEqual([{ rid: 7 }]);
  });

  it('an already aborted signal sends nothing', async () => {
    scriptHost({ status: 200 });
    const controller = new AbortController();
    controller.abort();
    await expect(shellFetch('https://api.sorvel.app/x', { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.callsOf('http|fetch')).toEqual([]);
  });
});

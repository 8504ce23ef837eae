// @vitest-environment node
// apiFetch: credentials always included, the caller's options left alone,
// the host inside the shell and the page's own fetch outside it.
import { afterEach, describe, expect, it, vi } from 'vitest';

import { installFakeShell, uninstallFakeShell } from '@/shell/fake';
import { apiFetch } from './api-fetch';

afterEach(() => {
  uninstallFakeShell();
  vi.unstubAllGlobals();
});

describe('apiFetch', () => {
  it('outside the shell uses the page fetch with credentials and a copy of the options', async () => {
    const fetch = vi.fn(async () => new Response('{}', { status: 401 }));
    vi.stubGlobal('fetch', fetch);
    const init: RequestInit = { method: 'POST', body: '{}', credentials: 'omit' };
    const res = await apiFetch('https://api.sorvel.app/api/auth/sign-out', init);
    expect(res.status).toBe(401);
    expect(fetch).toHaveBeenCalledWith('https://api.sorvel.app/api/auth/sign-out', { method: 'POST', body: '{}', credentials: 'include' });
    expect(init.credentials).toBe('omit');
  });

  it('inside the shell goes through the host, never the page fetch', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const shell = installFakeShell();
    shell.handle('http|fetch', () => 1);
    shell.handle('http|fetch_send', () => ({ rid: 1, status: 204, statusText: 'No Content', url: 'https://api.sorvel.app/x', headers: [] }));
    shell.handle('http|fetch_cancel_body', () => null);
    const res = await apiFetch('https://api.sorvel.app/x');
    expect(res.status).toBe(204);
    expect(fetch).not.toHaveBeenCalled();
    expect(shell.callsOf('http|fetch')).toHaveLength(1);
  });
});

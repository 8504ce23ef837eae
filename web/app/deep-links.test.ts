import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiKeysRouteFor, onDeepLink } from './deep-links';
import { flush, installFakeShell, uninstallFakeShell } from '@/shell/fake';

afterEach(() => {
  uninstallFakeShell();
  vi.restoreAllMocks();
});

describe('onDeepLink', () => {
  it('dispatches the launch links, then each handed-over link; drops texts that are not URLs', async () => {
    const shell = installFakeShell({ currentLinks: ['sorvel://settings/api-keys', 'not a url'] });
    const seen: string[] = [];
    const off = await onDeepLink((url) => seen.push(url.href));
    await shell.hostEmit('deep-link://new-url', ['sorvel://settings/account', '::']);
    expect(seen).toEqual(['sorvel://settings/api-keys', 'sorvel://settings/account']);
    off();
    await flush();
    expect(shell.listenerCount('deep-link://new-url')).toBe(0);
  });

  it.each([
    ['get_current', (s: ReturnType<typeof installFakeShell>) => s.fail('deep-link|get_current', 'no facility')],
    ['subscribe', (s: ReturnType<typeof installFakeShell>) => s.failListen('deep-link://new-url', 'no bus')],
  ])('a failing %s logs and resolves to a no-op, never rejects', async (_name, inject) => {
    const shell = installFakeShell();
    inject(shell);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const off = await onDeepLink(() => {});
    expect(off).toBeTypeOf('function');
    expect(warn).toHaveBeenCalledWith('[deep-link] plugin unavailable, handler disabled:', expect.anything());
  });

  it('outside the shell logs an info line and resolves to a no-op', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const handler = vi.fn();
    const off = await onDeepLink(handler);
    off();
    expect(info).toHaveBeenCalledOnce();
    expect(handler).not.toHaveBeenCalled();
  });

  it('a throwing handler does not make it reject', async () => {
    installFakeShell({ currentLinks: ['sorvel://settings/api-keys'] });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(
      onDeepLink(() => {
        throw new Error('x');
      }),
    ).resolves.toBeTypeOf('function');
  });
});

describe('apiKeysRouteFor', () => {
  it.each([
    ['sorvel://settings/api-keys', '/api-keys'],
    ['sorvel://settings/api-keys/anthropic', '/api-keys'],
    ['sorvel://settings/account', null],
    ['sorvel://other/api-keys', null],
    ['https://settings/api-keys', null],
  ])('%s → %s', (link, route) => {
    expect(apiKeysRouteFor(new URL(link))).toBe(route);
  });
});

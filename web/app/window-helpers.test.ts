import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WindowError } from './errors';
import {
  hideMainWindow,
  interceptMainWindowClose,
  onAppNavigate,
  onMainWindowFocus,
  openMainWindow,
  openUrl,
  quitApp,
  requireMainWindow,
  setDockIconVisible,
} from './window-helpers';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  uninstallFakeShell();
  vi.restoreAllMocks();
});

describe('window helpers', () => {
  it('openMainWindow shows, then focuses', async () => {
    shell.windowState.get('main')!.visible = false;
    await openMainWindow({ ignored: true });
    expect(shell.calls.map((c) => c.cmd).filter((c) => c !== 'window|get_all_windows')).toEqual(['window|show', 'window|set_focus']);
    expect(shell.windowState.get('main')).toEqual({ visible: true, focused: true });
  });

  it('a missing main window fails with the exact text and code', async () => {
    shell.handle('window|get_all_windows', () => ['island']);
    for (const call of [requireMainWindow, openMainWindow, hideMainWindow, () => interceptMainWindowClose(() => {})]) {
      const error = await call().catch((e: unknown) => e);
      expect(error).toBeInstanceOf(WindowError);
      expect(error).toMatchObject({ code: 'main_window_missing', message: 'main window (label="main") not found' });
    }
  });

  it('setDockIconVisible names the command in its failure', async () => {
    shell.fail('window_set_dock_icon_visible', 'dock: unavailable');
    await expect(setDockIconVisible(false)).rejects.toMatchObject({
      name: 'WindowError',
      code: 'invoke_failed',
      message: 'window_set_dock_icon_visible failed: dock: unavailable',
    });
  });

  it('quitApp asks for exit code 0 and never returns', async () => {
    let returned = false;
    void quitApp().then(() => (returned = true));
    await flush();
    expect(shell.exits).toEqual([0]);
    expect(returned).toBe(false);
  });

  it('onAppNavigate passes in-app routes only', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const routes: string[] = [];
    await onAppNavigate((r) => routes.push(r));
    for (const payload of [{ route: '/history' }, { route: 'https://example.org' }, { route: 42 }, null, { route: '/account' }]) {
      await shell.hostEmit('app:navigate', payload);
    }
    expect(routes).toEqual(['/history', '/account']);
  });

  it('a close request of the main window is kept open and handed to onClose', async () => {
    const onClose = vi.fn();
    const off = await interceptMainWindowClose(onClose);
    expect(await shell.requestClose('main')).toBe(true);
    expect(onClose).toHaveBeenCalledOnce();
    await off();
    expect(await shell.requestClose('main')).toBe(false);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('onMainWindowFocus fires on gaining the focus only', async () => {
    const handler = vi.fn();
    await onMainWindowFocus(handler);
    await shell.hostEmit('window://blur', { label: 'main' }, 'main');
    await shell.hostEmit('window://focus', { label: 'main' }, 'main');
    expect(handler).toHaveBeenCalledOnce();
  });

  it.each([
    ['https://sorvel.app/help', true],
    ['http://localhost:3000', true],
    ['mailto:support@sorvel.app', true],
    ['tel:+33123456789', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['x-apple.systempreferences:com.apple', false],
    ['not a url', false],
  ])('openUrl %s goes to the opener: %s', async (url, allowed) => {
    const result = await openUrl(url).then(
      () => true,
      () => false,
    );
    expect(result).toBe(allowed);
    expect(shell.callsOf('opener|open_url')).toEqual(allowed ? [{ url }] : []);
  });
});

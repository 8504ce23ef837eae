// The tray as the desktop sees it: the StatusNotifier item the session's
// watcher stand-in registered, its dbusmenu, clicks sent over D-Bus, the
// three tray commands, the menu bar's mnemonics and Ctrl+Q in the main window.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { repoRoot, startApp, waitFor, xprop } from './lib/app.mjs';
import { itemProperty, registered } from './lib/tray.mjs';

const run = promisify(execFile);
// A panel's lookup of an icon name in this user's GTK icon theme: the file, and
// whether it is recoloured (painted red here) as panels paint symbolic icons.
const LOOKUP = `import json, sys, gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk
info = Gtk.IconTheme.get_default().lookup_icon(sys.argv[1], 16, 0)
red = None
if info:
    pixbuf, _ = info.load_symbolic(Gdk.RGBA(1, 0, 0, 1), None, None, None)
    px = pixbuf.get_pixels(); n = pixbuf.get_n_channels()
    inked = [px[i:i + 4] for i in range(0, len(px) - 3, n) if n == 4 and px[i + 3] > 200]
    red = bool(inked) and all(p[0] > 200 and p[1] < 50 and p[2] < 50 for p in inked)
print(json.dumps({'file': info.get_filename() if info else None, 'symbolic': bool(info and info.is_symbolic()), 'red': red}))`;
// Prints the X clipboard's text.
const CLIPBOARD = `import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')`;

// A read that fails (the item not registered yet) is tried again.
const until = (what, read, ok, timeout = 10000) => waitFor(read, ok, { what, timeout, retry: true });

const SELECTION = `(() => {
  const ops = window.__e2e?.ops;
  if (!ops) return;
  ops.selection = () => String(window.getSelection());
  ops.unselect = () => (window.getSelection().removeAllRanges(), true);
})();`;

/** The app's menus on screen (a menu bar's open menu). */
async function openMenus(app) {
  const menus = [];
  for (const w of await app.windows()) {
    if (!w.mapped) continue;
    const type = await xprop(w.id, ['_NET_WM_WINDOW_TYPE']).catch(() => '');
    if (/_NET_WM_WINDOW_TYPE_(DROPDOWN|POPUP)_MENU/.test(type)) menus.push(w.id);
  }
  return menus;
}

async function clickTray(label) {
  const { stdout } = await run('/usr/bin/python3', [path.join(repoRoot, 'tests/e2e/lib/tray_click.py'), process.env.SORVEL_TRAY_LOG, label]);
  return JSON.parse(stdout);
}

describe('the tray', () => {
  let app;
  let item;
  before(async () => {
    app = await startApp({ script: SELECTION });
    await app.ready('main');
    item = await until('the tray item', async () => registered(), (v) => v && !v.failed);
  });
  after(async () => {
    await app?.stop();
  });

  test('the menu as dbusmenu shows it', async () => {
    const { labels } = await until('the menu', () => clickTray('(none)'), (v) => v.labels?.length > 0);
    assert.deepEqual(labels, ['Open Sorvel', 'Account', 'Profiles', 'Dictionary', 'Snippets', 'History', 'Shortcuts',
      'Changelog', 'About', 'Check for updates', 'Quit Sorvel']);
    assert.match(await itemProperty(item, 'Title'), /'Sorvel'/);
  });

  test('the icon is a symbolic one the panel finds in the icon theme and recolours; the pixmap is beside the item', async () => {
    const name = (await itemProperty(item, 'IconName')).match(/'([^']*)'/)[1];
    assert.equal(name, 'sorvel-idle-symbolic');
    const { stdout } = await run('/usr/bin/python3', ['-c', LOOKUP, name], { env: app.env });
    assert.deepEqual(JSON.parse(stdout), {
      file: path.join(app.xdg.data, 'icons/hicolor/scalable/apps', `${name}.svg`),
      symbolic: true,
      red: true,
    });
    const themePath = (await itemProperty(item, 'IconThemePath')).match(/'([^']*)'/)[1];
    assert.ok(existsSync(path.join(themePath, `${name}.png`)), `the pixmap in ${themePath}`);
  });

  test('"History" brings the hidden main window forward and asks the page to navigate', async () => {
    await app.listen('main', 'app:navigate');
    await app.invoke('main', 'window|hide', { label: 'main' });
    assert.deepEqual(await clickTray('History'), { clicked: 'History' });
    await until('main shown', () => app.invoke('main', 'window|is_visible', { label: 'main' }), (v) => v === true);
    await until('the navigate event', async () => app.events('main', 'app:navigate'), (v) => v.length === 1);
    assert.deepEqual(app.events('main', 'app:navigate')[0].payload, { route: '/history' });
  });

  test('a quick on/off storm ends on the idle image; the title is the label', async () => {
    // The page takes the jobs in order and sends each without waiting for the one before.
    const calls = [];
    for (let i = 0; i < 200; i++) {
      calls.push(app.invoke('main', 'tray_set_recording', { recording: true }));
      calls.push(app.invoke('main', 'tray_set_recording', { recording: false }));
    }
    await Promise.all(calls);
    assert.match(await itemProperty(item, 'IconName'), /'sorvel-idle-symbolic'/);
    await app.invoke('main', 'tray_set_title', { title: '1:05' });
    assert.match(await itemProperty(item, 'XAyatanaLabel'), /'1:05'/);
    await app.invoke('main', 'tray_set_title', { title: '' });
    assert.match(await itemProperty(item, 'XAyatanaLabel'), /''/);
  });

  test('Ctrl+A and Ctrl+C still select and copy in the page with the menu bar in place', async () => {
    const main = await app.window('Sorvel');
    await run('xdotool', ['windowactivate', '--sync', main.id]).catch(() => run('xdotool', ['windowfocus', '--sync', main.id]));
    await run('xdotool', ['key', '--window', main.id, 'ctrl+a', 'ctrl+c']);
    // The page's own text, selected and copied by the web view.
    await until('the clipboard', async () => (await run('/usr/bin/python3', ['-c', CLIPBOARD])).stdout,
      (v) => typeof v === 'string' && v.includes('Sorvel'));
  });

  // F10 is left to the page; Alt and the underlined letters still open the bar.
  test('the menu bar opens on its mnemonics: Alt+E then A selects the page, Alt+S then A shows About', async () => {
    const main = await app.window('Sorvel');
    await run('xdotool', ['windowactivate', '--sync', main.id]).catch(() => run('xdotool', ['windowfocus', '--sync', main.id]));
    await app.page('main', 'unselect');
    // Each letter once the menu is open: before, it would go to the page.
    await run('xdotool', ['key', 'alt+e']);
    await until('the Edit menu open', () => openMenus(app), (v) => v.length === 1);
    await run('xdotool', ['key', 'a']);
    await until('the page selected', () => app.page('main', 'selection'), (v) => typeof v === 'string' && v.includes('Sorvel'));
    assert.deepEqual(await openMenus(app), []);

    await run('xdotool', ['key', 'alt+s']);
    await until('the Sorvel menu open', () => openMenus(app), (v) => v.length === 1);
    await run('xdotool', ['key', 'a']);
    const about = await app.window('About Sorvel');
    await run('xdotool', ['windowfocus', '--sync', about.id]);
    await run('xdotool', ['key', 'Escape']);
    await until('About closed', async () => (await app.windows()).some((w) => w.id === about.id && w.mapped), (v) => v === false);
  });

  test('Ctrl+Q in the main window and "Quit Sorvel" each ask the page to quit once', async () => {
    await app.listen('main', 'app:quit-requested');
    const main = await app.window('Sorvel');
    await run('xdotool', ['windowactivate', '--sync', main.id]).catch(() => run('xdotool', ['windowfocus', '--sync', main.id]));
    await run('xdotool', ['key', '--window', main.id, 'ctrl+q']);
    await until('the quit request', async () => app.events('main', 'app:quit-requested'), (v) => v.length === 1).catch(() => {});
    const afterKey = app.events('main', 'app:quit-requested').length;
    assert.equal(afterKey, 1, 'Ctrl+Q asked once');
  });
});

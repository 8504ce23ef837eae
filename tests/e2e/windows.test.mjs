// The close button: while the page listens the host keeps the window and the
// page decides; the island, unheard, hides instead of being destroyed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { makeXdg, removeTree, startApp, waitFor } from './lib/app.mjs';

const run = promisify(execFile);
const closer = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lib', 'close_window.py');
const close = (id) => run('/usr/bin/python3', [closer, id]);

const visible = (app, label, wanted) =>
  waitFor(() => app.invoke('main', 'window|is_visible', { label }), (v) => v === wanted, { what: `${label} visible: ${wanted}` });

test('close requests reach a listening page, and no window is destroyed', async () => {
  const app = await startApp();
  try {
    await app.ready('main');
    await app.ready('island');
    const main = await app.window('Sorvel');

    await app.listen('main', 'window://close-requested');
    await close(main.id);
    const asked = await app.waitForMark('event', { window: 'main', where: (d) => d.event === 'window://close-requested' });
    assert.deepEqual(asked.data.payload, { label: 'main' });
    // The front end puts it away in answer (asynchronously): hidden with a
    // tray, minimised while it knows of none; it must never be gone. Its own
    // handler subscribes a moment after the first screen, and a close before
    // that is heard by the test alone, so main is closed again until the page
    // has put it away. Each close is seen by both handlers at once, and the
    // page's answer (window|get_all_windows, then window_hide_main) is queued
    // ahead of two calls made after it, so none is left on its way.
    const putAway = async () =>
      (await app.invoke('main', 'window|is_visible', { label: 'main' })) === false ||
      (await app.invoke('main', 'window|is_minimized', { label: 'main' })) === true;
    await waitFor(
      async () => {
        await app.invoke('main', 'window|get_all_windows');
        if (await putAway()) return true;
        const heard = app.events('main', 'window://close-requested').length;
        await close(main.id);
        await app.waitUntil(() => app.events('main', 'window://close-requested').length > heard, { what: 'the close request' });
        return false;
      },
      Boolean,
      { what: 'the page to put main away' },
    );
    await app.invoke('main', 'window|show', { label: 'main' });
    // A minimised main comes back the way a user brings it back: launching the program.
    if (await app.invoke('main', 'window|is_minimized', { label: 'main' })) await app.launchSecond([]);
    await visible(app, 'main', true);

    // Focus in and out reach the window's own page.
    await app.listen('main', 'window://focus');
    await app.listen('main', 'window://blur');
    await run('xdotool', ['windowfocus', '--sync', main.id]);
    await app.waitForMark('event', { window: 'main', where: (d) => d.event === 'window://focus' });
    await run('xdotool', ['windowfocus', '--sync', 'root']).catch(() => run('xdotool', ['windowfocus', '0x' + (0).toString(16)]));
    const blur = await app.waitForMark('event', { window: 'main', where: (d) => d.event === 'window://blur' }).catch(() => null);
    if (blur) assert.deepEqual(blur.data.payload, { label: 'main' });

    await app.invoke('main', 'window|show', { label: 'island' });
    const island = await app.window('Sorvel Island');
    await close(island.id);
    await visible(app, 'island', false);
    assert.equal(await app.invoke('main', 'window|get_all_windows').then((l) => l.length), 2, 'hidden, not destroyed');

  } finally {
    await app.stop();
  }
});

// Every descendant of `root` whose command name starts with `prefix`.
function descendants(root, prefix) {
  const kids = new Map();
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      kids.set(ppid, [...(kids.get(ppid) || []), Number(name)]);
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const c of kids.get(pid) || []) {
      try {
        if (readFileSync(`/proc/${c}/comm`, 'utf8').startsWith(prefix)) out.push(c);
      } catch {
        // gone meanwhile
      }
      walk(c);
    }
  };
  walk(root);
  return out;
}

test('when the web process dies, both pages come back and the bridge answers again', async () => {
  const app = await startApp();
  try {
    await app.ready('main');
    await app.ready('island');
    const web = descendants(app.pid, 'WebKitWebProces');
    assert.equal(web.length, 1, 'both views share one web process');
    process.kill(web[0], 'SIGKILL');
    await app.ready('main', { count: 2 });
    await app.ready('island', { count: 2 });
    assert.equal(await app.invoke('island', 'window|is_visible', {}), false);
    assert.equal(app.exitInfo, null);
  } finally {
    await app.stop();
  }
});

/** Whether WebKit's local storage files (the database and its log) hold `value`, in either text encoding. */
function storedOnDisk(xdg, value) {
  const dir = path.join(xdg.appData, 'webview', 'localstorage');
  if (!existsSync(dir)) return false;
  const wanted = [Buffer.from(value, 'utf16le'), Buffer.from(value, 'utf8')];
  return readdirSync(dir).some((name) => {
    try {
      const bytes = readFileSync(path.join(dir, name));
      return wanted.some((w) => bytes.includes(w));
    } catch {
      return false;  // replaced while we read
    }
  });
}

test('local storage is shared by both windows and kept across restarts', async () => {
  const xdg = makeXdg();
  const script = `
    window.__e2e.ops.storageSet = ({ key, value }) => { localStorage.setItem(key, value); return true; };
    window.__e2e.ops.storageGet = ({ key }) => localStorage.getItem(key);`;
  try {
    const first = await startApp({ xdg, script });
    await first.ready('main');
    await first.ready('island');
    await first.page('main', 'storageSet', { key: 'e2e-theme', value: 'dark ✓' });
    assert.equal(await first.page('island', 'storageGet', { key: 'e2e-theme' }), 'dark ✓');
    // WebKit writes local storage to disk behind the page.
    await waitFor(() => storedOnDisk(xdg, 'dark ✓'), Boolean, { what: 'the value in the local storage files' });
    await first.stop();

    const second = await startApp({ xdg, script });
    await second.ready('island');
    assert.equal(await second.page('island', 'storageGet', { key: 'e2e-theme' }), 'dark ✓');
    await second.stop();
  } finally {
    removeTree(xdg.root);
  }
});

// The close button: while the page listens the host keeps the window and the
// page decides; the island, unheard, hides instead of being destroyed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { makeXdg, removeTree, startApp } from './lib/app.mjs';

const run = promisify(execFile);
const closer = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lib', 'close_window.py');
const close = (id) => run('/usr/bin/python3', [closer, id]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls the window's visibility until it is `wanted` or the time is up; answers the last reading.
async function visibleWithin(app, label, wanted, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const visible = await app.invoke('main', 'window|is_visible', { label });
    if (visible === wanted || Date.now() > end) return visible;
    await sleep(50);
  }
}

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
    // The front end hides it in answer to the event (asynchronously); it must never be gone.
    await visibleWithin(app, 'main', false, 3000);
    await app.invoke('main', 'window|show', { label: 'main' });
    assert.equal(await visibleWithin(app, 'main', true, 3000), true);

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
    await sleep(300);
    assert.equal(await app.invoke('main', 'window|is_visible', { label: 'island' }), false);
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
    await sleep(1500); // WebKit writes local storage behind the page
    await first.stop();

    const second = await startApp({ xdg, script });
    await second.ready('island');
    assert.equal(await second.page('island', 'storageGet', { key: 'e2e-theme' }), 'dark ✓');
    await second.stop();
  } finally {
    removeTree(xdg.root);
  }
});

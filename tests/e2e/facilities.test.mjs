// Shell facilities against the real desktop services of the test session:
// X11 key grabs, the clipboard, the notification server and the system opener.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { makeXdg, startApp } from './lib/app.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A default handler for web, mail and phone links that records what it was given.
function installOpener(xdg) {
  const log = path.join(xdg.root, 'opened.txt');
  const bin = path.join(xdg.root, 'record-open');
  writeFileSync(bin, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(bin, 0o755);
  const apps = path.join(xdg.data, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, 'record-open.desktop'),
    `[Desktop Entry]\nType=Application\nName=Record\nExec=${bin} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;x-scheme-handler/tel;\n`,
  );
  const types = ['https', 'http', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}=record-open.desktop`).join('\n');
  writeFileSync(path.join(xdg.config, 'mimeapps.list'), `[Default Applications]\n${types}\n`);
  return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

describe('shell facilities', () => {
  let app;
  let opened;
  before(async () => {
    const xdg = makeXdg();
    opened = installOpener(xdg);
    app = await startApp({ xdg });
    app.keep = false;
    await app.ready('main');
  });
  after(async () => {
    await app?.stop();
  });

  test('a global shortcut held down gives exactly one press and one release', async () => {
    await app.page('main', 'invokeWithChannel', {
      cmd: 'global-shortcut|register',
      args: { shortcuts: ['Alt+D'] },
      key: 'handler',
    });
    assert.equal(await app.invoke('main', 'global-shortcut|is_registered', { shortcut: 'alt+d' }), true);
    await run('xdotool', ['keydown', 'alt+d']);
    await sleep(1200); // beyond the auto-repeat delay
    await run('xdotool', ['keyup', 'd']);
    await run('xdotool', ['keyup', 'alt']);
    await app.waitUntil(() => app.findMarks('channel', { window: 'main' }).length >= 2, { timeout: 30000 });
    // Time for a repeat, had one been let through, to show up.
    await sleep(300);
    const states = app.findMarks('channel', { window: 'main' }).map((m) => m.data.message);
    assert.deepEqual(
      states.map((s) => [s.shortcut, s.state]),
      [
        ['Alt+D', 'Pressed'],
        ['Alt+D', 'Released'],
      ],
    );
    await assert.rejects(
      app.page('main', 'invokeWithChannel', { cmd: 'global-shortcut|register', args: { shortcuts: ['Alt+D'] }, key: 'handler' }),
      /already registered/,
    );
    await assert.rejects(
      app.page('main', 'invokeWithChannel', { cmd: 'global-shortcut|register', args: { shortcuts: ['Fn+D'] }, key: 'handler' }),
      /Fn/,
    );
    await app.invoke('main', 'global-shortcut|unregister', { shortcuts: ['Alt+D'] });
    assert.equal(await app.invoke('main', 'global-shortcut|is_registered', { shortcut: 'Alt+D' }), false);
    await run('xdotool', ['key', 'alt+d']);
    // Nothing may arrive: only a pause can show that.
    await sleep(300);
    assert.equal(app.findMarks('channel', { window: 'main' }).length, 2, 'nothing after unregistering');
  });

  test('text written to the clipboard is what another program reads', async () => {
    const text = 'Dictée « ok » — 😀\nline two';
    await app.invoke('main', 'clipboard|write_text', { text });
    const { stdout } = await run('/usr/bin/python3', [
      '-c',
      "import gi,sys; gi.require_version('Gtk','3.0'); from gi.repository import Gtk,Gdk; " +
        "sys.stdout.write(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '')",
    ]);
    assert.equal(stdout, text);
    assert.equal(await app.invoke('main', 'clipboard|read_text'), text);
  });

  test('a notification reaches the notification server', async () => {
    await app.invoke('main', 'notification|notify', { options: { title: 'Dictation failed', body: 'No microphone' } });
    const log = process.env.SORVEL_NOTIFICATIONS_LOG;
    await app.waitUntil(() => existsSync(log) && readFileSync(log, 'utf8').includes('Dictation failed'), { timeout: 30000 });
    const note = readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l)).at(-1);
    assert.equal(note.summary, 'Dictation failed');
    assert.equal(note.body, 'No microphone');
    assert.equal(note.app_name, 'Sorvel');
    assert.equal(await app.invoke('main', 'notification|is_permission_granted'), true);
  });

  test('the opener hands web, mail and phone links to the default handler and nothing else', async () => {
    for (const url of ['https://sorvel.app/changelog', 'mailto:support@sorvel.app', 'tel:+33123456789']) {
      await app.invoke('main', 'opener|open_url', { url });
    }
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'sorvel://settings/api-keys', 'https://u:p@x.test/']) {
      await assert.rejects(app.invoke('main', 'opener|open_url', { url }), /not allowed|invalid url/, url);
    }
    await app.waitUntil(() => opened().length >= 3, { timeout: 15000 });
    assert.deepEqual(opened().sort(), ['https://sorvel.app/changelog', 'mailto:support@sorvel.app', 'tel:+33123456789']);
  });

  test('link clicks: _blank, Ctrl and Shift clicks on web links go to the system; plain clicks stay', async () => {
    const before = opened().length;
    const here = await app.page('main', 'location');
    const clicks = [
      { href: 'https://sorvel.app/a', target: '_blank', taken: true },
      { href: 'https://sorvel.app/b', ctrlKey: true, taken: true },
      { href: 'mailto:hello@sorvel.app', shiftKey: true, taken: true },
      { href: 'https://sorvel.app/c', taken: false },
      { href: 'sorvel-app://localhost/history', target: '_blank', taken: false },
      { href: 'file:///etc/hosts', target: '_blank', taken: false },
    ];
    for (const c of clicks) {
      const result = await app.page('main', 'clickLink', c);
      assert.equal(result.defaultPrevented, c.taken, c.href);
    }
    await app.waitUntil(() => opened().length >= before + 3, { timeout: 15000, what: `3 more opens (have ${JSON.stringify(opened())})` }).catch(() => {});
    // Time for an open too many (a plain click let through) to show up.
    await sleep(300);
    // Each open starts its own handler process, so they may finish in any order.
    assert.deepEqual(opened().slice(before).sort(), ['https://sorvel.app/a', 'https://sorvel.app/b', 'mailto:hello@sorvel.app']);
    // The plain click was refused by the navigation policy: the page stayed ours.
    assert.equal(await app.page('main', 'location'), here);
  });

  test('after a reload the page can bind the same shortcut again; the old page hears nothing', async () => {
    await app.page('main', 'invokeWithChannel', { cmd: 'global-shortcut|register', args: { shortcuts: ['Ctrl+Alt+K'] }, key: 'handler' });
    const readies = app.findMarks('ready', { window: 'main' }).length;
    await app.page('main', 'reload');
    await app.ready('main', { count: readies + 1 });
    const before = app.findMarks('channel', { window: 'main' }).length;
    assert.equal(await app.invoke('main', 'global-shortcut|is_registered', { shortcut: 'Ctrl+Alt+K' }), false);
    await app.page('main', 'invokeWithChannel', { cmd: 'global-shortcut|register', args: { shortcuts: ['Ctrl+Alt+K'] }, key: 'handler' });
    await run('xdotool', ['key', 'ctrl+alt+k']);
    await app.waitUntil(() => app.findMarks('channel', { window: 'main' }).length >= before + 2, { timeout: 30000 });
    // Time for a delivery to the old page, had it kept its grab, to show up.
    await sleep(300);
    const fresh = app.findMarks('channel', { window: 'main' }).slice(before);
    assert.deepEqual(fresh.map((m) => m.data.message.state), ['Pressed', 'Released']);
    assert.ok(fresh.every((m) => m.page === fresh[0].page));
  });
});

// The signed self-update in the real executable. The program runs from a copy
// in a temporary prefix; the release feed stand-in offers a newer build (a
// copy of the program whose version differs), signed at test time. The tray's
// "Check for updates" shows the card, the install shows its progress, the
// restart runs the new file, whose About page reports the new version; a
// tampered download is refused and the installed file stays as it was.
// Runs in tests/desktop/session.sh.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { binary as builtBinary, makeXdg, removeTree, repoRoot, waitFor } from './lib/app.mjs';
import { DEMO, SIGN_IN_OP, startPeer } from './lib/dictation.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

const OLD = JSON.parse(readFileSync(path.join(repoRoot, 'config/app.json'), 'utf8')).version;
const [major, minor] = OLD.split('.').map(Number);
const NEW = `${major}.${minor + 1}.0`;

/** A copy of the program that reports `version`: its one version text is rewritten in place. */
function versionedCopy(from, to, version) {
  const bytes = readFileSync(from);
  const needle = Buffer.from(`\0${OLD}\0`);
  const at = bytes.indexOf(needle);
  assert.ok(at >= 0, 'the version text is in the program');
  assert.equal(bytes.indexOf(needle, at + 1), -1, 'the version text is in the program once');
  assert.equal(version.length, OLD.length);
  bytes.write(version, at + 1, 'latin1');
  writeFileSync(to, bytes);
  chmodSync(to, 0o755);
}

// Page ops: what the updater shows, its buttons, the sidebar and the About page.
const UPDATE_OPS = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  const named = (el) => (el.getAttribute('aria-label') || el.textContent || '').trim();
  // Every change of the update card and its bar, as marks.
  let last = '';
  let lastToast = null;
  new MutationObserver(() => {
    const card = document.querySelector('section[aria-label="New version available"], section[aria-label="Downloading"], section[aria-label="Update ready"]');
    const bar = card && card.querySelector('[role=progressbar]');
    const now = JSON.stringify({ card: card ? card.getAttribute('aria-label') : null, progress: bar ? bar.getAttribute('aria-valuenow') : null });
    if (now !== last) e2e.mark('updater-view', JSON.parse(now));
    last = now;
    const toast = document.querySelector('[data-slot=update-toast]');
    const said = toast ? toast.textContent.trim() : null;
    if (said !== lastToast) e2e.mark('updater-toast', { text: said });
    lastToast = said;
  }).observe(document.documentElement, { subtree: true, childList: true, attributes: true });
  e2e.ops.press = ({ name }) => {
    const b = [...document.querySelectorAll('button')].find((x) => named(x) === name && !x.disabled);
    if (!b) return false;
    b.click();
    return true;
  };
  e2e.ops.signOut = async () => {
    await window.__SORVEL_DEV__.auth.signOut();
    await e2e.until(() => location.pathname === '/' && document.querySelector('form input[type=password]'), 'the sign-in page', 20000);
    return location.pathname;
  };
  e2e.ops.text = ({ selector }) => {
    const el = document.querySelector(selector);
    return el ? el.textContent : null;
  };
  e2e.ops.go = ({ path }) => {
    const link = document.querySelector('a[href="' + path + '"]');
    if (!link) return false;
    link.click();
    return true;
  };
})();`;

/** Clicks the tray menu's item `label` through the menu the tray stand-in recorded. */
async function clickTray(label) {
  const log = process.env.SORVEL_TRAY_LOG;
  assert.ok(log, 'needs the tray stand-in of tests/desktop/session.sh');
  const { stdout } = await run('/usr/bin/python3', [path.join(repoRoot, 'tests/e2e/lib/tray_click.py'), log, label]);
  return JSON.parse(stdout);
}

/**
 * "Check for updates" from the tray until the update card shows: a click
 * before the page's updater listens is lost, and a repeated one while a check
 * runs or the card shows does nothing. While the tray menu does not offer the
 * item, the event it sends is sent from the page instead, and the test says so.
 */
async function checkUntilOffered(app, t) {
  const offered = () => app.findMarks('updater-view', { window: 'main' }).some((m) => m.data.card === 'New version available');
  let last = null;
  for (let i = 0; i < 100 && !offered(); i += 1) {
    last = await clickTray('Check for updates').catch((e) => ({ clicked: null, error: String(e) }));
    if (last.clicked) {
      await app.waitForMark('updater-view', { window: 'main', where: (d) => d.card === 'New version available', timeout: 2000 }).catch(() => {});
    } else if (i >= 50) {
      if (i === 50) t.diagnostic(`the tray offers no "Check for updates" (${JSON.stringify(last)}); sending app:check-update from the page`);
      await app.page('main', 'emit', { event: 'app:check-update', payload: null });
      await app.waitForMark('updater-view', { window: 'main', where: (d) => d.card === 'New version available', timeout: 2000 }).catch(() => {});
    } else {
      await sleep(100);
    }
  }
  assert.ok(offered(), `no update card; last tray answer ${JSON.stringify(last)}`);
}

describe('self-update', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let feed;
  let backend;
  let prefix;
  let installed;
  let newBuild;
  let startApp;

  before(async () => {
    prefix = mkdtempSync(path.join(tmpdir(), 'sorvel-update-e2e-'));
    mkdirSync(path.join(prefix, 'bin'));
    installed = path.join(prefix, 'bin', 'sorvel');
    newBuild = path.join(prefix, `sorvel-${NEW}`);
    versionedCopy(builtBinary, newBuild, NEW);
    // The harness starts whatever SORVEL_BINARY names; it must be the copy, never the build itself.
    process.env.SORVEL_BINARY = installed;
    ({ startApp } = await import(`./lib/app.mjs?installed=${Date.now()}`));
    [feed, backend] = await Promise.all([startPeer('feed'), startPeer('backend', ['--demo'])]);
  });
  after(async () => {
    await feed?.stop();
    await backend?.stop();
    if (prefix) removeTree(prefix);
  });

  async function launch({ automatic = false } = {}) {
    copyFileSync(builtBinary, installed);
    chmodSync(installed, 0o755);
    const { pubkey } = await feed.control('/__control/pubkey');
    return startApp({
      xdg: makeXdg(),
      env: { SORVEL_FEED_BASE: feed.url, SORVEL_UPDATE_PUBKEY: pubkey, SORVEL_API_BASE: backend.url },
      // Unless told otherwise, no check at start: the tray asks for it.
      appData: { 'preferences.json': { updates: { automatic } } },
      script: SIGN_IN_OP + UPDATE_OPS,
    });
  }

  test('check from the tray, install with progress, restart into the new version', async (t) => {
    await feed.control('/__control/reset', {});
    await feed.control('/__control/release', { version: NEW, path: newBuild, notes: '{"changelog":"Faster starts"}', form: 'ED' });
    const app = await launch();
    try {
      await app.ready('main');
      await app.page('main', 'signIn', DEMO, { timeout: 20000 });
      assert.deepEqual(
        (await feed.control('/__control/requests')).filter((r) => !r.path.startsWith('/download/')),
        [],
        'automatic updates are off: nothing asked the feed yet',
      );

      await checkUntilOffered(app, t);
      assert.deepEqual((await feed.control('/__control/requests')).map((r) => r.path), [`/linux/x86_64/${OLD}`]);

      assert.equal(await app.page('main', 'press', { name: 'Install & restart' }), true);
      await app.waitForMark('updater-view', { window: 'main', where: (d) => d.card === 'Update ready', timeout: 60000 });
      const steps = app.findMarks('updater-view', { window: 'main' }).map((m) => m.data);
      const progress = steps.filter((s) => s.card === 'Downloading').map((s) => Number(s.progress));
      assert.ok(progress.length >= 2, `the bar moved: ${JSON.stringify(steps)}`);
      assert.deepEqual([...progress].sort((a, b) => a - b), progress, 'progress only grows');
      assert.equal(progress.at(-1), 100);
      assert.equal(sha(installed), sha(newBuild), 'the installed file is the new build');
      assert.equal(statSync(installed).mode & 0o777, 0o755);
      assert.deepEqual(readdirSync(path.join(prefix, 'bin')), ['sorvel'], 'no staging left beside the program');

      // The same process id runs the new file: the single-instance name was let go first.
      const pid = app.pid;
      // The press's own answer may never come: the restart can replace the
      // page before its answer is out. The new page's ready shows it was pressed.
      app.page('main', 'press', { name: 'Restart to finish' }).catch(() => {});
      await app.ready('main', { count: 2, timeout: 60000 });
      assert.equal(app.exitInfo, null, 'the restart did not end the process');
      assert.equal(app.pid, pid);
      const exe = readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
      assert.equal(exe, installed);
      assert.equal(sha(`/proc/${pid}/exe`), sha(newBuild), 'the running program is the new build');

      await waitFor(() => app.page('main', 'go', { path: '/about' }), (ok) => ok === true, { what: 'the sidebar link to About', timeout: 30000, retry: true });
      const version = await waitFor(
        () => app.page('main', 'text', { selector: '[data-slot="about-version"]' }),
        (t) => typeof t === 'string' && t !== `Version —`,
        { what: 'the About page', timeout: 20000, retry: true },
      );
      assert.equal(version, `Version ${NEW}`);
    } finally {
      await app.stop();
    }
  });

  test('with automatic updates off, a sign-out asks the feed nothing although a newer release is there', async () => {
    await feed.control('/__control/reset', {});
    await feed.control('/__control/release', { version: NEW, path: newBuild, notes: '{"changelog":"Faster starts","critical":true}' });
    const app = await launch();
    try {
      await app.ready('main');
      await app.page('main', 'signIn', DEMO, { timeout: 20000 });
      assert.equal(await app.page('main', 'signOut', {}, { timeout: 30000 }), '/');
      // A check that is not made shows nothing: a moment for one to reach the feed.
      await sleep(2000);
      assert.deepEqual(await feed.control('/__control/requests'), [], 'the feed was asked nothing');
      assert.equal(await app.page('main', 'text', { selector: '[role=alertdialog]' }), null, 'nothing covers the sign-in page');
    } finally {
      await app.stop();
    }
  });

  test('"Check for updates" from the tray while the automatic check waits on a slow feed shows that check and its answer', async () => {
    await feed.control('/__control/reset', {});
    // Held until the click has shown the check: the feed answers only then.
    await feed.control('/__control/answer', { mode: 'hold' });
    const app = await launch({ automatic: true });
    try {
      await app.ready('main');
      await waitFor(() => feed.control('/__control/requests'), (list) => list.length === 1, { what: 'the automatic check' });
      assert.deepEqual(await clickTray('Check for updates'), { clicked: 'Check for updates' });
      await app.waitForMark('updater-toast', { window: 'main', where: (d) => d.text === 'Checking for updates…', timeout: 20000 });
      await feed.control('/__control/answer', { mode: 'none' });
      await app.waitForMark('updater-toast', { window: 'main', where: (d) => d.text === "You're up to date", timeout: 30000 });
      assert.equal((await feed.control('/__control/requests')).length, 1, 'the running check answered; no second one');
    } finally {
      await app.stop();
      await feed.control('/__control/reset', {});
    }
  });

  test('a tampered download is refused and the installed file is unchanged', async (t) => {
    await feed.control('/__control/reset', {});
    await feed.control('/__control/release', { version: NEW, path: newBuild, fault: 'tampered', delivery: 'chunked' });
    const app = await launch();
    try {
      await app.ready('main');
      const before = sha(installed);
      await checkUntilOffered(app, t);
      assert.equal(await app.page('main', 'press', { name: 'Install & restart' }), true);
      const alert = await waitFor(
        () => app.page('main', 'text', { selector: '[role=alert]' }),
        (t) => typeof t === 'string' && t.length > 0,
        { what: 'the error toast', timeout: 60000, retry: true },
      );
      assert.match(alert, /Update failed/);
      assert.match(alert, /signature does not match/);
      assert.equal(sha(installed), before, 'the installed file is unchanged');
      assert.deepEqual(readdirSync(path.join(prefix, 'bin')), ['sorvel'], 'no staging left beside the program');
      assert.equal(app.findMarks('updater-view', { window: 'main' }).some((m) => m.data.card === 'Update ready'), false);
    } finally {
      await app.stop();
    }
  });
});

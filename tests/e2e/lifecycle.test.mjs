// Where the program meets the desktop over its life: closing the main window
// with and without a tray, the first seconds before the page's services
// listen, quitting while tray work is under way, "Check for updates" from the
// tray, and a main window destroyed by another program.
// Runs in tests/desktop/session.sh (with its tray stand-in; the tray-less
// desktop is a private bus of the test's own).
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { limit, removeTree, repoRoot, startApp, waitFor } from './lib/app.mjs';
import {
  endDictationRun,
  ensureWindowManager,
  heldPhraseScript,
  holdKeys,
  SIGN_IN_OP,
  signInWithSpeechKey,
  speak,
  startDictationPeers,
} from './lib/dictation.mjs';
import { startPeer } from './lib/peers.mjs';
import { registrations } from './lib/tray.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A hang guard that does not keep the test process alive once the race is decided.
const guard = (ms) => new Promise((r) => setTimeout(r, ms).unref());
const closer = path.join(repoRoot, 'tests/e2e/lib/close_window.py');
const close = (id) => run('/usr/bin/python3', [closer, id]);
const destroy = (id) => run('/usr/bin/python3', [closer, '--destroy', id]);

// A read that fails (a window not there yet) is tried again.
const until = (what, read, ok, timeout) => waitFor(read, ok, { what, timeout, retry: true });

async function clickTray(label, log = process.env.SORVEL_TRAY_LOG, env = process.env) {
  const { stdout } = await run('/usr/bin/python3', [path.join(repoRoot, 'tests/e2e/lib/tray_click.py'), log, label], { env });
  return JSON.parse(stdout);
}

/** Clicks `label` once the app's item offers it (the item registers a moment after start). */
async function clickTrayWhenOffered(label, log, env) {
  return until(`the tray item "${label}"`, () => clickTray(label, log, env), (v) => v.clicked === label);
}

async function trayStandInRuns() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.kde.StatusNotifierWatcher']).catch(() => ({ stdout: '' }));
  return stdout.includes('true') && Boolean(process.env.SORVEL_TRAY_LOG);
}

/** The X window of the app's window `role` ("main"), whether mapped or not, under a window manager or not. */
async function windowOf(app, role) {
  const { stdout } = await run('xwininfo', ['-root', '-tree']);
  const ids = [];
  for (const line of stdout.split('\n')) {
    const id = line.match(/^\s+(0x[0-9a-f]+) "/)?.[1];
    if (!id) continue;
    const props = await run('xprop', ['-id', id, '_NET_WM_PID', 'WM_WINDOW_ROLE']).then((r) => r.stdout, () => '');
    if (props.includes(`_NET_WM_PID(CARDINAL) = ${app.pid}\n`) && props.includes(`WM_WINDOW_ROLE(STRING) = "${role}"`)) ids.push(id);
  }
  if (ids.length !== 1) throw new Error(`${ids.length} windows with role ${role}`);
  return ids[0];
}

/** "Normal", "Iconic", "Withdrawn" or null, as the window manager recorded it. */
async function wmState(id) {
  const { stdout } = await run('xprop', ['-id', id, 'WM_STATE']).catch(() => ({ stdout: '' }));
  return stdout.match(/window state: (\w+)/)?.[1] ?? null;
}

/**
 * The tray watcher stand-in on `env`'s bus, its libraries loaded, taking the
 * bus name only once a line comes on its stdin.
 */
async function armedTrayWatcher(env) {
  const standin = path.join(repoRoot, 'tests/desktop/tray_watcher_standin.py');
  const code = `import runpy, sys\nfrom gi.repository import Gio, GLib\nprint("armed", flush=True)\nsys.stdin.readline()\nrunpy.run_path(${JSON.stringify(standin)}, run_name="__main__")\n`;
  const child = spawn('/usr/bin/python3', ['-c', code], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      // Read on to the end, so its log never fills the pipe.
      if (text === null) return;
      text += d;
      if (!text.includes('armed')) return;
      text = null;
      resolve();
    });
    child.once('exit', (code) => reject(new Error(`the tray watcher stand-in exited with ${code}`)));
  });
  return child;
}

/** A session bus of our own with nothing on it: a desktop without a tray. */
async function privateBus() {
  const root = mkdtempSync(path.join(tmpdir(), 'sorvel-bus-'));
  const config = path.join(root, 'bus.conf');
  writeFileSync(config, `<busconfig><type>session</type><listen>unix:tmpdir=${root}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>`);
  const child = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    child.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return {
    address,
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    root,
    stop: async () => {
      if (child.exitCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await gone;
      }
      removeTree(root);
    },
  };
}

describe('closing the main window without a tray', () => {
  let stopWm;
  let bus;
  let watcher;
  before(async () => {
    // Iconifying is the window manager's work.
    stopWm = await ensureWindowManager();
    bus = await privateBus();
  });
  after(async () => {
    if (watcher && watcher.exitCode === null) watcher.kill('SIGTERM');
    await bus?.stop();
    await stopWm?.();
  });

  test('minimises it, a launch brings it back, and once a tray host appears it hides', async () => {
    const app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    try {
      await app.ready('main');
      await app.waitForLine('no StatusNotifier host', { stderr: true });
      const main = await until('the main window', () => windowOf(app, 'main'), (v) => typeof v === 'string');
      await until('main managed', () => wmState(main), (s) => s === 'Normal');
      const minimized = () => app.invoke('main', 'window|is_minimized', { label: 'main' });

      await close(main);
      await until('main iconified', () => wmState(main), (s) => s === 'Iconic');
      // The program learns of the window manager's change from its own X events, which may trail the property.
      assert.equal(await until('main minimised for the program', minimized, (v) => v === true), true);
      assert.equal(app.exitInfo, null);

      const second = await app.launchSecond([]);
      assert.equal(second.code, 0);
      await until('main back', () => wmState(main), (s) => s === 'Normal');
      assert.equal(await until('main no longer minimised for the program', minimized, (v) => v === false), false);

      // A tray host starting later is followed: closing puts the window in the tray again.
      const log = path.join(bus.root, 'tray.jsonl');
      watcher = spawn('/usr/bin/python3', [path.join(repoRoot, 'tests/desktop/tray_watcher_standin.py')], {
        env: bus.env,
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      watcher.stdout.on('data', (d) => writeFileSync(log, d, { flag: 'a' }));
      await app.waitForLine('a StatusNotifier host shows the tray icon now', { stderr: true, timeout: 20000 });
      await close(main);
      await until('main hidden', () => app.invoke('main', 'window|is_visible', { label: 'main' }), (v) => v === false);
      assert.notEqual(await wmState(main), 'Iconic');
      assert.equal(await app.invoke('main', 'window|is_minimized', { label: 'main' }), false);
      await clickTrayWhenOffered('Open Sorvel', log, bus.env);
      await until('main shown from the tray', () => app.invoke('main', 'window|is_visible', { label: 'main' }), (v) => v === true);
    } finally {
      await app.stop();
    }
  });
});

describe('starting hidden while the tray comes up after the program', () => {
  const cases = [
    { name: 'a tray host that comes a moment later keeps the window in the tray', late: true, visible: false },
    { name: 'no tray host at all shows the window after a short wait', late: false, visible: true },
  ];
  for (const row of cases) {
    test(row.name, async () => {
      const bus = await privateBus();
      // As at login, when the panel's tray watcher starts after the program:
      // the program waits only a few seconds for one, so the watcher is loaded
      // beforehand and only takes the bus name once the program found none.
      const watcher = row.late ? await armedTrayWatcher(bus.env) : null;
      const app = await startApp({
        env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
        appData: { 'preferences.json': { behavior: { startInMenuBar: true } } },
      });
      try {
        await app.waitForLine('no StatusNotifier host', { stderr: true, timeout: 40000 });
        watcher?.stdin.end('go\n');
        await app.ready('main');
        const visible = () => app.invoke('main', 'window|is_visible', { label: 'main' });
        if (row.late) {
          await app.waitForLine('a StatusNotifier host shows the tray icon now', { stderr: true, timeout: 20000 });
          await until('main hidden', visible, (v) => v === false);
          await app.waitForLine('[setup] a tray host came', { stderr: true, timeout: 20000 });
          assert.equal(await visible(), false);
          const main = (await app.windows()).find((w) => w.title === 'Sorvel');
          assert.equal(Boolean(main && main.mapped), false);
        } else {
          await until('main shown', visible, (v) => v === true);
          await app.window('Sorvel');
        }
        assert.equal(app.exitInfo, null);
      } finally {
        await app.stop();
        if (watcher && watcher.exitCode === null) {
          const gone = new Promise((r) => watcher.once('exit', r));
          watcher.kill('SIGTERM');
          await gone;
        }
        await bus.stop();
      }
    });
  }
});

describe('a tray host that registers after its watcher', () => {
  let stopWm;
  before(async () => {
    // Closing is judged against the window manager's own state.
    stopWm = await ensureWindowManager();
  });
  after(async () => {
    await stopWm?.();
  });

  test('is noticed: starting hidden stays hidden, and closing hides', async () => {
    const bus = await privateBus();
    const log = path.join(bus.root, 'tray.jsonl');
    // The panel's watcher is up first, with no host drawing its items yet.
    const watcher = spawn('/usr/bin/python3', [path.join(repoRoot, 'tests/desktop/tray_watcher_standin.py')], {
      env: { ...bus.env, SNI_NO_HOST: '1' },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    watcher.stdout.on('data', (d) => writeFileSync(log, d, { flag: 'a' }));
    let app;
    try {
      await until('the watcher on the bus', () => readFileSync(log, 'utf8'), (t) => typeof t === 'string' && t.includes('"READY"'));
      app = await startApp({
        env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
        appData: { 'preferences.json': { behavior: { startInMenuBar: true } } },
      });
      await app.waitForLine('no StatusNotifier host', { stderr: true, timeout: 40000 });
      // Our item registered, and the watcher told us after that there is no host yet.
      const events = () => readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
      await until('the watcher asked for a host after our item registered', events, (list) => {
        const item = Array.isArray(list) ? list.findIndex((e) => e.event === 'register-item') : -1;
        return item >= 0 && list.slice(item).some((e) => e.event === 'host-asked' && e.sender === list[item].sender && !e.answer);
      });
      // Then the panel's host, as a panel registers it.
      await run('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher',
        '--method', 'org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost', 'org.kde.StatusNotifierHost-1-1'], { env: bus.env });
      await app.waitForLine('a StatusNotifier host shows the tray icon now', { stderr: true, timeout: 20000 });
      await app.waitForLine('[setup] a tray host came', { stderr: true, timeout: 20000 });
      await app.ready('main');
      const visible = () => app.invoke('main', 'window|is_visible', { label: 'main' });
      assert.equal(await visible(), false, 'started in the tray');

      await clickTrayWhenOffered('Open Sorvel', log, bus.env);
      await until('main shown from the tray', visible, (v) => v === true);
      const main = await until('the main window', () => windowOf(app, 'main'), (v) => typeof v === 'string');
      await until('main managed', () => wmState(main), (s) => s === 'Normal');
      await close(main);
      await until('main hidden', visible, (v) => v === false);
      assert.notEqual(await wmState(main), 'Iconic');
      assert.equal(await app.invoke('main', 'window|is_minimized', { label: 'main' }), false);
      assert.equal(app.exitInfo, null);
    } finally {
      await app?.stop();
      if (watcher.exitCode === null) {
        const gone = new Promise((r) => watcher.once('exit', r));
        watcher.kill('SIGTERM');
        await gone;
      }
      await bus.stop();
    }
  });
});

describe('the first seconds, before the page listens', () => {
  test('closing at once hides the window, and Quit at once ends the program once the page is ready', async (t) => {
    if (!(await trayStandInRuns())) return t.skip('needs the tray stand-in of tests/desktop/session.sh');
    const gateDir = mkdtempSync(path.join(tmpdir(), 'sorvel-gate-'));
    const gate = path.join(gateDir, 'open');
    const before = registrations().length;
    const app = await startApp({ env: { SORVEL_TEST_HOLD_BOOTS: gate } });
    try {
      await app.waitForLine("holding the boots' script", { stderr: true, timeout: 40000 });
      await app.ready('main');
      const main = await app.window('Sorvel');
      await close(main.id);
      await until('main hidden', () => app.invoke('main', 'window|is_visible', { label: 'main' }), (v) => v === false).catch((e) => {
        throw new Error(`${e.message}\n${app.tail()}`);
      });
      assert.equal(app.exitInfo, null, 'closing did not end the program');
      assert.ok(!existsSync(gate));

      await until('our tray item', async () => registrations().length > before, Boolean);
      await clickTrayWhenOffered('Quit Sorvel');
      assert.equal(app.exitInfo, null, 'nothing has listened yet');
      writeFileSync(gate, '');
      const exit = await Promise.race([app.exited, guard(limit(30000)).then(() => null)]);
      assert.deepEqual(exit, { code: 0, signal: null }, `the kept quit request ended the program\n${app.tail()}`);
    } finally {
      await app.stop();
      removeTree(gateDir);
    }
  });
  test('tray page items chosen before the page listens navigate once it does, in the order chosen', async (t) => {
    if (!(await trayStandInRuns())) return t.skip('needs the tray stand-in of tests/desktop/session.sh');
    const gateDir = mkdtempSync(path.join(tmpdir(), 'sorvel-gate-'));
    const gate = path.join(gateDir, 'open');
    const before = registrations().length;
    // Every path the page's history goes through, first load included.
    const script = `(() => {
      const e2e = window.__e2e;
      if (!e2e || e2e.label !== 'main') return;
      const paths = [location.pathname];
      for (const name of ['pushState', 'replaceState']) {
        const original = history[name].bind(history);
        history[name] = (state, title, url) => {
          original(state, title, url);
          paths.push(location.pathname);
        };
      }
      e2e.ops.paths = () => paths.filter((p, i) => p !== paths[i - 1]);
    })();`;
    const app = await startApp({ env: { SORVEL_TEST_HOLD_BOOTS: gate }, script });
    try {
      await app.waitForLine("holding the boots' script", { stderr: true, timeout: 40000 });
      await app.ready('main');
      await until('our tray item', async () => registrations().length > before, Boolean);
      await app.invoke('main', 'window|hide', { label: 'main' });
      await clickTrayWhenOffered('Changelog');
      assert.deepEqual(await clickTray('About'), { clicked: 'About' });
      assert.equal(await app.invoke('main', 'window|is_visible', { label: 'main' }), true, 'shown at once');
      writeFileSync(gate, '');
      // Signed out, the guard may send the page on to sign-in afterwards: the order is what counts here.
      const paths = await until('both navigations', () => app.page('main', 'paths'), (p) => p.includes('/about'));
      const [changelog, about] = [paths.indexOf('/changelog'), paths.indexOf('/about')];
      assert.ok(changelog >= 0 && changelog < about, `Changelog, then About: ${JSON.stringify(paths)}`);
    } finally {
      await app.stop();
      removeTree(gateDir);
    }
  });
});

describe('quitting', () => {
  test('tray changes sent just before process|exit do not keep the process alive', async () => {
    const script = `
      window.__e2e.ops.trayThenExit = ({ count }) => {
        const bridge = window.__SORVEL_BRIDGE__;
        for (let i = 0; i < count; i += 1) void bridge.invoke('tray_set_recording', { recording: i % 2 === 0 }).catch(() => {});
        void bridge.invoke('process|exit', { code: 0 });
        return true;
      };`;
    for (let round = 0; round < 3; round += 1) {
      const app = await startApp({ script });
      try {
        await app.ready('main');
        await app.page('main', 'trayThenExit', { count: 64 }).catch(() => {});
        const exit = await Promise.race([app.exited, guard(limit(20000)).then(() => null)]);
        assert.deepEqual(exit, { code: 0, signal: null }, `round ${round}: the process ended\n${app.tail()}`);
      } finally {
        await app.stop({ signal: 'SIGKILL' });
      }
    }
  });
});

describe('"Check for updates" from the tray', () => {
  let feed;
  before(async () => {
    feed = await startPeer('feed');
  });
  after(async () => {
    await feed?.stop();
  });

  const OLD = JSON.parse(readFileSync(path.join(repoRoot, 'config/app.json'), 'utf8')).version;
  const [major, minor] = OLD.split('.').map(Number);
  const NEW = `${major}.${minor + 1}.0`;
  const SHOWN = `(() => {
    const e2e = window.__e2e;
    if (!e2e) return;
    e2e.ops.updateView = () => {
      const card = document.querySelector('section[aria-label="New version available"]');
      if (card) return card.getAttribute('aria-label');
      const toast = document.querySelector('[role=status], [role=alert]');
      return toast ? toast.textContent : null;
    };
  })();`;

  test('brings the hidden main window forward with the check under way, then its answer; a second click adds no check', async (t) => {
    if (!(await trayStandInRuns())) return t.skip('needs the tray stand-in of tests/desktop/session.sh');
    await feed.control('/__control/reset', {});
    const { pubkey } = await feed.control('/__control/pubkey');
    const app = await startApp({
      env: { SORVEL_FEED_BASE: feed.url, SORVEL_UPDATE_PUBKEY: pubkey },
      // No check at start: only the tray asks.
      appData: { 'preferences.json': { updates: { automatic: false } } },
      script: SHOWN,
    });
    try {
      await app.ready('main');
      const cases = [
        ['none', (v) => v === "You're up to date"],
        ['error', (v) => typeof v === 'string' && v.startsWith('Update check failed')],
        ['release', (v) => v === 'New version available'],
      ];
      for (const [mode, answered] of cases) {
        if (mode === 'release') {
          await feed.control('/__control/release', { version: NEW, content: Buffer.from('#!/bin/sh\n').toString('base64') });
        }
        await feed.control('/__control/answer', { mode: 'hold' });
        const asked = (await feed.control('/__control/requests')).length;
        await app.invoke('main', 'window|hide', { label: 'main' });
        await clickTrayWhenOffered('Check for updates');
        await until(`main shown (${mode})`, () => app.invoke('main', 'window|is_visible', { label: 'main' }), (v) => v === true);
        await until(`the check under way (${mode})`, () => app.page('main', 'updateView'), (v) => v === 'Checking for updates…');
        await until('the feed asked', async () => (await feed.control('/__control/requests')).length, (n) => n === asked + 1);
        assert.deepEqual(await clickTray('Check for updates'), { clicked: 'Check for updates' });
        await feed.control('/__control/answer', { mode });
        await until(`the answer (${mode})`, () => app.page('main', 'updateView'), answered);
        assert.equal((await feed.control('/__control/requests')).length, asked + 1, 'the second click started no second check');
      }
    } finally {
      await app.stop();
    }
  });
});

describe('a main window destroyed by another program', () => {
  test('leaves no dangling window: "Open Sorvel" makes a working one again', async (t) => {
    if (!(await trayStandInRuns())) return t.skip('needs the tray stand-in of tests/desktop/session.sh');
    const app = await startApp();
    try {
      await app.ready('main');
      await app.ready('island');
      const main = await windowOf(app, 'main');
      const from = app.stderrLines.length;
      await destroy(main);
      await app.waitForLine('window main was destroyed by another program', { stderr: true, from });
      // Made again at once, out of sight: its page runs the program's services.
      await app.ready('main', { count: 2 });
      assert.equal(await app.invoke('island', 'window|is_visible', { label: 'main' }), false);

      await clickTrayWhenOffered('Open Sorvel');
      const again = await until('a new main window', () => windowOf(app, 'main'), (v) => typeof v === 'string');
      assert.notEqual(again, main);
      assert.equal(await app.invoke('main', 'window|is_visible', {}), true);
      assert.equal(await app.invoke('main', 'window|title', {}), 'Sorvel');
      // The tray keeps its other items too.
      await app.invoke('main', 'window|hide', { label: 'main' });
      await clickTrayWhenOffered('History');
      await until('main shown by History', () => app.invoke('island', 'window|is_visible', { label: 'main' }), (v) => v === true);

      // Nothing touches the destroyed window, neither ours nor the toolkit's
      // teardown of it, nor anything after it was made again.
      const warning = /WARNING|CRITICAL|invalid unclassed|assertion/i;
      assert.deepEqual(app.stderrLines.slice(from).filter((l) => warning.test(l)), []);
      assert.equal(app.exitInfo, null);
    } finally {
      await app.stop();
    }
  });

  test('the shortcut still dictates, "Open Sorvel" shows the window without quitting, and Quit quits', async (t) => {
    if (!(await trayStandInRuns())) return t.skip('needs the tray stand-in of tests/desktop/session.sh');
    const peers = await startDictationPeers();
    let app;
    let phrase;
    try {
      phrase = await speak('Hello there.');
      app = await startApp({ env: peers.env, script: SIGN_IN_OP });
      await app.ready('main');
      await signInWithSpeechKey(app, peers.rest, 'destroyed-window-key');
      const main = await windowOf(app, 'main');
      const from = app.stderrLines.length;
      await destroy(main);
      await app.waitForLine('window main was destroyed by another program', { stderr: true, from });
      await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, from, timeout: 40000 });

      await peers.speech.control('/__control/script', { scripts: [heldPhraseScript('Hello', 'Hello there')] });
      const pressed = await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
      // Over, so Quit below has no dictation to ask about.
      await app.waitForLine('[dictation] state → completed', { stderr: true, from: pressed, timeout: 20000 });

      await clickTrayWhenOffered('Open Sorvel');
      await until('main shown', () => app.invoke('main', 'window|is_visible', { label: 'main' }), (v) => v === true);
      assert.equal(app.exitInfo, null, '"Open Sorvel" did not quit');
      assert.notEqual(await windowOf(app, 'main'), main);

      // The keyring outlives this program, and the run's own clean-up needs it alive.
      assert.equal(await app.invoke('main', 'secrets_delete', { provider: 'soniox' }), null);
      assert.deepEqual(await clickTray('Quit Sorvel'), { clicked: 'Quit Sorvel' });
      const exit = await Promise.race([app.exited, guard(limit(30000)).then(() => null)]);
      assert.deepEqual(exit, { code: 0, signal: null }, `Quit ended the program\n${app.tail()}`);
    } finally {
      await endDictationRun({ app, peers, phrase });
    }
  });
});

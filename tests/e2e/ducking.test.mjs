// Volume ducking of the real executable against real PulseAudio servers: the
// page that ducked goes away, the ducked output is unplugged mid-dictation,
// the state file of a crashed run names another output, and the sound server
// comes up only after the program. In each case no output is left lowered and
// no other output is touched.
// Runs in tests/desktop/session.sh.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { makeXdg, removeTree, startApp, waitFor } from './lib/app.mjs';

const run = promisify(execFile);
const STATE_FILE = 'audio-ducking.state.json';

const pactl = (args, server) =>
  run('pactl', args, server ? { env: { ...process.env, PULSE_SERVER: server } } : {}).then((r) => r.stdout.trim());

/** A sink's volume in percent of the normal level, its loudest channel. */
async function percent(sink, server) {
  const text = await pactl(['get-sink-volume', sink], server);
  return Math.max(...[...text.matchAll(/(\d+)%/g)].map((m) => Number(m[1])));
}

function stateFile(xdg) {
  const file = path.join(xdg.appData, STATE_FILE);
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

describe('ducking in the real executable', { skip: !process.env.PULSE_SERVER && 'needs tests/desktop/session.sh' }, () => {
  let app;
  let xdg;
  let phones = null;
  let restore = null;

  before(async () => {
    xdg = makeXdg();
    app = await startApp({ xdg });
    await app.ready('main');
  });

  after(async () => {
    await app?.stop();
    if (phones) await pactl(['unload-module', phones]).catch(() => {});
    if (restore) await pactl(['unload-module', restore]).catch(() => {});
    await pactl(['set-default-sink', 'spk']).catch(() => {});
    if (xdg) removeTree(xdg.root);
  });

  test('a reload of the main page while ducked puts the volume back', async () => {
    await pactl(['set-sink-volume', 'spk', '80%']);
    await app.invoke('main', 'audio_ducking_apply', { percent: 50 });
    assert.equal(await percent('spk'), 40);
    await app.page('main', 'reload');
    await waitFor(() => percent('spk'), (v) => v === 80, { what: 'the volume back', interval: 50, retry: true });
    // The state file is cleared only once the volume is back, so it may trail it.
    await waitFor(() => stateFile(xdg), (s) => s?.active === false, { what: 'the state file cleared', interval: 50 });
    assert.deepEqual(stateFile(xdg), { snapshot: null, active: false });
  });

  test('headphones unplugged while ducked are owed their level: the next dictation ducks the new output, and theirs comes back with them', async () => {
    // As on a desktop, the server gives an output that returns the level it last had.
    restore = await pactl(['load-module', 'module-device-restore']);
    phones = await pactl(['load-module', 'module-null-sink', 'sink_name=phones']);
    await pactl(['set-default-sink', 'phones']);
    await pactl(['set-sink-volume', 'phones', '80%']);
    await pactl(['set-sink-volume', 'spk', '60%']);
    await app.invoke('main', 'audio_ducking_apply', { percent: 50 });
    assert.equal(await percent('phones'), 40);
    assert.equal(stateFile(xdg).device, 'phones');

    await pactl(['unload-module', phones]);
    phones = null;
    await pactl(['set-default-sink', 'spk']);
    await app.invoke('main', 'audio_ducking_restore', {});
    const owed = () => {
      const { snapshot, ducked, ...rest } = stateFile(xdg);
      assert.deepEqual(rest, { active: true, device: 'phones' });
      assert.ok(Math.abs(snapshot - 0.8) < 0.001, `snapshot ${snapshot}`);
      assert.ok(Math.abs(ducked - 0.4) < 0.001, `ducked ${ducked}`);
    };
    owed();
    assert.equal(await percent('spk'), 60, 'the other output was not touched');

    await app.invoke('main', 'audio_ducking_apply', { percent: 50 });
    assert.equal(await percent('spk'), 30);
    await app.invoke('main', 'audio_ducking_restore', {});
    assert.equal(await percent('spk'), 60);
    owed();

    // Plugged in again, at the lowered level the sound server kept for them.
    phones = await pactl(['load-module', 'module-null-sink', 'sink_name=phones']);
    await app.invoke('main', 'audio_ducking_apply', { percent: 50 });
    await app.invoke('main', 'audio_ducking_restore', {});
    assert.equal(await percent('phones'), 80);
    assert.equal(await percent('spk'), 60);
    assert.deepEqual(stateFile(xdg), { snapshot: null, active: false });
  });
});

describe('the start-up repair in the real executable', { skip: !process.env.PULSE_SERVER && 'needs tests/desktop/session.sh' }, () => {
  let work;
  let daemon = null;

  before(() => {
    work = mkdtempSync(path.join(tmpdir(), 'sorvel-duck-e2e-'));
  });
  after(async () => {
    // The sound server writes into its runtime folder until it has gone.
    if (daemon && daemon.exitCode === null && daemon.signalCode === null) {
      const gone = new Promise((resolve) => daemon.once('exit', resolve));
      daemon.kill('SIGTERM');
      await gone;
    }
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a state file naming another output leaves the current one alone and waits for its own', async () => {
    await pactl(['set-sink-volume', 'spk', '55%']);
    const xdg = makeXdg();
    const content = { snapshot: 0.9, active: true, device: 'phones-unplugged' };
    const app = await startApp({ xdg, appData: { [STATE_FILE]: content } });
    try {
      await app.ready('main');
      // Start-up has run its repair once the island exists.
      await app.ready('island');
      assert.equal(await percent('spk'), 55);
      assert.deepEqual(stateFile(xdg), content, 'still to be repaired when the output is back');
    } finally {
      await app.stop();
      removeTree(xdg.root);
    }
  });

  test('a sound server that comes up after the program still gets its volume back', async () => {
    const socket = path.join(work, 'native');
    const server = `unix:${socket}`;
    const xdg = makeXdg();
    const app = await startApp({
      xdg,
      env: { PULSE_SERVER: server },
      appData: { [STATE_FILE]: { snapshot: 0.75, active: true, device: 'later' } },
    });
    try {
      await app.ready('main');
      await app.ready('island');
      assert.equal(stateFile(xdg).active, true, 'nothing could be set yet');

      const script = path.join(work, 'later.pa');
      writeFileSync(script, `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1\nload-module module-null-sink sink_name=later\nset-sink-volume later 19661\n`);
      mkdirSync(path.join(work, 'xdg'), { mode: 0o700 });
      const env = { ...process.env, HOME: work, XDG_RUNTIME_DIR: path.join(work, 'xdg') };
      delete env.DBUS_SESSION_BUS_ADDRESS;
      delete env.DISPLAY;
      delete env.PULSE_SERVER;
      daemon = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--system=false', '-F', script, '--log-target=stderr'], { env, stdio: 'ignore' });
      await waitFor(() => percent('later', server), (v) => v === 30, { what: 'the late server', interval: 50, retry: true });

      await waitFor(async () => stateFile(xdg), (s) => s && s.active === false, { what: 'the repair', timeout: 60000, interval: 50, retry: true });
      assert.equal(await percent('later', server), 75);
    } finally {
      await app.stop();
      removeTree(xdg.root);
    }
  });
});

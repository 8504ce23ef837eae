// What the desktop shows of a dictation outside the app's windows, in the
// real executable: while Alt+D is held the tray item shows the recording
// image and the default sink is lowered to the ducked level; after release
// the idle image is back and the sink's volume is exactly what it was. The
// start and stop sounds are heard on the default sink's monitor of the
// session's PulseAudio server, in that order. A failed dictation is notified
// once when notifications are on and not at all when they are off.
// Runs in tests/desktop/session.sh; starts openbox for the focus when the
// session has no window manager.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { binary, makeXdg, startApp, waitFor } from './lib/app.mjs';
import {
  DEMO, endDictationRun, endSessionCalls, ensureWindowManager, holdKeys, SIGN_IN_OP, startDictationPeers, startTextReceiver, speak,
} from './lib/dictation.mjs';
import { itemProperty, registrations } from './lib/tray.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const USER_KEY = 'sk-e2e-desktop-0042';
const RATE = 48000;
const DUCK_PERCENT = 50;
// pactl's raw values for 80 % and 60 %; ducking by half lands near 40 % and 30 %.
const START_VOLUME = [52428, 39321];
const FAILED_TEXT = 'Dictation failed. Please try again.';

const SPEECH_OK = {
  onAudio: { after: 3, actions: [{ tokens: [{ text: 'Desktop', is_final: true, language: 'en' }] }] },
  onEnd: [{ tokens: [{ text: ' check', is_final: true, language: 'en' }, { text: '<end>', is_final: true }] }, { tokens: [], finished: true }],
};
// The service gives up after the end marker: the session cannot finish.
const SPEECH_FAULT = {
  onEnd: [{ json: { error_code: 500, error_message: 'internal error' } }, { close: 1000 }],
};

const preferences = (systemMode) => ({
  audio: { duckOtherApps: true, duckPercent: DUCK_PERCENT },
  behavior: { playSoundOnRecord: true },
  notifications: { systemMode },
});

/** Waits for `what`: a failed read is tried again, as the state may not be there yet. */
const until = (what, read, ok, timeout) => waitFor(read, ok, { what, timeout, interval: 50, retry: true });

async function defaultSink() {
  return (await run('pactl', ['get-default-sink'])).stdout.trim();
}

/** The default sink's raw per-channel volumes. */
async function sinkVolume() {
  const { stdout } = await run('pactl', ['get-sink-volume', await defaultSink()]);
  return [...stdout.matchAll(/:\s+(\d+)\s+\//g)].map((m) => Number(m[1]));
}

const nearly = (values, expected, slack = 2) =>
  Array.isArray(values) && values.length === expected.length && values.every((v, i) => Math.abs(v - expected[i]) <= slack);

/** Records the default sink's monitor (mono, 16 bit) until `stop()`, which resolves to the samples. */
async function recordSink() {
  const child = spawn('parec', ['-d', `${await defaultSink()}.monitor`, '--raw', '--format=s16le', `--rate=${RATE}`, '--channels=1', '--latency-msec=10'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const chunks = [];
  child.stdout.on('data', (c) => chunks.push(c));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  // A fresh monitor reader gets its first data only after a second or two.
  await until('the sink monitor', async () => chunks.length, (n) => n > 0, 10000);
  return {
    samples() {
      const all = Buffer.concat(chunks);
      return new Int16Array(all.buffer, all.byteOffset, Math.floor(all.length / 2));
    },
    async stop() {
      child.kill('SIGTERM');
      await exited;
      return this.samples();
    },
  };
}

/** Sounds on the monitor: stretches above silence, each with its frequency from zero crossings. */
function sounds(samples) {
  const step = RATE / 200; // 5 ms
  const loud = [];
  for (let at = 0; at + step <= samples.length; at += step) {
    let peak = 0;
    for (let i = at; i < at + step; i++) peak = Math.max(peak, Math.abs(samples[i]));
    if (peak > 50) loud.push(at);
  }
  const found = [];
  for (const at of loud) {
    const last = found.at(-1);
    if (last && at - last.end <= 4 * step) last.end = at + step;
    else found.push({ start: at, end: at + step });
  }
  return found.map(({ start, end }) => {
    // Between the first and the last sign change, so the silence around the sound does not count.
    const crossings = [];
    for (let i = start + 1; i < end; i++) if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings.push(i);
    const span = (crossings.at(-1) - crossings[0]) / RATE;
    return { atSeconds: start / RATE, ms: Math.round(span * 1000), hz: Math.round((crossings.length - 1) / 2 / span) };
  });
}

function notifications() {
  const log = process.env.SORVEL_NOTIFICATIONS_LOG;
  if (!log || !existsSync(log)) return [];
  return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((n) => n.app_name === 'Sorvel');
}

describe('a dictation as the desktop shows it', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let peers;
  let xdg;
  let app;
  let item;
  let receiver;
  let phrase;
  let stopWindowManager;
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');

  /** (Re)starts the signed-in app with `systemMode` and waits for its tray item and shortcut. */
  async function launch(systemMode) {
    await app?.stop();
    // The host keeps its stores in a folder of their own once it has run.
    mkdirSync(path.join(xdg.appData, 'stores'), { recursive: true });
    writeFileSync(path.join(xdg.appData, 'stores', 'preferences.json'), JSON.stringify(preferences(systemMode)));
    const seen = registrations().length;
    app = await startApp({
      xdg,
      env: peers.env,
      script: SIGN_IN_OP,
    });
    await app.ready('main');
    item = (await until('the tray item', async () => registrations(), (list) => list.length > seen)).at(-1);
    if ((await app.page('main', 'userId', {}, { timeout: 20000 })) === null) await app.page('main', 'signIn', DEMO, { timeout: 20000 });
    await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, timeout: 20000 });
  }

  /** Holds Alt+D, runs `during` while recording, lets go; resolves to the console line index before the press. */
  async function hold(during) {
    await receiver.focus();
    return holdKeys(app, ['alt', 'd'], during);
  }

  const icon = () => itemProperty(item, 'IconName');

  before(async () => {
    assert.ok(existsSync(receiverBinary), `text receiver missing: ${receiverBinary}`);
    stopWindowManager = await ensureWindowManager();
    peers = await startDictationPeers();
    phrase = await speak('Desktop check.');
    xdg = makeXdg();
    await launch('errors');
    assert.equal(await app.invoke('main', 'secrets_set', { provider: 'soniox', value: USER_KEY }), null);
    await peers.rest.control('/__control/keys', { valid: [USER_KEY] });
    receiver = await startTextReceiver(receiverBinary);
  });

  after(async () => {
    await receiver?.stop();
    await endDictationRun({ app, peers, stopWindowManager, xdg, phrase });
  });

  test('held Alt+D: recording image and ducked sink while held, both back after release, start and stop sounds heard', async () => {
    await run('pactl', ['set-sink-volume', await defaultSink(), '80%', '60%']);
    assert.deepEqual(await sinkVolume(), START_VOLUME);
    assert.match(await icon(), /'sorvel-idle-symbolic'/);
    await peers.speech.control('/__control/script', { scripts: [SPEECH_OK] });
    const heard = await recordSink();
    const ducked = START_VOLUME.map((v) => Math.round((v * DUCK_PERCENT) / 100));

    const from = await hold(async () => {
      await until('the recording image', icon, (v) => /'sorvel-recording-symbolic'/.test(v));
      await until('the ducked sink', sinkVolume, (v) => nearly(v, ducked));
      await run('paplay', ['--device=micfeed', phrase]);
    });
    await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 20000 });
    assert.equal(await receiver.waitForText('Desktop check'), 'Desktop check');
    await until('the idle image', icon, (v) => /'sorvel-idle-symbolic'/.test(v));
    assert.deepEqual(await until('the restored sink', sinkVolume, (v) => nearly(v, START_VOLUME, 0)), START_VOLUME);

    // The stop sound can reach the sink well after the release on a busy machine.
    await until('both sounds', async () => sounds(heard.samples()), (list) => list.length >= 2, 60000);
    // Time for a third sound to show up if one were played.
    await sleep(300);
    const played = sounds(await heard.stop());
    assert.equal(played.length, 2, `two sounds on the sink: ${JSON.stringify(played)}`);
    const [start, stop] = played;
    assert.ok(Math.abs(start.hz - 1320) < 60, `the start sound first: ${JSON.stringify(played)}`);
    assert.ok(Math.abs(stop.hz - 880) < 60, `then the stop sound: ${JSON.stringify(played)}`);
    assert.ok(stop.atSeconds - start.atSeconds > 1, 'the stop sound comes with the release, not with the start');
    for (const s of played) assert.ok(s.ms >= 30 && s.ms <= 60, `a short beep: ${JSON.stringify(s)}`);
  });

  // The session's window manager draws no transparency: without a compositing
  // manager the island's window is cut to its pill, or its transparent rest
  // would be black over the user's work.
  test('without a compositor the island is cut to its pill and the desktop shows beside it; with one the window is whole', async () => {
    const xDesk = (...args) => run('/usr/bin/python3', [path.join(here, 'lib/x_desk.py'), ...args]);
    const shape = async (id) => JSON.parse((await xDesk('shape', String(id))).stdout);
    const pixel = async (file, x, y) => (await run('convert', [file, '-format', `%[pixel:p{${x},${y}}]`, 'info:'])).stdout.trim();
    const isPill = (rects) => Array.isArray(rects) && rects.length === 1 && rects[0].y === 0 && rects[0].width < 640 && rects[0].height < 220;
    const WHOLE = [{ x: 0, y: 0, width: 640, height: 220 }];
    const shot = path.join(xdg.root, 'island.png');
    // Only the desktop lies beneath the corner the island is moved to.
    await app.invoke('main', 'window|hide', { label: 'main' });
    await xDesk('root-colour', '3366cc');
    await peers.speech.control('/__control/script', { scripts: [SPEECH_OK] });
    try {
      const from = await hold(async () => {
        const id = await until('the island on screen', async () => {
          const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Sorvel Island$']);
          return Number(stdout.trim().split('\n')[0]);
        }, (v) => Number.isInteger(v) && v > 0);
        const want = { x: 1280 - 640, y: 1024 - 220 };
        let settled = 0;
        await until('the island in the corner', async () => {
          const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', String(id)]);
          const at = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
          settled = Number(at.X) === want.x && Number(at.Y) === want.y ? settled + 1 : 0;
          if (!settled) await app.invoke('island', 'window|set_position', want);
          return settled;
        }, (n) => n >= 3);
        const [pill] = await until('the island cut to its pill', () => shape(id), isPill);
        await app.screenshot(shot);
        const below = await pixel(shot, want.x + pill.x + Math.floor(pill.width / 2), want.y + pill.height + 40);
        const beside = await pixel(shot, want.x + 5, want.y + Math.floor(pill.height / 2));
        const inside = await pixel(shot, want.x + pill.x + Math.floor(pill.width / 2), want.y + Math.floor(pill.height / 2));
        assert.deepEqual([below, beside], ['srgb(51,102,204)', 'srgb(51,102,204)'], 'the desktop beside and below the pill');
        assert.notEqual(inside, 'srgb(51,102,204)', 'the pill itself is drawn');

        // A compositor starts: the window is whole again; it stops: cut again.
        const compositor = spawn('/usr/bin/python3', [path.join(here, 'lib/x_desk.py'), 'compositor'], { stdio: ['pipe', 'pipe', 'inherit'] });
        try {
          await new Promise((resolve, reject) => {
            compositor.stdout.once('data', resolve);
            compositor.once('exit', (code) => reject(new Error(`the compositor stand-in ended (${code})`)));
          });
          assert.deepEqual(await until('the whole window', () => shape(id), (r) => JSON.stringify(r) === JSON.stringify(WHOLE)), WHOLE);
        } finally {
          compositor.stdin.end();
        }
        assert.ok(isPill(await until('the pill again', () => shape(id), isPill)));
        await run('paplay', ['--device=micfeed', phrase]);
      });
      await app.waitForLine(/\[dictation\] state → (completed|failed)/, { stderr: true, from, timeout: 20000 });
    } finally {
      await xDesk('root-colour', '000000');
      await app.invoke('main', 'window|show', { label: 'main' });
      await receiver.clear();
    }
  });

  for (const { systemMode, told } of [
    { systemMode: 'errors', told: 1 },
    { systemMode: 'off', told: 0 },
  ]) {
    test(`a failed dictation with notifications "${systemMode}": ${told} notification(s)`, async () => {
      await launch(systemMode);
      await receiver.clear();
      await peers.speech.control('/__control/script', { scripts: [SPEECH_FAULT] });
      await peers.backend.control('/__control/log/clear', {});
      const before = notifications().length;
      await hold(async () => {
        await until('the recording image', icon, (v) => /'sorvel-recording-symbolic'/.test(v));
        await run('paplay', ['--device=micfeed', phrase]);
      });
      const [call] = await until('the failed report', () => endSessionCalls(peers.backend), (list) => list.length >= 1, 30000);
      assert.equal(call.input.status, 'failed');
      if (told) await until('the notification', async () => notifications().length - before, (n) => n >= told);
      // Time for one more notification to show up if one were sent.
      await sleep(1500);
      const sent = notifications().slice(before);
      assert.deepEqual(sent.map((n) => n.body), Array(told).fill(FAILED_TEXT));
      assert.equal(await receiver.text(), '', 'nothing typed');
      await until('the idle image', icon, (v) => /'sorvel-idle-symbolic'/.test(v));
      // The page asks for the idle image and the restore apart, and the restore runs on a pool thread: it may trail the image.
      assert.deepEqual(await until('the restored sink', sinkVolume, (v) => nearly(v, START_VOLUME, 0)), START_VOLUME, 'the sink is back after a failure too');
    });
  }
});

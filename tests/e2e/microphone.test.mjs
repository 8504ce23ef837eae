// The microphone path of the real executable against the session's private
// PulseAudio server: speech from espeak-ng plays into the virtual microphone,
// the page starts the native capture, receives 16 kHz mono PCM whose length
// matches the time it ran, sees level readings in the island, parks the
// worker with keep-warm (the channel ends with one end marker after its last
// chunk) and gets audio again at once on the next start.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { startApp } from './lib/app.mjs';

const run = promisify(execFile);
// The capture streams the session's sound server has, by index.
const sourceOutputs = async (server = process.env.PULSE_SERVER) => {
  const { stdout } = await run('pactl', ['list', 'short', 'source-outputs'], { env: { ...process.env, PULSE_SERVER: server } });
  return stdout.split('\n').map((l) => l.split('\t')[0]).filter(Boolean);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const haveAudio = Boolean(process.env.PULSE_SERVER) && (() => {
  try {
    execFileSync('pactl', ['info'], { stdio: 'ignore' });
    execFileSync('espeak-ng', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

// Page-side helpers: a capture whose channel keeps statistics instead of
// printing every chunk, and the web view's own device list.
const SCRIPT = `
(() => {
  const e2e = window.__e2e;
  if (!e2e) return;
  const captures = [];
  e2e.ops.micStart = async ({ sampleRate = 16000, deviceLabel = null }) => {
    const stats = { bytes: 0, messages: 0, sumSquares: 0, peak: 0, firstAt: null, startedAt: performance.now(), bad: 0, ends: 0, afterEnd: 0, silentTail: 0 };
    captures.push(stats);
    const channel = new e2e.bridge.Channel((message) => {
      if (message && message.end === true && !Array.isArray(message)) {
        stats.ends += 1;
        return;
      }
      if (stats.ends > 0) stats.afterEnd += 1;
      if (!Array.isArray(message) || message.length % 2 !== 0) stats.bad += 1;
      if (stats.firstAt === null) stats.firstAt = performance.now();
      stats.messages += 1;
      stats.bytes += message.length;
      let loud = false;
      for (let i = 0; i + 1 < message.length; i += 2) {
        let v = message[i] | (message[i + 1] << 8);
        if (v >= 32768) v -= 65536;
        if (v !== 0) loud = true;
        stats.sumSquares += v * v;
        stats.peak = Math.max(stats.peak, Math.abs(v));
      }
      // How much audio has been pure silence since the last sound.
      stats.silentTail = loud ? 0 : stats.silentTail + message.length;
    });
    await e2e.bridge.invoke('microphone_start', { sampleRate, deviceLabel, channel });
    stats.runningAt = performance.now();
    return captures.length - 1;
  };
  // Stops from the page, so the recorded time holds no harness round trips.
  e2e.ops.micStop = async ({ keepWarm }) => {
    const last = captures[captures.length - 1];
    if (last) last.stopAskedAt = performance.now();
    await e2e.bridge.invoke('microphone_stop', { keepWarm });
    if (last) last.stoppedAt = performance.now();
    return true;
  };
  const statsOf = (index) => {
    const s = captures[index];
    return { ...s, firstAfterMs: s.firstAt === null ? null : s.firstAt - s.startedAt };
  };
  e2e.ops.micStats = ({ index }) => statsOf(index);
  // Waits until the capture's figures reach every one of \`least\` (e.g. { bytes: 8000 }).
  e2e.ops.micWait = async ({ index, least }) => {
    const s = captures[index];
    await e2e.until(() => Object.entries(least).every(([key, value]) => s[key] >= value), 'capture ' + index + ' to reach ' + JSON.stringify(least));
    return statsOf(index);
  };
  e2e.ops.inputDevices = async () => {
    let devices = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
    let primed = null;
    if (devices.length === 0 || devices.some((d) => !d.label.trim())) {
      try {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        stream.getTracks().forEach((t) => t.stop());
        primed = 'ok';
      } catch (error) {
        primed = String(error && error.name ? error.name + ': ' + error.message : error);
      }
      devices = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
    }
    return { primed, labels: devices.map((d) => d.label) };
  };
})();
`;

describe('microphone capture in the real executable', { skip: haveAudio ? false : 'needs the PulseAudio server of tests/desktop/session.sh and espeak-ng' }, () => {
  let app;
  let work;
  let feeder = null;
  let feeding = false;

  const startFeeding = async () => {
    const wav = path.join(work, 'speech.wav');
    await run('espeak-ng', ['-v', 'en', '-s', '160', '-w', wav, 'Hold the shortcut, speak, and release it. The words appear where the cursor is.']);
    feeding = true;
    const loop = () => {
      if (!feeding) return;
      feeder = spawn('paplay', ['--device=micfeed', wav], { stdio: 'ignore' });
      feeder.once('exit', () => setTimeout(loop, 0));
    };
    loop();
  };

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'sorvel-mic-e2e-'));
    await startFeeding();
    app = await startApp({ script: SCRIPT });
    await Promise.all([app.ready('main'), app.ready('island')]);
    await app.listen('island', 'island:mic-level');
    await app.listen('main', 'microphone:error');
  });

  after(async () => {
    feeding = false;
    feeder?.kill('SIGTERM');
    try {
      await app?.invoke('main', 'microphone_stop', { keepWarm: false });
    } catch {
      // the app may be gone already
    }
    await app?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('streams speech as 16 kHz mono, parks with keep-warm and resumes at once', async () => {
    const first = await app.page('main', 'micStart', { sampleRate: 16000 });
    // The recording's length is what is compared with the audio received,
    // counted from its first chunk.
    await app.page('main', 'micWait', { index: first, least: { messages: 1 } });
    await sleep(2000);
    await app.page('main', 'micStop', { keepWarm: true });
    await app.page('main', 'micWait', { index: first, least: { ends: 1 } });
    // Past the end marker nothing may come: only a pause can show that.
    await sleep(300);
    const one = await app.page('main', 'micStats', { index: first });

    assert.equal(one.bad, 0, 'every message is a JSON array of whole 16-bit samples');
    assert.equal(one.ends, 1, 'the stop ends the channel with one end marker');
    assert.equal(one.afterEnd, 0, 'no chunk comes after the end marker');
    // No more audio than the time from the start's call to the stop's answer,
    // and at least the time from the first chunk to the stop's call (a loaded
    // sound server may start the stream a good while after the start's
    // answer), give or take a block of the sound server at either end. Times
    // the page took, so a slow call widens the bounds only by its own length.
    const seconds = one.bytes / 2 / 16000;
    const surelyMs = one.stopAskedAt - one.firstAt;
    const atMostMs = one.stoppedAt - one.startedAt;
    const block = 0.1;
    assert.ok(seconds >= surelyMs / 1000 - block && seconds <= atMostMs / 1000 + block,
      `${seconds.toFixed(3)} s of audio for ${surelyMs.toFixed(0)} to ${atMostMs.toFixed(0)} ms of recording (first chunk ${one.firstAfterMs.toFixed(0)} ms after the start)`);
    const rms = Math.sqrt(one.sumSquares / (one.bytes / 2)) / 32768;
    assert.ok(rms > 0.005, `speech is not silence (rms ${rms.toFixed(4)})`);

    // Readings are throttled to one per 33 ms of capture, however fast the machine. They
    // reach the island apart from the main page's chunks, so they may trail them.
    await app.waitUntil(() => app.events('island', 'island:mic-level').some((e) => e.payload.rms > 0 && e.payload.peak >= e.payload.rms), {
      what: 'a level reading of the speech in the island',
    });
    const levels = app.events('island', 'island:mic-level');
    const capturedMs = one.stoppedAt - one.startedAt;
    const mostLevels = Math.ceil(capturedMs / 33.3) + 2;
    assert.ok(levels.length >= 1 && levels.length <= mostLevels, `${levels.length} level readings in ${capturedMs.toFixed(0)} ms (at most ${mostLevels})`);
    assert.ok(levels.some((e) => e.payload.rms > 0 && e.payload.peak >= e.payload.rms));

    const parked = await app.page('main', 'micStats', { index: first });
    assert.equal(parked.bytes, one.bytes, 'a parked worker delivers nothing');

    // Within the 15 s keep-warm: the same device resumes without reopening,
    // so the sound server has the same streams as before, and no new one.
    const parkedStreams = await sourceOutputs();
    const second = await app.page('main', 'micStart', { sampleRate: 16000 });
    // Audio flows again after the resume: 0.4 s of it.
    await app.page('main', 'micWait', { index: second, least: { bytes: 0.4 * 16000 * 2 } });
    assert.deepEqual(await sourceOutputs(), parkedStreams, 'the warm start resumed the parked stream');
    const oneLater = await app.page('main', 'micStats', { index: first });
    assert.equal(oneLater.bytes, one.bytes, 'the old channel gets nothing after the resume');

    const again = await app.page('main', 'micStart', { sampleRate: 16000 }).catch((e) => e);
    assert.equal(again.message, 'already running');

    await app.invoke('main', 'microphone_stop', { keepWarm: false });
    assert.deepEqual(app.events('main', 'microphone:error'), []);
  });

  test('mute keeps the stream flowing with silence and unmute brings the sound back', async () => {
    const index = await app.page('main', 'micStart', { sampleRate: 16000 });
    await app.page('main', 'micWait', { index, least: { bytes: 0.3 * 16000 * 2, sumSquares: 1 } });
    await app.invoke('main', 'microphone_set_muted', { muted: true });
    // Chunks already on their way still carry sound; a second of silence in
    // a row (longer than any pause in the speech) is the mute's.
    const mutedFrom = await app.page('main', 'micWait', { index, least: { silentTail: 16000 * 2 } });
    const mutedTo = await app.page('main', 'micWait', { index, least: { bytes: mutedFrom.bytes + 8000 } });
    assert.ok(mutedTo.bytes - mutedFrom.bytes >= 8000, 'chunks keep coming while muted');
    assert.equal(mutedTo.sumSquares, mutedFrom.sumSquares, 'muted chunks are silence');
    await app.invoke('main', 'microphone_set_muted', { muted: false });
    const after = await app.page('main', 'micWait', { index, least: { sumSquares: mutedTo.sumSquares + 1 } });
    assert.ok(after.sumSquares > mutedTo.sumSquares, 'sound again after unmuting');
    await app.invoke('main', 'microphone_stop', { keepWarm: false });
  });

  test('a page reloaded mid-capture takes the capture over on its next start', async () => {
    const readies = app.findMarks('ready', { window: 'main' }).length;
    await app.page('main', 'micStart', { sampleRate: 16000 });
    await app.page('main', 'reload');
    await app.ready('main', { count: readies + 1 });
    const index = await app.page('main', 'micStart', { sampleRate: 16000 }).catch((e) => e);
    assert.equal(typeof index, 'number', `start after the reload: ${index && index.message}`);
    const stats = await app.page('main', 'micWait', { index, least: { bytes: 1 } });
    assert.ok(stats.bytes > 0, 'the new page receives the audio');
    await app.invoke('main', 'microphone_stop', { keepWarm: false });
  });

  test('a device label the web view lists is one the native side opens', async () => {
    const { stdout } = await run('pactl', ['list', 'sources']);
    const descriptions = [...stdout.matchAll(/^\s*Description: (.+)$/gm)].map((m) => m[1].trim());
    assert.ok(descriptions.includes('TestVirtualMic'), descriptions.join(', '));

    const listed = await app.page('main', 'inputDevices', {}, { timeout: 15000 });
    const usable = listed.labels.filter((l) => l.trim());
    // WebKit names inputs by their PulseAudio descriptions (monitors are not listed).
    assert.ok(usable.includes('TestVirtualMic'), `web view labels: ${JSON.stringify(listed)}`);
    for (const label of usable) assert.ok(descriptions.includes(label), `"${label}" is a PulseAudio source description`);
    for (const label of usable) {
      const index = await app.page('main', 'micStart', { sampleRate: 16000, deviceLabel: label }).catch((e) => e);
      assert.equal(typeof index, 'number', `"${label}" from the web view: ${index && index.message}`);
      await app.invoke('main', 'microphone_stop', { keepWarm: false });
    }
  });
});

// A sound server of the test's own with speakers and nothing else: the
// server's fallback default input is then the speakers' monitor.
async function startSpeakersOnlyServer(dir) {
  const socket = path.join(dir, 'native');
  const script = path.join(dir, 'speakers.pa');
  writeFileSync(script, `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1\nload-module module-null-sink sink_name=speakers sink_properties=device.description=OnlySpeakers\n`);
  mkdirSync(path.join(dir, 'xdg'), { mode: 0o700 });
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: path.join(dir, 'xdg') };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.DISPLAY;
  delete env.PULSE_SERVER;
  const daemon = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--system=false', '-F', script, '--log-target=stderr'], { env, stdio: 'ignore' });
  // The server writes into its runtime folder until it is gone; the folder is removed after.
  const exited = new Promise((resolve) => daemon.once('exit', resolve));
  const server = `unix:${socket}`;
  for (;;) {
    try {
      const { stdout } = await run('pactl', ['get-default-source'], { env: { ...process.env, PULSE_SERVER: server } });
      return { server, daemon, exited, defaultSource: stdout.trim() };
    } catch {
      if (daemon.exitCode !== null) throw new Error('the speakers-only sound server did not start');
      await sleep(25);
    }
  }
}

describe('a computer with speakers and no microphone', { skip: haveAudio ? false : 'needs PulseAudio and tests/desktop/session.sh' }, () => {
  let app;
  let work;
  let pulse;

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'sorvel-nomic-e2e-'));
    pulse = await startSpeakersOnlyServer(work);
    app = await startApp({ script: SCRIPT, env: { PULSE_SERVER: pulse.server } });
    await app.ready('main');
  });

  after(async () => {
    await app?.stop();
    if (pulse) {
      pulse.daemon.kill('SIGTERM');
      await pulse.exited;
    }
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('lists no microphone and fails a capture with "no input device" instead of recording the speakers', async () => {
    assert.equal(pulse.defaultSource, 'speakers.monitor', 'the server falls back to the monitor');
    const listed = await app.page('main', 'inputDevices', {}, { timeout: 15000 });
    assert.deepEqual(listed.labels.filter((l) => l.trim()), []);
    const started = await app.page('main', 'micStart', { sampleRate: 16000 }).catch((e) => e);
    assert.equal(started.message, 'no input device');
    const byLabel = await app.page('main', 'micStart', { sampleRate: 16000, deviceLabel: 'Monitor of OnlySpeakers' }).catch((e) => e);
    assert.equal(byLabel.message, 'device not found: Monitor of OnlySpeakers');
    const { stdout } = await run('pactl', ['list', 'short', 'source-outputs'], { env: { ...process.env, PULSE_SERVER: pulse.server } });
    assert.equal(stdout.trim(), '', 'nothing records from the speakers');
  });
});

// The dictation key held again, or its Alt still down, while the text of the
// last dictation is due: the real executable waits for the keyboard, then
// types the text once, reported completed; Escape under the held Alt stays
// ours while a session still wants it; a quit during the wait ends the
// program promptly and gives the volume back.
// Runs in tests/desktop/session.sh; starts openbox (which binds Alt+Escape)
// when the session has no window manager.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { waitFor } from './lib/app.mjs';
import { endDictationRun, endSessionCalls, holdKeys, startDictationRun } from './lib/dictation.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

const USER_KEY = 'sk-e2e-held-0043';
const DUCK_PERCENT = 50;
// pactl's raw values for 80 % and 60 %.
const START_VOLUME = [52428, 39321];
const TYPED = 'Held text for the receiver.';

/** The whole text once the audio ends; the answer waits at `gate` when one is given. */
function speechScript(text, gate) {
  const onEnd = [{ tokens: [{ text, is_final: true, language: 'en' }, { text: '<end>', is_final: true }] }, { tokens: [], finished: true }];
  return {
    onAudio: { after: 3, actions: [{ tokens: [{ text: 'Held', is_final: false, language: 'en' }] }] },
    onEnd: gate ? [{ hold: gate }, ...onEnd] : onEnd,
  };
}
const SILENT = { onEnd: [{ tokens: [{ text: '<end>', is_final: true }] }, { tokens: [], finished: true }] };

async function defaultSink() {
  return (await run('pactl', ['get-default-sink'])).stdout.trim();
}
async function sinkVolume() {
  const { stdout } = await run('pactl', ['get-sink-volume', await defaultSink()]);
  return [...stdout.matchAll(/:\s+(\d+)\s+\//g)].map((m) => Number(m[1]));
}
const nearly = (values, expected, slack = 2) =>
  values.length === expected.length && values.every((v, i) => Math.abs(v - expected[i]) <= slack);

/** Another client holding the keyboard device XTest types on, until the returned stop is called. */
async function takeTypingDevice() {
  const child = spawn('/usr/bin/python3', [path.join(here, 'lib', 'grab_device.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(String(d).trim()));
    child.once('error', reject);
  });
  assert.equal(line, 'grabbed');
  return () =>
    new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    });
}

async function activeWindowName() {
  return (await run('xdotool', ['getactivewindow', 'getwindowname'])).stdout.trim();
}

describe('the dictation key held while a text is due', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  const started = {};
  let peers;
  let app;
  let receiver;
  let phrase;

  before(async () => {
    await startDictationRun(started, {
      key: USER_KEY,
      say: 'Held text for the receiver.',
      prepare(xdg) {
        mkdirSync(path.join(xdg.appData, 'stores'), { recursive: true });
        writeFileSync(
          path.join(xdg.appData, 'stores', 'preferences.json'),
          JSON.stringify({ audio: { duckOtherApps: true, duckPercent: DUCK_PERCENT } }),
        );
      },
    });
    ({ peers, app, receiver, phrase } = started);
  });

  /** The stand-in's next conversations get these scripts, nothing left from before. */
  async function scripts(list) {
    await peers.speech.control('/__control/reset', {});
    await peers.speech.control('/__control/script', { scripts: list });
  }

  after(async () => {
    for (const key of ['d', 'alt', 'Escape']) await run('xdotool', ['keyup', key]).catch(() => {});
    await started.receiver?.stop();
    await endDictationRun(started);
  });

  test('pressed again in the tail and held past the insertion limit: typed once at the release, completed, never failed', { timeout: 180_000 }, async () => {
    await receiver.clear();
    // A press in the tail starts nothing; one just after it would get the default script.
    await scripts([speechScript(TYPED)]);
    await peers.backend.control('/__control/log/clear', {});
    await receiver.focus();
    let waiting;
    let letGo;
    const from = await holdKeys(app, ['alt', 'd'], async (since) => {
      await run('paplay', ['--device=micfeed', phrase]);
      // D let go and pressed again at once, Alt down all along: the press
      // comes in the tail (or just after it), and is held.
      await run('xdotool', ['keyup', 'd', 'keydown', 'd']);
      await app.waitForLine('[insertion] waiting for the held shortcut to be let go', { stderr: true, from: since, timeout: 30000 });
      waiting = Date.now();
      // Held until the page's limit for this text (20 s and 50 ms a
      // character) would have run out, and then some.
      const limitMs = 20_000 + 50 * TYPED.length;
      await waitFor(async () => Date.now() - waiting, (held) => held > limitMs + 3000, { what: 'the hold past the limit', timeout: limitMs * 2 });
      letGo = app.stderrLines.length;
    });
    assert.equal(await receiver.waitForText(TYPED), TYPED, 'the text reached the focused window');
    await app.waitForLine('[dictation] state → completed', { stderr: true, from: letGo, timeout: 30000 });
    const lines = app.stderrLines.slice(from);
    assert.equal(lines.some((l) => l.includes('[dictation] state → failed')), false, `never failed:\n${lines.join('\n')}`);
    assert.equal(
      app.stderrLines.slice(from, letGo).some((l) => l.includes('[dictation] state → completed')),
      false,
      'not reported inserted while the keys were held',
    );
    const calls = await waitFor(() => endSessionCalls(peers.backend), (list) => list.some((c) => c.input.status === 'done'));
    assert.deepEqual(calls.map((c) => c.input.status).filter((s) => s !== 'cancelled'), ['done']);
    // Typed once: nothing more comes once the session has ended.
    assert.equal(await receiver.text(), TYPED);
  });

  test('Alt still held after D while the final transcript is held back: Escape is ours, the target keeps the focus and gets the text, three times', { timeout: 180_000 }, async () => {
    for (let round = 1; round <= 3; round += 1) {
      await receiver.clear();
      const text = `Round ${round} held for the receiver.`;
      const gate = `final ${round}`;
      await scripts([speechScript(text, gate)]);
      await receiver.focus();
      const from = app.stderrLines.length;
      await run('xdotool', ['keydown', 'alt+d']);
      try {
        await app.waitForLine('[dictation] state → recording', { stderr: true, from, timeout: 15000 });
        await run('paplay', ['--device=micfeed', phrase]);
        await run('xdotool', ['keyup', 'd']);
        // The tail is over and the session waits in the background for its
        // final transcript, which the stand-in holds back.
        await waitFor(() => peers.speech.control('/__control/gates'), (g) => g.waiting.includes(gate), { what: `round ${round}: the final transcript asked for` });
        // Alt is still down: this is Alt+Escape, which the window manager binds too.
        await run('xdotool', ['key', 'Escape']);
        await peers.speech.control('/__control/release', { gate });
      } finally {
        await run('xdotool', ['keyup', 'd']);
        await run('xdotool', ['keyup', 'alt']);
      }
      assert.equal(await receiver.waitForText(text), text, `round ${round}: the text reached the target`);
      await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 30000 });
      assert.equal(await activeWindowName(), 'text receiver', `round ${round}: the window manager did not get the Escape`);
      const lines = app.stderrLines.slice(from);
      assert.equal(lines.some((l) => /\[dictation\] state → (cancelled|failed)/.test(l)), false, `round ${round}:\n${lines.join('\n')}`);
    }
  });

  test('the keys let go while another client holds the keyboard device: the release never comes, the text is typed all the same', { timeout: 120_000 }, async () => {
    await receiver.clear();
    await scripts([speechScript(TYPED)]);
    await receiver.focus();
    const from = app.stderrLines.length;
    await run('xdotool', ['keydown', 'alt+d']);
    let giveBack = null;
    try {
      await app.waitForLine('[dictation] state → recording', { stderr: true, from, timeout: 15000 });
      await run('paplay', ['--device=micfeed', phrase]);
      // The release goes to that client, not to us nor to the core keyboard.
      giveBack = await takeTypingDevice();
      await run('xdotool', ['keyup', 'd']);
      await run('xdotool', ['keyup', 'alt']);
      await giveBack();
      giveBack = null;
    } finally {
      // Only when a step above failed: another release would reach us now.
      if (giveBack) {
        await giveBack();
        await run('xdotool', ['keyup', 'd']);
        await run('xdotool', ['keyup', 'alt']);
      }
    }
    assert.equal(await receiver.waitForText(TYPED), TYPED, 'the text reached the focused window');
    await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 30000 });
    // The core keyboard still counts both keys down: let go there too, for the next test.
    await run('xdotool', ['keyup', 'd']);
    await run('xdotool', ['keyup', 'alt']);
  });

  // Last: the program does not outlive it.
  test('SIGTERM while a text waits for the held key: the program ends at once and the volume is given back', { timeout: 120_000 }, async () => {
    await receiver.clear();
    await run('pactl', ['set-sink-volume', await defaultSink(), '80%', '60%']);
    assert.ok(nearly(await sinkVolume(), START_VOLUME));
    const gate = 'first answer';
    await scripts([speechScript(TYPED, gate), SILENT]);
    await receiver.focus();
    await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
    await waitFor(() => peers.speech.control('/__control/gates'), (g) => g.waiting.includes(gate), { what: 'the first answer asked for' });
    // Pressed again and held: a new dictation records (the sink ducked) while
    // the first text waits for the keys.
    const again = app.stderrLines.length;
    await run('xdotool', ['keydown', 'alt+d']);
    try {
      await app.waitForLine('[dictation] state → recording', { stderr: true, from: again, timeout: 15000 });
      await peers.speech.control('/__control/release', { gate });
      await app.waitForLine('[insertion] waiting for the held shortcut to be let go', { stderr: true, from: again, timeout: 30000 });
      const ducked = START_VOLUME.map((v) => Math.round((v * DUCK_PERCENT) / 100));
      await waitFor(sinkVolume, (v) => nearly(v, ducked), { what: 'the ducked sink' });
      const info = await app.stop({ signal: 'SIGTERM' });
      assert.deepEqual(info, { code: 0, signal: null }, app.tail());
    } finally {
      await run('xdotool', ['keyup', 'd']);
      await run('xdotool', ['keyup', 'alt']);
    }
    assert.ok(nearly(await sinkVolume(), START_VOLUME), `the volume given back: ${await sinkVolume()}`);
    assert.equal(await receiver.text(), '', 'nothing typed after the program went');
  });
});

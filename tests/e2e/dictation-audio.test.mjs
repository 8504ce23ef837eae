// The microphone's side of whole dictations in the real executable, where it
// goes wrong in ways only a real sound server shows: a microphone slow to
// open (its start answered only after the key is released) still gives the
// speech service the audio up to 300 ms after the release, and a microphone
// pulled out mid-dictation (its source unloaded) still types every word said
// before. The app reaches the session's PulseAudio through a small TCP relay
// that can hold new connections back, which is what a slow device looks like.
// Runs in tests/desktop/session.sh; starts openbox for the focus when the
// session has no window manager.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { binary, makeXdg, startApp, waitFor } from './lib/app.mjs';
import {
  endDictationRun, endSessionCalls, ensureWindowManager, SIGN_IN_OP, signInWithSpeechKey, speak, startDictationPeers, startTextReceiver,
} from './lib/dictation.mjs';

const run = promisify(execFile);
const pactl = async (args) => (await run('pactl', args)).stdout.trim();

const USER_KEY = 'sk-e2e-audio-0042';
const MIC = { name: 'pullmic', description: 'PullOutMic' };
const TAIL_MS = 300;

const haveAudio = Boolean(process.env.PULSE_SERVER && process.env.DISPLAY);

const freePort = () =>
  new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

/**
 * A TCP relay to the sound server. While `hold()` is on, new connections are
 * accepted and kept waiting; `release()` lets them through. `waiting` counts
 * those held.
 */
async function startRelay(target) {
  let holding = false;
  const held = [];
  const sockets = new Set();
  const pipe = (client) => {
    const server = net.connect(target, '127.0.0.1');
    sockets.add(server);
    client.pipe(server);
    server.pipe(client);
    const end = () => {
      client.destroy();
      server.destroy();
    };
    client.on('error', end).on('close', end);
    server.on('error', end).on('close', end);
  };
  const relay = net.createServer((client) => {
    sockets.add(client);
    if (holding) {
      client.pause();
      held.push(client);
    } else pipe(client);
  });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  return {
    address: `tcp:127.0.0.1:${relay.address().port}`,
    hold: () => void (holding = true),
    release: () => {
      holding = false;
      for (const client of held.splice(0)) {
        pipe(client);
        client.resume();
      }
    },
    waiting: () => held.length,
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        relay.close(() => resolve());
      }),
  };
}

const loadMic = () =>
  pactl(['load-module', 'module-virtual-source', `source_name=${MIC.name}`, 'master=micfeed.monitor', `source_properties=device.description=${MIC.description}`]);

describe('the microphone in whole dictations', { skip: !haveAudio && 'needs tests/desktop/session.sh' }, () => {
  let peers;
  let xdg;
  let app;
  let receiver;
  let phrase;
  let stopWindowManager;
  let relay;
  let tcpModule = null;
  let micModule = null;
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');

  const sessions = async () => (await peers.speech.control('/__control/sessions')).sessions;
  const until = (what, read, ok, timeout = 15000) => waitFor(read, ok, { what, timeout, interval: 20, retry: true });

  before(async () => {
    assert.ok(existsSync(receiverBinary), `text receiver missing: ${receiverBinary}`);
    stopWindowManager = await ensureWindowManager();
    peers = await startDictationPeers();
    phrase = await speak('Pulled out mid dictation.');
    const port = await freePort();
    tcpModule = await pactl(['load-module', 'module-native-protocol-tcp', 'listen=127.0.0.1', `port=${port}`, 'auth-anonymous=1']);
    relay = await startRelay(port);
    micModule = await loadMic();
    xdg = makeXdg();
    mkdirSync(path.join(xdg.appData, 'stores'), { recursive: true });
    writeFileSync(path.join(xdg.appData, 'stores', 'preferences.json'), JSON.stringify({ audio: { inputDeviceLabel: MIC.description } }));
    app = await startApp({ xdg, env: { ...peers.env, PULSE_SERVER: relay.address }, script: SIGN_IN_OP });
    await app.ready('main');
    await signInWithSpeechKey(app, peers.rest, USER_KEY);
    receiver = await startTextReceiver(receiverBinary);
  });

  after(async () => {
    relay?.release();
    await receiver?.stop();
    await endDictationRun({ app, peers, stopWindowManager, xdg, phrase });
    await relay?.close();
    if (micModule) await pactl(['unload-module', micModule]).catch(() => {});
    if (tcpModule) await pactl(['unload-module', tcpModule]).catch(() => {});
  });

  // The first dictation of the app: nothing is parked, so the start opens the device.
  test('a microphone that opens only after the release still sends the audio up to 300 ms after it', async () => {
    await receiver.focus();
    await peers.speech.control('/__control/reset', {});
    relay.hold();
    const from = app.stderrLines.length;
    await run('xdotool', ['keydown', 'alt+d']);
    let releasedAt;
    try {
      // Counted from when the app showed it heard the press: a press it counts
      // as a tap, with no word heard, is cancelled instead.
      await app.waitForLine('[dictation] state → preparing', { stderr: true, from, timeout: 15000 });
      const heardAt = Date.now();
      // The speech stream is open (the key can be released) while the microphone is still held back.
      await until('the speech stream open, the microphone held', async () => ({ started: (await sessions())[0]?.start != null, waiting: relay.waiting(), held: Date.now() - heardAt }),
        (s) => s.started && s.waiting > 0 && s.held > 400);
    } finally {
      releasedAt = Date.now();
      await run('xdotool', ['keyup', 'd']);
      await run('xdotool', ['keyup', 'alt']);
    }
    await app.waitForLine('[dictation] state → finalizing', { stderr: true, from, timeout: 15000 });
    relay.release();
    await app.waitForLine(/\[dictation\] state → (completed|failed)/, { stderr: true, from, timeout: 30000 });
    const [session] = await sessions();
    assert.ok(session.audioBytes > 0, 'audio reached the speech socket');
    assert.ok(
      session.times.lastAudio >= releasedAt + TAIL_MS,
      `the capture went on to the tail's end: last audio ${Math.round(session.times.lastAudio - releasedAt)} ms after the release`,
    );
    assert.equal(await receiver.waitForText('Hello world'), 'Hello world');
    // The outbox reports the session after the text arrived; a report landing
    // after the next test cleared the backend's log would read as its own.
    await until('the session reported', () => endSessionCalls(peers.backend), (list) => list.some((c) => c.input.finalText === 'Hello world'), 30000);
    await receiver.clear();
  });

  test('a microphone pulled out mid-dictation types every word said before, five times over', async () => {
    for (let round = 1; round <= 5; round += 1) {
      await receiver.focus();
      await peers.speech.control('/__control/reset', {});
      await peers.backend.control('/__control/log/clear', {});
      // What the service "hears": the first words are final while the user speaks, the rest at the end.
      await peers.speech.control('/__control/script', {
        scripts: [
          {
            onAudio: { after: 3, actions: [{ tokens: [{ text: 'Pulled', is_final: true, language: 'en' }, { text: ' out', is_final: true, language: 'en' }] }] },
            onEnd: [{ tokens: [{ text: ' mid dictation.', is_final: true, language: 'en' }, { text: '<end>', is_final: true }] }, { tokens: [], finished: true }],
          },
        ],
      });
      if (!micModule) micModule = await loadMic();
      const from = app.stderrLines.length;
      await run('xdotool', ['keydown', 'alt+d']);
      try {
        await app.waitForLine('[dictation] state → recording', { stderr: true, from, timeout: 15000 });
        const speaking = run('paplay', ['--device=micfeed', phrase]);
        // Pulled out once the first words were answered, while the phrase still plays.
        await until('the first words answered', async () => (await sessions())[0]?.frames.filter((f) => f.type === 'binary').length ?? 0, (n) => n >= 6);
        await pactl(['unload-module', micModule]);
        micModule = null;
        await app.waitForLine('[dictation] state → finalizing', { stderr: true, from, timeout: 15000 });
        await speaking;
      } finally {
        await run('xdotool', ['keyup', 'd']);
        await run('xdotool', ['keyup', 'alt']);
      }
      const [call] = await until('the finished session', () => endSessionCalls(peers.backend), (list) => list.length >= 1, 30000);
      assert.deepEqual(
        { round, status: call.input.status, failureReason: call.input.failureReason, finalText: call.input.finalText },
        { round, status: 'done', failureReason: 'audio_lost', finalText: 'Pulled out mid dictation.' },
      );
      assert.equal(await receiver.waitForText('Pulled out mid dictation.'), 'Pulled out mid dictation.', `round ${round}`);
      await receiver.clear();
    }
  });
});

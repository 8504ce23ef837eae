// The paste fallback in a whole dictation on the desktop. Every keycode of the
// keyboard is given a symbol first, so "é" cannot be typed: the host types
// "Caf", fails, and the page pastes the rest with Control+V. The receiving
// window reads the clipboard late, or never: a late read still gets the
// dictated text, a paste nobody read is a failed insertion, not a success,
// and either way the clipboard keeps the pasted text. Runs in
// tests/desktop/session.sh.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { binary, makeXdg, startApp, waitFor } from './lib/app.mjs';
import {
  endDictationRun, endSessionCalls, ensureWindowManager, holdKeys, SIGN_IN_OP, signInWithSpeechKey, startDictationPeers, startTextReceiver, speak,
} from './lib/dictation.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

const USER_KEY = 'sk-e2e-paste-0042';
const DICTATED = 'Café au lait';
const USERS_CLIPBOARD = 'what the user copied';
const PASTED = 'é au lait';

function speechScript() {
  return {
    onAudio: { after: 3, actions: [{ tokens: [{ text: 'Café', is_final: true, language: 'en' }] }] },
    onEnd: [{ tokens: [{ text: ' au lait', is_final: true, language: 'en' }, { text: '<end>', is_final: true }] }, { tokens: [], finished: true }],
  };
}

/** Leaves the keyboard without a spare keycode until the returned function is called. */
async function fillKeymap() {
  const child = spawn('/usr/bin/python3', [path.join(here, 'lib', 'fill_keymap.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const said = await new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(String(d).trim()));
    exited.then(() => reject(new Error('fill_keymap.py exited')));
  });
  assert.match(said, /^filled \d+$/);
  return async () => {
    child.stdin.end();
    await exited;
  };
}

/** A clipboard manager's part: another program that reads every new clipboard text at once. */
async function startClipboardReader(binaryPath) {
  const child = spawn(binaryPath, ['--clipboard-reader'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const reads = [];
  let ready;
  const started = new Promise((resolve) => (ready = resolve));
  let rest = '';
  child.stdout.on('data', (chunk) => {
    rest += chunk;
    for (let nl = rest.indexOf('\n'); nl >= 0; nl = rest.indexOf('\n')) {
      const line = rest.slice(0, nl);
      rest = rest.slice(nl + 1);
      if (line === 'ready') ready();
      else if (line.startsWith('read ')) reads.push(line.slice(5));
    }
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await Promise.race([started, exited.then(() => Promise.reject(new Error('the clipboard reader exited')))]);
  return {
    reads,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

describe('the paste fallback waits for the target to read the clipboard', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let peers;
  let xdg;
  let app;
  let phrase;
  let stopWindowManager;
  let restoreKeymap;
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');

  before(async () => {
    assert.ok(existsSync(receiverBinary), `text receiver missing: ${receiverBinary}`);
    stopWindowManager = await ensureWindowManager();
    peers = await startDictationPeers();
    phrase = await speak('Café au lait.');
    xdg = makeXdg();
    app = await startApp({ xdg, env: peers.env, script: SIGN_IN_OP });
    await app.ready('main');
    await signInWithSpeechKey(app, peers.rest, USER_KEY);
    restoreKeymap = await fillKeymap();
  });

  after(async () => {
    await restoreKeymap?.();
    await endDictationRun({ app, peers, stopWindowManager, xdg, phrase });
  });

  /** One dictation into `receiver`, which holds the user's clipboard text; resolves to the state it ended in. */
  async function dictateInto(receiver) {
    await receiver.clip(USERS_CLIPBOARD);
    await peers.speech.control('/__control/script', { scripts: [speechScript()] });
    await peers.backend.control('/__control/log/clear', {});
    await receiver.focus();
    const from = await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
    const line = await app.waitForLine(/\[dictation\] state → (completed|failed|cancelled)/, { stderr: true, from, timeout: 30000 });
    return line.match(/state → (\w+)/)[1];
  }

  test('a window that reads the clipboard 1.5 s after Control+V gets the dictated text', async () => {
    const receiver = await startTextReceiver(receiverBinary, { pasteAfter: 1500 });
    try {
      assert.equal(await dictateInto(receiver), 'completed');
      assert.equal(await receiver.waitForText(DICTATED), DICTATED, 'typed up to the é, the rest pasted');
      assert.equal(await app.invoke('main', 'clipboard|read_text'), PASTED);
      const [{ input }] = await waitFor(() => endSessionCalls(peers.backend), (list) => list.length >= 1);
      assert.equal(input.status, 'done');
      assert.equal(input.insertMethod, 'clipboard');
    } finally {
      await receiver.stop();
    }
  });

  test('a program that reads the paste through a second connection of its own gets it and it counts', async () => {
    const manager = await startClipboardReader(receiverBinary);
    const receiver = await startTextReceiver(receiverBinary, { secondConnection: true });
    try {
      assert.equal(await dictateInto(receiver), 'completed');
      assert.equal(await receiver.waitForText(DICTATED), DICTATED);
      const [{ input }] = await waitFor(() => endSessionCalls(peers.backend), (list) => list.length >= 1);
      assert.equal(input.status, 'done');
      assert.equal(input.insertMethod, 'clipboard');
    } finally {
      await receiver.stop();
      await manager.stop();
    }
  });

  test('a window that never reads the clipboard: the dictation is not counted as inserted, and the text waits on the clipboard', async () => {
    const receiver = await startTextReceiver(receiverBinary, { pasteAfter: 'never' });
    try {
      assert.equal(await dictateInto(receiver), 'failed');
      assert.equal(await receiver.text(), 'Caf', 'only the typed part arrived');
      assert.equal(await app.invoke('main', 'clipboard|read_text'), PASTED);
      const [{ input }] = await waitFor(() => endSessionCalls(peers.backend), (list) => list.length >= 1);
      assert.equal(input.status, 'failed');
      assert.equal(input.failureReason, 'insertion_failed');
      assert.equal('insertMethod' in input, false);
    } finally {
      await receiver.stop();
    }
  });

  test('a clipboard manager reading every new text does not make a paste the window never read count as inserted', async () => {
    const manager = await startClipboardReader(receiverBinary);
    const receiver = await startTextReceiver(receiverBinary, { pasteAfter: 'never' });
    try {
      assert.equal(await dictateInto(receiver), 'failed');
      assert.ok(manager.reads.includes(PASTED), 'the manager read the text handed out for the paste');
      assert.equal(await receiver.text(), 'Caf', 'only the typed part arrived');
      const [{ input }] = await waitFor(() => endSessionCalls(peers.backend), (list) => list.length >= 1);
      assert.equal(input.status, 'failed');
      assert.equal(input.failureReason, 'insertion_failed');
    } finally {
      await receiver.stop();
      await manager.stop();
    }
  });

  test('with a clipboard manager reading too, the window that reads the paste late gets it and it counts', async () => {
    const manager = await startClipboardReader(receiverBinary);
    const receiver = await startTextReceiver(receiverBinary, { pasteAfter: 1500 });
    try {
      assert.equal(await dictateInto(receiver), 'completed');
      assert.equal(await receiver.waitForText(DICTATED), DICTATED);
      assert.ok(manager.reads.includes(PASTED), 'the manager read it first');
      const [{ input }] = await waitFor(() => endSessionCalls(peers.backend), (list) => list.length >= 1);
      assert.equal(input.insertMethod, 'clipboard');
    } finally {
      await receiver.stop();
      await manager.stop();
    }
  });
});

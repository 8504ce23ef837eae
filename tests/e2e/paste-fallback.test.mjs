// The paste fallback in a whole dictation on the desktop. Every keycode of the
// keyboard is given a symbol first, so "é" cannot be typed: the host types
// "Caf", fails, and the page pastes the rest with Control+V. The receiving
// window reads the clipboard late, or never: a late read still gets the
// dictated text, a paste nobody read is a failed insertion, not a success,
// and either way the clipboard keeps the pasted text. Runs in
// tests/desktop/session.sh.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { binary, makeXdg, removeTree, startApp } from './lib/app.mjs';
import { DEMO, ensureWindowManager, SIGN_IN_OP, startPeer, startTextReceiver, speak } from './lib/dictation.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

async function control(base, pathname, body) {
  const res = await fetch(`${base}/__control/${pathname}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return res.json();
}

const endSessionCalls = async (backend) =>
  (await control(backend.url, 'log')).calls.filter((c) => c.path === 'dictation.endSession');

async function waitFor(read, ok, { timeout = 15000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out; last: ${JSON.stringify(value)}`);
    await sleep(interval);
  }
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

describe('the paste fallback waits for the target to read the clipboard', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let backend;
  let rest;
  let speech;
  let xdg;
  let app;
  let phrase;
  let stopWindowManager;
  let restoreKeymap;
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');

  before(async () => {
    assert.ok(existsSync(receiverBinary), `text receiver missing: ${receiverBinary}`);
    stopWindowManager = await ensureWindowManager();
    [backend, rest, speech] = await Promise.all([startPeer('backend', ['--demo']), startPeer('soniox-rest'), startPeer('soniox')]);
    phrase = await speak('Café au lait.');
    xdg = makeXdg();
    app = await startApp({
      xdg,
      env: { SORVEL_API_BASE: backend.url, SORVEL_SONIOX_REST: rest.url, SORVEL_SONIOX_WS: `${speech.url}/transcribe-websocket` },
      script: SIGN_IN_OP,
    });
    await app.ready('main');
    assert.equal(await app.invoke('main', 'secrets_set', { provider: 'soniox', value: USER_KEY }), null);
    await rest.control('/__control/keys', { valid: [USER_KEY] });
    await app.page('main', 'signIn', DEMO, { timeout: 20000 });
    await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, timeout: 20000 });
    restoreKeymap = await fillKeymap();
  });

  after(async () => {
    await restoreKeymap?.();
    try {
      await app?.invoke('main', 'secrets_delete', { provider: 'soniox' });
    } catch {
      // the app may already be gone
    }
    await app?.stop();
    await Promise.all([backend, rest, speech].map((peer) => peer?.stop()));
    await stopWindowManager?.();
    if (xdg) removeTree(xdg.root);
    if (phrase) rmSync(path.dirname(phrase), { recursive: true, force: true });
  });

  /** One dictation into `receiver`, which holds the user's clipboard text; resolves to the state it ended in. */
  async function dictateInto(receiver) {
    await receiver.clip(USERS_CLIPBOARD);
    await speech.control('/__control/script', { scripts: [speechScript()] });
    await control(backend.url, 'log/clear', {});
    await receiver.focus();
    const from = app.stderrLines.length;
    await run('xdotool', ['keydown', 'alt+d']);
    try {
      await app.waitForLine('[dictation] state → recording', { stderr: true, from, timeout: 15000 });
      await run('paplay', ['--device=micfeed', phrase]);
    } finally {
      await run('xdotool', ['keyup', 'd']);
      await run('xdotool', ['keyup', 'alt']);
    }
    const line = await app.waitForLine(/\[dictation\] state → (completed|failed|cancelled)/, { stderr: true, from, timeout: 30000 });
    return line.match(/state → (\w+)/)[1];
  }

  test('a window that reads the clipboard 1.5 s after Control+V gets the dictated text', async () => {
    const receiver = await startTextReceiver(receiverBinary, { pasteAfter: 1500 });
    try {
      assert.equal(await dictateInto(receiver), 'completed');
      assert.equal(await receiver.waitForText(DICTATED), DICTATED, 'typed up to the é, the rest pasted');
      assert.equal(await app.invoke('main', 'clipboard|read_text'), PASTED);
      const [{ input }] = await waitFor(() => endSessionCalls(backend), (list) => list.length >= 1);
      assert.equal(input.status, 'done');
      assert.equal(input.insertMethod, 'clipboard');
    } finally {
      await receiver.stop();
    }
  });

  test('a window that never reads the clipboard: the dictation is not counted as inserted, and the text waits on the clipboard', async () => {
    const receiver = await startTextReceiver(receiverBinary, { pasteAfter: 'never' });
    try {
      assert.equal(await dictateInto(receiver), 'failed');
      assert.equal(await receiver.text(), 'Caf', 'only the typed part arrived');
      assert.equal(await app.invoke('main', 'clipboard|read_text'), PASTED);
      const [{ input }] = await waitFor(() => endSessionCalls(backend), (list) => list.length >= 1);
      assert.equal(input.status, 'failed');
      assert.equal(input.failureReason, 'insertion_failed');
      assert.equal('insertMethod' in input, false);
    } finally {
      await receiver.stop();
    }
  });
});

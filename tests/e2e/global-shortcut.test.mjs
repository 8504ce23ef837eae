// Global key grabs against the X server of the test session, seen from the
// page and from another X client.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { startApp } from './lib/app.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const grabKey = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lib', 'grab_key.py');

/** Whether another client can grab the key now ("grabbed") or someone holds it ("taken"). */
async function otherClientGrab(keysym, modifiers) {
  const { stdout } = await run('/usr/bin/python3', [grabKey, keysym, modifiers]);
  return stdout.trim();
}

/** Another client that keeps its grab until stopped. */
async function holdGrab(keysym, modifiers) {
  const child = spawn('/usr/bin/python3', [grabKey, keysym, modifiers, '--hold'], { stdio: ['pipe', 'pipe', 'inherit'] });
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

describe('global shortcuts', () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.ready('main');
  });
  after(async () => {
    await app?.stop();
  });

  const register = (shortcut) =>
    app.page('main', 'invokeWithChannel', { cmd: 'global-shortcut|register', args: { shortcuts: [shortcut] }, key: 'handler' });
  const statesSince = (from) =>
    app
      .findMarks('channel', { window: 'main' })
      .slice(from)
      .map((m) => [m.data.message.shortcut, m.data.message.state]);

  test('held for a second with auto-repeat and Alt let go first: one press, one release', async () => {
    const from = app.findMarks('channel', { window: 'main' }).length;
    await register('Alt+D');
    await run('xdotool', ['keydown', 'alt+d']);
    await sleep(1000); // the session's auto-repeat starts after 660 ms
    await run('xdotool', ['keyup', 'alt']);
    // D alone stays held a moment: what is under test is Alt let go first.
    await sleep(200);
    await run('xdotool', ['keyup', 'd']);
    await app.waitUntil(() => statesSince(from).length >= 2, { timeout: 30000 });
    // Time for a repeat, had one been let through, to show up.
    await sleep(300);
    assert.deepEqual(statesSince(from), [
      ['Alt+D', 'Pressed'],
      ['Alt+D', 'Released'],
    ]);
    await app.invoke('main', 'global-shortcut|unregister', { shortcuts: ['Alt+D'] });
  });

  test('a combination another program has taken is refused and not counted as ours', async () => {
    const stop = await holdGrab('j', 'ctrl+alt');
    try {
      await assert.rejects(register('Ctrl+Alt+J'), /in use by another application/);
      assert.equal(await app.invoke('main', 'global-shortcut|is_registered', { shortcut: 'Ctrl+Alt+J' }), false);
    } finally {
      await stop();
    }
    await register('Ctrl+Alt+J');
    assert.equal(await otherClientGrab('j', 'ctrl+alt'), 'taken');
    await app.invoke('main', 'global-shortcut|unregister', { shortcuts: ['Ctrl+Alt+J'] });
    assert.equal(await otherClientGrab('j', 'ctrl+alt'), 'grabbed');
  });

  test('a page that reloads lets its grabs go at once, without asking the facility again', async () => {
    await register('Escape');
    assert.equal(await otherClientGrab('Escape', 'none'), 'taken');
    const readies = app.findMarks('ready', { window: 'main' }).length;
    await app.page('main', 'reload');
    await app.ready('main', { count: readies + 1 });
    assert.equal(await otherClientGrab('Escape', 'none'), 'grabbed');
  });
});

// The dictation key when another program has taken it: Alt+D is grabbed by
// another X client before sign-in, so the dictation cannot start. The
// capture dialog of the Shortcuts page says a combination another client
// holds is taken before Save; a free one is saved, the dictation starts with
// it, and a held dictation with it types into a focused window. And a saved
// combination another client holds at start: Alt+D is bound in its place,
// and the Shortcuts page shows Alt+D, says so, and refuses the saved one;
// History says so too, and with nothing bound both pages say that.
// Runs in tests/desktop/session.sh; starts openbox for the focus when the
// session has no window manager.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { binary, makeXdg, startApp } from './lib/app.mjs';
import {
  DEMO, endDictationRun, ensureWindowManager, heldPhraseScript, holdKeys, SIGN_IN_OP, speak, startDictationPeers, startTextReceiver,
} from './lib/dictation.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const USER_KEY = 'sk-e2e-shortcuts-0042';

/** Another X client holding a grab until its stop function is called. */
async function holdGrab(keysym, modifiers) {
  const child = spawn('/usr/bin/python3', [path.join(here, 'lib', 'grab_key.py'), keysym, modifiers, '--hold'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(String(d).trim()));
    child.once('error', reject);
  });
  assert.equal(line, 'grabbed', `another client holds ${modifiers}+${keysym}`);
  return () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', resolve);
      child.stdin.end();
    });
}

// Page ops: open the Shortcuts page and its dialog, press a combination as
// the dialog's keyboard listener sees it, read the dialog's status, Save.
const PAGE_OPS = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  const until = (read, what, ms = 20000) => e2e.until(read, what, ms);
  const button = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  e2e.ops.openCapture = async () => {
    await e2e.bridge.emit('app:navigate', { route: '/shortcuts' });
    const row = await until(() => document.querySelector('[data-action="dictation"]'), 'the dictation row');
    (await until(() => { const b = button(row, 'Change'); return b && !b.disabled && b; }, 'Change')).click();
    await until(() => document.querySelector('[data-slot="capture-preview"]'), 'the dialog');
    return true;
  };
  // The dialog listens on the window; another client's grab would keep a real press away from it.
  e2e.ops.pressCombo = async ({ key, code, ctrl, alt, shift }) => {
    for (const type of ['keydown', 'keyup']) {
      window.dispatchEvent(new KeyboardEvent(type, { key, code, ctrlKey: !!ctrl, altKey: !!alt, shiftKey: !!shift, bubbles: true, cancelable: true }));
    }
    const preview = document.querySelector('[data-slot="capture-preview"]');
    const dialog = preview.closest('[role="dialog"]');
    // This combination on show, and its check over.
    return until(() => {
      const shown = preview.querySelector('[data-slot="kbd-combo"]');
      const status = preview.getAttribute('data-status');
      if (!shown || !shown.getAttribute('aria-label').endsWith(' + ' + key.toUpperCase())) return null;
      if (status === 'checking' || status === 'idle') return null;
      return { status, text: dialog.querySelector('[role="status"]').textContent, canSave: button(dialog, 'Save').getAttribute('aria-disabled') !== 'true' && !button(dialog, 'Save').disabled };
    }, 'the check');
  };
  e2e.ops.dictationRow = async () => {
    await e2e.bridge.emit('app:navigate', { route: '/shortcuts' });
    const row = await until(() => document.querySelector('[data-action="dictation"]'), 'the dictation row');
    const note = await until(() => row.querySelector('[data-slot="saved-taken"]'), 'the note on the saved combination');
    return { combo: row.querySelector('[data-slot="key-combo"]').getAttribute('aria-label'), note: note.textContent };
  };
  // A page's word on the dictation key, and the keys it shows beside it.
  e2e.ops.bindingNote = async ({ route, within, slot }) => {
    await e2e.bridge.emit('app:navigate', { route });
    const root = await until(() => document.querySelector(within), within);
    const note = await until(() => root.querySelector('[data-slot="' + slot + '"]'), slot);
    const combo = root.querySelector('[data-slot="key-combo"]');
    const keys = combo ? combo.getAttribute('aria-label') : [...root.querySelectorAll('kbd')].map((k) => k.textContent).join(' + ');
    return { note: note.textContent, keys };
  };
  e2e.ops.save = () => {
    const dialog = document.querySelector('[data-slot="capture-preview"]').closest('[role="dialog"]');
    button(dialog, 'Save').click();
    return true;
  };
})();`;

describe('a dictation key another program has taken', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let peers;
  let xdg;
  let app;
  let receiver;
  let phrase;
  let stopWindowManager;
  const releases = [];
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');

  before(async () => {
    assert.ok(existsSync(receiverBinary), `text receiver missing: ${receiverBinary}`);
    stopWindowManager = await ensureWindowManager();
    peers = await startDictationPeers();
    await peers.rest.control('/__control/keys', { valid: [USER_KEY] });
    phrase = await speak('Note for Sorvel.');
    releases.push(await holdGrab('d', 'alt'), await holdGrab('j', 'ctrl+alt'));
    xdg = makeXdg();
    app = await startApp({
      xdg,
      env: peers.env,
      script: SIGN_IN_OP + PAGE_OPS,
    });
    await app.ready('main');
    assert.equal(await app.invoke('main', 'secrets_set', { provider: 'soniox', value: USER_KEY }), null);
    const from = app.stderrLines.length;
    await app.page('main', 'signIn', DEMO, { timeout: 20000 });
    await app.waitForLine('[dictation] runtime start failed at shortcut', { stderr: true, from, timeout: 30000 });
    receiver = await startTextReceiver(receiverBinary);
  });

  after(async () => {
    await receiver?.stop();
    await endDictationRun({ app, peers, stopWindowManager, xdg, phrase });
    for (const release of releases) await release();
  });

  test('with nothing bound, the Shortcuts and History pages say so', async () => {
    const unbound = 'Could not register the dictation shortcut (Alt+D). Another application may be using it. Choose another combination in Shortcuts.';
    const row = await app.page('main', 'bindingNote', { route: '/shortcuts', within: '[data-action="dictation"]', slot: 'shortcut-unbound' }, { timeout: 30000 });
    assert.deepEqual(row, { note: unbound, keys: 'Alt + D' });
    const history = await app.page('main', 'bindingNote', { route: '/history', within: '[data-page="history"]', slot: 'shortcut-unbound' }, { timeout: 30000 });
    assert.equal(history.note, unbound);
    if (process.env.E2E_SHOTS) await app.screenshot(path.join(process.env.E2E_SHOTS, 'history-unbound.png'));
  });

  test('the capture dialog says a combination grabbed by another program is taken, before Save', async () => {
    await app.page('main', 'openCapture', {}, { timeout: 30000 });
    const taken = await app.page('main', 'pressCombo', { key: 'j', code: 'KeyJ', ctrl: true, alt: true });
    assert.deepEqual(taken, { status: 'taken_external', text: 'This combination is already used by another app.', canSave: false });
    const free = await app.page('main', 'pressCombo', { key: 'k', code: 'KeyK', ctrl: true, alt: true });
    assert.equal(free.status, 'ok');
    assert.equal(free.canSave, true);
  });

  test('saving with the dictation stopped stores the combination, starts the dictation with it, and it dictates', async () => {
    const from = app.stderrLines.length;
    await app.page('main', 'save');
    await app.waitForLine('[dictation] shortcut registered: CmdOrCtrl+Alt+K', { stderr: true, from, timeout: 30000 });
    const state = await peers.backend.control('/__control/log');
    const updates = state.calls.filter((c) => c.path === 'shortcuts.update').map((c) => c.input);
    assert.deepEqual(updates, [{ action: 'dictation', combo: 'CmdOrCtrl+Alt+K' }], 'stored once, not rolled back');

    await peers.speech.control('/__control/script', { scripts: [heldPhraseScript('Note', 'Note for Sorvel.')] });
    await receiver.focus();
    const start = await holdKeys(app, ['ctrl', 'alt', 'k'], () => run('paplay', ['--device=micfeed', phrase]));
    await app.waitForLine('[dictation] state → completed', { stderr: true, from: start, timeout: 20000 });
    assert.equal(await receiver.waitForText('Note for Sorvel.'), 'Note for Sorvel.');
  });
});

describe('a saved dictation key another program has taken at start', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let peers;
  let xdg;
  let app;
  let release;

  before(async () => {
    peers = await startDictationPeers();
    await peers.rest.control('/__control/keys', { valid: [USER_KEY] });
    // The account's saved combination, set before this program reads it.
    const signIn = await fetch(`${peers.backend.url}/api/auth/sign-in/email`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', origin: 'sorvel-app://localhost' },
      body: JSON.stringify(DEMO),
    });
    assert.equal(signIn.status, 200);
    const cookie = signIn.headers.getSetCookie().map((c) => c.split(';')[0]).join('; ');
    const saved = await fetch(`${peers.backend.url}/trpc/shortcuts.update`, {
      method: 'POST',
      headers: { cookie, origin: 'sorvel-app://localhost', 'content-type': 'application/json' },
      body: JSON.stringify({ json: { action: 'dictation', combo: 'CmdOrCtrl+Alt+K' } }),
    });
    assert.equal(saved.status, 200);
    release = await holdGrab('k', 'ctrl+alt');
    xdg = makeXdg();
    app = await startApp({ xdg, env: peers.env, script: SIGN_IN_OP + PAGE_OPS });
    await app.ready('main');
    assert.equal(await app.invoke('main', 'secrets_set', { provider: 'soniox', value: USER_KEY }), null);
    const from = app.stderrLines.length;
    await app.page('main', 'signIn', DEMO, { timeout: 20000 });
    await app.waitForLine('[dictation] shortcut registered (fallback): Alt+D', { stderr: true, from, timeout: 30000 });
  });

  after(async () => {
    await endDictationRun({ app, peers, xdg });
    await release?.();
  });

  test('the Shortcuts page shows Alt+D, says the saved one is used by another app, and capturing it again is refused', async () => {
    const row = await app.page('main', 'dictationRow', {}, { timeout: 30000 });
    assert.equal(row.combo, 'Alt + D');
    assert.equal(row.note, 'Your saved shortcut Ctrl+Alt+K is used by another app, so this one works in its place.');
    await app.page('main', 'openCapture', {}, { timeout: 30000 });
    const again = await app.page('main', 'pressCombo', { key: 'k', code: 'KeyK', ctrl: true, alt: true });
    assert.deepEqual(again, { status: 'taken_external', text: 'This combination is already used by another app.', canSave: false });
  });

  test('History says the saved one is used by another app and Alt+D works in its place', async () => {
    const history = await app.page('main', 'bindingNote', { route: '/history', within: '[data-page="history"]', slot: 'saved-taken' }, { timeout: 30000 });
    assert.equal(history.note, 'Your saved shortcut Ctrl+Alt+K is used by another app, so Alt+D works in its place.');
    if (process.env.E2E_SHOTS) await app.screenshot(path.join(process.env.E2E_SHOTS, 'history-taken.png'));
  });
});

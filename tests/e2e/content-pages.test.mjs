// The snippets, dictionary and shortcuts pages in the real executable: a
// snippet and a term added on their pages rewrite the next desktop dictation,
// and a combination recorded in the capture dialog with real key presses
// (XTest) becomes the dictation key while the old one no longer starts one.
// Runs in tests/desktop/session.sh; starts openbox for the focus when the
// session has no window manager.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { binary, makeXdg, startApp, waitFor } from './lib/app.mjs';
import {
  endDictationRun, ensureWindowManager, holdKeys, SIGN_IN_OP, signInWithSpeechKey, startDictationPeers, startTextReceiver, speak,
} from './lib/dictation.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const USER_KEY = 'sk-e2e-content-0017';

// Page ops: the sidebar's links, buttons by their text or name, and React-controlled fields.
const CONTENT_OPS = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  const until = (find, what, ms = 10000) => e2e.until(find, what, ms);
  // A button's name as read aloud: its label, else its text without the hidden key caps.
  const named = (el) => {
    if (el.getAttribute('aria-label')) return el.getAttribute('aria-label').trim();
    const copy = el.cloneNode(true);
    for (const hidden of copy.querySelectorAll('[aria-hidden=true]')) hidden.remove();
    return (copy.textContent || '').trim();
  };
  const button = (name, scope) =>
    [...(scope || document).querySelectorAll('button')].find((b) => named(b) === name && !b.disabled);
  e2e.ops.go = async ({ path, title }) => {
    const link = await until(() => document.querySelector('a[href="' + path + '"]'), 'link ' + path, 25000);
    link.click();
    await until(() => [...document.querySelectorAll('[data-slot=header-title]')].some((h) => h.textContent === title), 'page ' + title);
    return location.pathname;
  };
  e2e.ops.press = async ({ name, inDialog }) => {
    const scope = inDialog ? await until(() => document.querySelector('[role=dialog]'), 'dialog') : document;
    (await until(() => button(name, scope), 'button ' + name)).click();
    return true;
  };
  e2e.ops.fill = async ({ selector, value }) => {
    const el = await until(() => document.querySelector(selector), selector);
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  };
  e2e.ops.attr = ({ selector, name }) => {
    const el = document.querySelector(selector);
    return el ? el.getAttribute(name) : null;
  };
  e2e.ops.dialogOpen = () => document.querySelector('[role=dialog]') !== null;
  e2e.ops.focusOn = async ({ selector }) => {
    const el = await until(() => document.querySelector(selector), selector);
    el.focus();
    return document.activeElement === el;
  };
  // An element's box in CSS pixels, for a click through XTest.
  e2e.ops.box = async ({ selector, name }) => {
    const el = await until(() => (selector ? document.querySelector(selector) : button(name)), selector || name);
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  };
  e2e.ops.hasFocus = ({ selector }) => document.activeElement !== null && document.activeElement === document.querySelector(selector);
  e2e.ops.value = ({ selector }) => document.querySelector(selector)?.value ?? null;
  // The prompt templates' buttons, shown once their answer came.
  e2e.ops.templatesShown = () => document.querySelectorAll('[data-page=profiles] button[aria-pressed]').length > 0;
  // Printable keys typed without Ctrl or Meta that the page has been handed since countKeys.
  let keysSeen = 0;
  window.addEventListener('keydown', (e) => { if (e.key.length === 1 && !e.ctrlKey && !e.metaKey) keysSeen += 1; }, true);
  e2e.ops.countKeys = () => { keysSeen = 0; return true; };
  e2e.ops.keysSeen = () => keysSeen;
  e2e.ops.focused = () => {
    const el = document.activeElement;
    return el ? (el.textContent || el.tagName).trim() : null;
  };
})();`;

const speechScript = (first, rest) => ({
  onAudio: { after: 3, actions: [{ tokens: [{ text: first, is_final: true, language: 'en' }] }] },
  onEnd: [{ tokens: [{ text: rest, is_final: true, language: 'en' }, { text: '<end>', is_final: true }] }, { tokens: [], finished: true }],
});

/** xdotool's window search fails when a window goes away mid-walk (a closing popup); tries again. */
async function retryingX(step) {
  for (let i = 0; ; i += 1) {
    try {
      return await step();
    } catch (error) {
      if (i >= 3 || !/BadWindow/.test(String(error?.message ?? error))) throw error;
      await sleep(200);
    }
  }
}

describe('the content pages in the desktop app', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let peers;
  let backend;
  let speech;
  let xdg;
  let app;
  let receiver;
  let phrase;
  let stopWindowManager;
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');

  /** Holds `keys` (xdotool names, modifiers first) while the phrase plays, then lets go in reverse. */
  async function dictate(keys) {
    await retryingX(() => receiver.focus());
    const from = await holdKeys(app, keys, () => run('paplay', ['--device=micfeed', phrase]));
    await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 20000 });
    return from;
  }

  async function focusMainWindow() {
    // The search ignores case, and GTK's hidden group leader is called "sorvel".
    const id = await waitFor(async () => {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Sorvel$']).catch(() => ({ stdout: '' }));
      for (const candidate of stdout.split('\n').filter(Boolean)) {
        const name = await run('xdotool', ['getwindowname', candidate]).then((r) => r.stdout.trim(), () => '');
        if (name === 'Sorvel') return candidate;
      }
      return null;
    }, (found) => found !== null);
    await run('xdotool', ['windowactivate', '--sync', id]).catch(() => {});
    await waitFor(() => run('xdotool', ['getactivewindow']).then((r) => r.stdout.trim(), () => ''), (active) => active === id);
    return id;
  }

  before(async () => {
    assert.ok(existsSync(receiverBinary), `text receiver missing: ${receiverBinary}`);
    stopWindowManager = await ensureWindowManager();
    peers = await startDictationPeers();
    ({ backend, speech } = peers);
    phrase = await speak('Write to Zorblax at my office.');
    xdg = makeXdg();
    app = await startApp({ xdg, env: peers.env, script: SIGN_IN_OP + CONTENT_OPS });
    await app.ready('main');
    await signInWithSpeechKey(app, peers.rest, USER_KEY);
    receiver = await startTextReceiver(receiverBinary);
  });

  after(async () => {
    await receiver?.stop();
    await endDictationRun({ app, peers, stopWindowManager, xdg, phrase });
  });

  test('a snippet and a term added on their pages rewrite the next dictation', async () => {
    const op = (name, args, timeout = 40000) => app.page('main', name, args, { timeout });
    await op('go', { path: '/snippets', title: 'Snippets' });
    await op('press', { name: 'New snippet' });
    await op('fill', { selector: '#snippet-trigger', value: 'my office' });
    await op('fill', { selector: '#snippet-expansion', value: '12 rue de la Paix, Paris' });
    await op('press', { name: 'Save', inDialog: true });
    await waitFor(() => op('dialogOpen'), (open) => open === false);

    await op('go', { path: '/dictionary', title: 'Dictionary' });
    await op('press', { name: 'New term' });
    await op('fill', { selector: '#dictionary-term', value: 'Zorblax' });
    // Typed and left in the box: Save takes it as a variant.
    await op('fill', { selector: '#dictionary-variants', value: 'sore blacks' });
    await op('press', { name: 'Save', inDialog: true });
    await waitFor(() => op('dialogOpen'), (open) => open === false);

    const { calls } = await backend.control('/__control/log');
    const saved = (p) => calls.filter((c) => c.path === p).map((c) => c.input);
    assert.deepEqual(saved('snippets.save').at(-1), { triggerPhrase: 'my office', expansion: '12 rue de la Paix, Paris', caseSensitive: false, scope: { type: 'global' } });
    assert.deepEqual(saved('dictionary.save').at(-1), { term: 'Zorblax', variants: ['sore blacks'] });
    // The runtime's lists refetch after the pages invalidate them.
    await waitFor(
      async () => (await backend.control('/__control/log')).calls.filter((c) => c.path === 'dictionary.list').length,
      (n) => n >= 2,
    );

    await speech.control('/__control/script', { scripts: [speechScript('Write to', ' sore blacks at my office')] });
    await dictate(['alt', 'd']);
    const typed = 'Write to Zorblax at 12 rue de la Paix, Paris';
    assert.equal(await receiver.waitForText(typed), typed);
  });

  test('a combination recorded in the capture dialog becomes the dictation key; the old one no longer starts one', async () => {
    const op = (name, args, timeout = 40000) => app.page('main', name, args, { timeout });
    await retryingX(() => receiver.clear());
    await op('go', { path: '/shortcuts', title: 'Shortcuts' });
    await op('press', { name: 'Change' });
    await waitFor(() => op('attr', { selector: '[data-slot=capture-preview]', name: 'data-status' }), (s) => s === 'idle');
    await focusMainWindow();

    // While the dialog is open the dictation key is let go: pressing it records it.
    const before = app.stderrLines.length;
    await run('xdotool', ['key', 'alt+d']);
    assert.equal(await waitFor(() => op('attr', { selector: '[data-slot=capture-preview] [data-slot=kbd-combo]', name: 'aria-label' }), (v) => v !== null), 'Alt + D');

    await run('xdotool', ['key', 'ctrl+c']);
    assert.equal(await waitFor(() => op('attr', { selector: '[data-slot=capture-preview]', name: 'data-status' }), (s) => s === 'dangerous'), 'dangerous');
    await run('xdotool', ['key', 'ctrl+alt+k']);
    assert.equal(await waitFor(() => op('attr', { selector: '[data-slot=capture-preview]', name: 'data-status' }), (s) => s === 'ok'), 'ok');
    // Keyboard only: Tab to Cancel, Tab to Save, Enter; each press waits for the focus it moves.
    const from = app.stderrLines.length;
    for (const name of ['Cancel', 'Save']) {
      await run('xdotool', ['key', 'Tab']);
      assert.equal(await waitFor(() => op('focused'), (f) => f === name), name);
    }
    await run('xdotool', ['key', 'Return']);
    await app.waitForLine('[dictation] shortcut rebinded: CmdOrCtrl+Alt+K', { stderr: true, from, timeout: 15000 });
    // Every key since the dialog opened has been handled by now (Return came after them).
    assert.equal(app.stderrLines.slice(before).some((l) => l.includes('[dictation] state → recording')), false, 'no dictation started');
    const { calls } = await backend.control('/__control/log');
    assert.deepEqual(calls.filter((c) => c.path === 'shortcuts.update').map((c) => c.input), [{ action: 'dictation', combo: 'CmdOrCtrl+Alt+K' }]);

    await retryingX(() => receiver.clear());
    await speech.control('/__control/script', { scripts: [speechScript('Write to', ' sore blacks at my office')] });
    // Alt+D goes first; keys reach the app in order, so once the Ctrl+Alt+K dictation
    // has ended a dictation Alt+D had started would be in the log before it.
    await retryingX(() => receiver.focus());
    const idle = app.stderrLines.length;
    await run('xdotool', ['key', 'alt+d']);
    await dictate(['ctrl', 'alt', 'k']);
    const typed = 'Write to Zorblax at 12 rue de la Paix, Paris';
    assert.equal(await receiver.waitForText(typed), typed);
    // The state is logged on every update, with the dictation's id after it.
    const started = new Set(app.stderrLines.slice(idle).filter((l) => l.includes('[dictation] state → recording')).map((l) => l.split('state → recording')[1].trim()));
    assert.equal(started.size, 1, `Alt+D no longer starts a dictation: ${[...started]}`);
  });
  test('on AZERTY and Cyrillic layouts the dialog records the physical digit and letter', async () => {
    const op = (name, args, timeout = 40000) => app.page('main', name, args, { timeout });
    const shown = () => op('attr', { selector: '[data-slot=capture-preview] [data-slot=kbd-combo]', name: 'aria-label' });
    const status = () => op('attr', { selector: '[data-slot=capture-preview]', name: 'data-status' });
    await op('go', { path: '/shortcuts', title: 'Shortcuts' });
    await op('press', { name: 'Change' });
    await waitFor(status, (s) => s === 'idle');
    await focusMainWindow();
    try {
      // AZERTY: the digit row types "&" without Shift.
      await run('setxkbmap', ['fr']);
      await run('xdotool', ['key', 'ctrl+ampersand']);
      assert.equal(await waitFor(shown, (v) => v === 'Ctrl + 1'), 'Ctrl + 1');
      assert.equal(await waitFor(status, (s) => s === 'ok'), 'ok');
      // Cyrillic: the D key types "в".
      await run('setxkbmap', ['ru']);
      await run('xdotool', ['key', 'ctrl+alt+Cyrillic_ve']);
      assert.equal(await waitFor(shown, (v) => v === 'Ctrl + Alt + D'), 'Ctrl + Alt + D');
    } finally {
      // Back before the dialog closes: the dictation key is bound again on close.
      await run('setxkbmap', ['us']);
    }
    await run('xdotool', ['key', 'Escape']);
    await waitFor(() => op('dialogOpen'), (open) => open === false);
    const { calls } = await backend.control('/__control/log');
    assert.equal(calls.filter((c) => c.path === 'shortcuts.update').length, 1, 'a cancelled capture stores nothing');
  });

  // GTK opens the window's menu bar on F10 unless told not to, and on its
  // mnemonics (Alt+S) before the page sees them; the page would never see the keys.
  test('Alt+S and F10 alone are recorded in the capture dialog, and F10 then dictates', async () => {
    const op = (name, args, timeout = 40000) => app.page('main', name, args, { timeout });
    const shown = () => op('attr', { selector: '[data-slot=capture-preview] [data-slot=kbd-combo]', name: 'aria-label' });
    const status = () => op('attr', { selector: '[data-slot=capture-preview]', name: 'data-status' });
    await retryingX(() => receiver.clear());
    await op('go', { path: '/shortcuts', title: 'Shortcuts' });
    await op('press', { name: 'Change' });
    await waitFor(status, (s) => s === 'idle');
    await focusMainWindow();
    await run('xdotool', ['key', 'alt+s']);
    assert.equal(await waitFor(shown, (v) => v !== null), 'Alt + S');
    // An open menu would have taken this key.
    await run('xdotool', ['key', 'F10']);
    assert.equal(await waitFor(shown, (v) => v !== 'Alt + S'), 'F10');
    assert.equal(await waitFor(status, (s) => s === 'ok'), 'ok');
    const from = app.stderrLines.length;
    for (const name of ['Cancel', 'Save']) {
      await run('xdotool', ['key', 'Tab']);
      assert.equal(await waitFor(() => op('focused'), (f) => f === name), name);
    }
    await run('xdotool', ['key', 'Return']);
    await app.waitForLine('[dictation] shortcut rebinded: F10', { stderr: true, from, timeout: 15000 });

    // Words no snippet or term of the tests above rewrites.
    await speech.control('/__control/script', { scripts: [speechScript('Function', ' key check')] });
    await dictate(['F10']);
    assert.equal(await receiver.waitForText('Function key check'), 'Function key check');
  });

  test('a profile name typed at once while the templates and the keyring answer late keeps every word', async () => {
    const op = (name, args, timeout = 40000) => app.page('main', name, args, { timeout });
    const nameField = 'input[aria-label="Profile name"]';
    await op('go', { path: '/profiles', title: 'Profiles' });
    const windowId = await focusMainWindow();
    // Clicked on screen, as a user does: the pointer, not the page, chooses what takes the focus.
    const clickOn = async (target) => {
      const box = await op('box', target);
      const at = await run('xdotool', ['getwindowgeometry', '--shell', windowId]).then((r) =>
        Object.fromEntries(r.stdout.trim().split('\n').map((l) => l.split('='))));
      const x = Math.round(Number(at.X) + box.x + box.width / 2);
      const y = Math.round(Number(at.Y) + box.y + box.height / 2);
      await run('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
    };
    await backend.control('/__control/fault', { target: 'trpc:profiles.listTemplates', delayMs: 1500, times: 1 });
    // The keyring answers late: its daemon, this session's own, is paused until the name is typed.
    const { stdout } = await run('gdbus', [
      'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets',
    ]);
    const keyringPid = Number(/(\d+)/.exec(stdout)[1]);
    process.kill(keyringPid, 'SIGSTOP');
    try {
      // Opened with Ctrl+N from the list, the name field clicked on screen, as a user does.
      await run('xdotool', ['key', 'ctrl+n']);
      await waitFor(() => op('value', { selector: nameField }), (v) => v === '', { what: 'the new profile editor' });
      await clickOn({ selector: nameField });
      await waitFor(() => op('hasFocus', { selector: nameField }), Boolean, { what: 'the name field focused' });
      await run('xdotool', ['type', '--delay', '40', 'Work']);
      await waitFor(() => op('value', { selector: nameField }), (v) => v === 'Work', { what: 'the first word' });
    } finally {
      process.kill(keyringPid, 'SIGCONT');
    }
    // The editor's data arrives between the two words.
    await waitFor(() => op('templatesShown'), (shown) => shown === true);
    await run('xdotool', ['type', '--delay', '40', ' email']);
    // xdotool returns before the page has handled the keys: wait for the end state, whole name or picker.
    const settled = async () => ({ value: await op('value', { selector: nameField }), picker: await op('dialogOpen') });
    const end = await waitFor(settled, (s) => s.picker || s.value === 'Work email', { what: 'the whole name or the picker' });
    assert.equal(end.value, 'Work email');
    assert.equal(await op('dialogOpen'), false, 'the app picker stays closed');
  });

  test('a profile name typed right after Ctrl+N, without a click, lands whole in the name field', async () => {
    const op = (name, args, timeout = 40000) => app.page('main', name, args, { timeout });
    const nameField = 'input[aria-label="Profile name"]';
    // Back to the list from an editor an earlier test left open.
    if ((await op('value', { selector: nameField })) !== null) await op('press', { name: 'Back' });
    await op('go', { path: '/profiles', title: 'Profiles' });
    await focusMainWindow();
    await op('countKeys');
    await run('xdotool', ['key', 'ctrl+n']);
    await run('xdotool', ['type', '--delay', '40', 'Work email']);
    // xdotool returns before the page has handled the keys: wait until it has been handed all ten.
    await waitFor(() => op('keysSeen'), (n) => n >= 10, { what: 'the typed keys' });
    assert.equal(await op('value', { selector: nameField }), 'Work email');
    assert.equal(await op('hasFocus', { selector: nameField }), true);
    assert.equal(await op('dialogOpen'), false, 'the app picker stays closed');
  });
});

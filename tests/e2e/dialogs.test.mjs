// The page's alert() and confirm() open the shell's message boxes; the test
// answers them with real key presses (XTest) on the box, as a user would.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { startApp } from './lib/app.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SCRIPT = `
window.__e2e.ops.confirm = ({ message }) => window.confirm(message);
window.__e2e.ops.alert = ({ message }) => {
  window.alert(message);
  return true;
};
`;

describe('page dialogs', () => {
  let app;
  before(async () => {
    app = await startApp({ script: SCRIPT });
    await app.ready('main');
    await app.ready('island');
  });
  after(async () => {
    await app?.stop();
  });

  const mappedIds = async () => new Set((await app.windows()).filter((w) => w.mapped).map((w) => w.id));

  // The first window of the app mapped after `known` was taken; fails early
  // when `settled` (the page's call) ends before any box shows.
  async function boxAfter(known, settled) {
    let early = null;
    settled.then(
      (value) => (early = new Error(`the page's call answered ${JSON.stringify(value)} before any dialog showed`)),
      (error) => (early = error),
    );
    // Limits here only catch a hang; a busy machine can take many times a quiet one's time.
    const deadline = Date.now() + 60000;
    for (;;) {
      if (early) throw early;
      const box = (await app.windows()).find((w) => w.mapped && !known.has(w.id));
      if (box) return box;
      if (Date.now() > deadline) throw new Error(`no dialog showed\n${app.tail()}`);
      await sleep(100);
    }
  }

  async function press(box, key) {
    await run('xdotool', ['windowfocus', '--sync', box.id]);
    await run('xdotool', ['key', '--clearmodifiers', key]);
  }

  async function closes(box) {
    const deadline = Date.now() + 60000;
    while ((await mappedIds()).has(box.id)) {
      if (Date.now() > deadline) throw new Error(`dialog ${box.id} is still open`);
      await sleep(100);
    }
  }

  test('confirm() answers true for Enter (OK) and false for Escape (Cancel)', async () => {
    for (const [key, answer] of [
      ['Return', true],
      ['Escape', false],
    ]) {
      const known = await mappedIds();
      const asked = app.page('main', 'confirm', { message: 'Delete this profile?' }, { timeout: 20000 });
      const box = await boxAfter(known, asked);
      assert.equal(box.title, 'Sorvel');
      await press(box, key);
      assert.equal(await asked, answer, key);
      await closes(box);
    }
  });

  test('alert() shows a box in either window that Enter closes', async () => {
    for (const window of ['main', 'island']) {
      const known = await mappedIds();
      const shown = app.page(window, 'alert', { message: `Saved (${window})` });
      assert.equal(await shown, true);
      // alert() returns at once; the box stays until it is answered.
      const box = await boxAfter(known, new Promise(() => {}));
      await press(box, 'Return');
      await closes(box);
    }
  });
});

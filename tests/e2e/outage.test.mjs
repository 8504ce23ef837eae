// The backend going away and coming back while the main window is open, in the
// real executable against the backend stand-in: the pages the user already saw
// keep their lists under a notice, a page that holds nothing shows the retry
// view, nobody is signed out, and the window recovers without a click once the
// stand-in listens again on the same address.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startApp } from './lib/app.mjs';
import { DEMO, SIGN_IN_OP, startPeer } from './lib/dictation.mjs';

// Limits only catch hangs; a busy machine stretches them as the harness does.
const SLACK = Number(process.env.SORVEL_E2E_SLACK) || 4;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function poll(read, accept, { timeout = 30_000, what = 'value' } = {}) {
  const deadline = Date.now() + timeout * SLACK;
  let last;
  for (;;) {
    last = await read();
    if (accept(last)) return last;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
    await sleep(100);
  }
}
// Held by the demo account (tests/peers/backend/server.ts).
const HISTORY_TEXT = 'Remind me to call the dentist';
const DICTIONARY_TEXT = 'Kubernetes';

const SCRIPT = `${SIGN_IN_OP}
(() => {
  const ops = window.__e2e.ops;
  const text = () => document.body.textContent || '';
  ops.go = ({ route }) => window.__e2e.bridge.emit('app:navigate', { route });
  ops.state = ({ wanted }) => ({
    path: location.pathname,
    shows: text().includes(wanted),
    notice: !!document.querySelector('[data-slot=outage-notice]'),
    retryView: !!document.querySelector('[data-slot=guard-failure]'),
  });
  // From now on: every moment the window left the page or lost its text.
  ops.watch = ({ wanted }) => {
    const lapses = [];
    const look = () => {
      if (location.pathname !== '/history' || !text().includes(wanted)) lapses.push(location.pathname);
    };
    const observer = new MutationObserver(look);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    window.__outageWatch = { lapses, observer };
    return true;
  };
  ops.watched = () => {
    const w = window.__outageWatch;
    w.observer.disconnect();
    return w.lapses;
  };
})();`;

describe('a backend outage in the main window', () => {
  let backend;
  before(async () => {
    backend = await startPeer('backend', ['--demo']);
  });
  after(async () => {
    await backend?.stop();
  });

  test('loaded pages stay under a notice, nothing signs out, and the window recovers by itself', { timeout: 240_000 }, async () => {
    const app = await startApp({ env: { SORVEL_API_BASE: backend.url }, script: SCRIPT });
    try {
      await app.ready('main');
      const state = (wanted) => app.page('main', 'state', { wanted });
      const until = (what, wanted, accept, timeout) => poll(() => state(wanted), accept, { what, timeout });
      await until('the sign-in page', '', (s) => s.path === '/');
      await app.page('main', 'signIn', DEMO, { timeout: 30_000 });
      await until('the history', HISTORY_TEXT, (s) => s.path === '/history' && s.shows);
      await app.page('main', 'go', { route: '/dictionary' });
      await until('the dictionary', DICTIONARY_TEXT, (s) => s.path === '/dictionary' && s.shows);

      await backend.down();
      await app.page('main', 'go', { route: '/history' });
      await until('the history under the notice', HISTORY_TEXT, (s) => s.path === '/history' && s.shows && s.notice);
      assert.equal((await state(HISTORY_TEXT)).retryView, false);
      // Never opened (the lists of the other pages are also the dictation's, so they are held): nothing of it to show.
      await app.page('main', 'go', { route: '/account' });
      await until('the retry view on the account page', '', (s) => s.path === '/account' && s.retryView && !s.notice);
      await app.page('main', 'go', { route: '/dictionary' });
      await until('the dictionary under the notice', DICTIONARY_TEXT, (s) => s.path === '/dictionary' && s.shows && s.notice && !s.retryView);
      await app.page('main', 'go', { route: '/history' });
      await until('the history again', HISTORY_TEXT, (s) => s.path === '/history' && s.shows && s.notice);

      await app.page('main', 'watch', { wanted: HISTORY_TEXT });
      await backend.up();
      // The retries grow up to a minute apart; one comes within that of the stand-in's return.
      await until('the notice gone', HISTORY_TEXT, (s) => !s.notice, 90_000);
      assert.deepEqual(await app.page('main', 'watched'), []);
      const back = await state(HISTORY_TEXT);
      assert.equal(back.path, '/history');
      assert.equal(back.shows, true);
      await app.page('main', 'go', { route: '/account' });
      await until('the account page loaded', DEMO.email, (s) => s.path === '/account' && s.shows && !s.retryView && !s.notice);
    } finally {
      await app.stop();
    }
  });
});

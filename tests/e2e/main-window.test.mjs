// The pages in the real web view: the main window's first screen (the sign-in
// page for a signed-out user) renders, the host's navigation requests move the
// router once signed in, the island reads the stored preferences and follows
// the main window's broadcasts, and a quit request with no dictation running
// ends the process with code 0 and no dialog.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { limit, startApp } from './lib/app.mjs';
import { DEMO, SIGN_IN_OP, startPeer } from './lib/dictation.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function poll(read, accept, { timeout = 10000, what = 'value' } = {}) {
  const until = Date.now() + limit(timeout);
  let last;
  while (Date.now() < until) {
    last = await read();
    if (accept(last)) return last;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
}

const FIRST_SCREEN = '[data-slot="sign-in"] h1';

// The main page's path after each move of the router (a history push or replace), oldest first.
const MOVES_OP = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  const moves = [];
  for (const name of ['pushState', 'replaceState']) {
    const original = history[name].bind(history);
    history[name] = (...args) => {
      const result = original(...args);
      moves.push(location.pathname);
      return result;
    };
  }
  e2e.ops.moves = () => moves.slice();
})();`;

describe('the main window page', () => {
  let app;
  let backend;
  before(async () => {
    backend = await startPeer('backend', ['--demo']);
    app = await startApp({
      env: { SORVEL_API_BASE: backend.url },
      appData: { 'preferences.json': { island: { alwaysVisible: true } } },
      script: SIGN_IN_OP + MOVES_OP,
    });
    await app.ready('main');
    await app.ready('island');
  });
  after(async () => {
    await app?.stop();
    await backend?.stop();
  });

  test('renders the first screen at "/"', async () => {
    const title = await poll(
      () => app.page('main', 'query', { selector: FIRST_SCREEN }),
      (t) => typeof t === 'string' && t.length > 0,
      { what: 'the first screen' },
    );
    assert.match(title, /Sorvel/);
    assert.equal(await app.page('main', 'query', { selector: '[data-slot="sidebar"]' }), null, 'signed out: no sidebar');
    const location = await app.page('main', 'location');
    assert.equal(new URL(location).pathname, '/');
  });

  test('follows "app:navigate" from the host and ignores routes that are not in-app', async () => {
    const moves = () => app.page('main', 'moves');
    // Signed out, every page leads back to sign-in. The router moves to /changelog first;
    // its guard asks the backend before it sends the page back, however long that takes.
    // The page listens only once its feature boots have loaded, after the first screen:
    // the request is sent again until the router has moved.
    const movedBefore = (await moves()).length;
    await poll(
      async () => {
        const since = (await moves()).slice(movedBefore);
        if (since.length === 0) await app.page('main', 'emit', { event: 'app:navigate', payload: { route: '/changelog' } });
        return since;
      },
      (since) => since.length > 0 && since.at(-1) !== '/changelog',
      { what: 'the router to leave /changelog' },
    );
    assert.equal(new URL(await app.page('main', 'location')).pathname, '/');
    // Now that the page listens: a route that is not in-app moves nothing.
    const movedThen = (await moves()).length;
    await app.page('main', 'emit', { event: 'app:navigate', payload: { route: 'https://example.invalid/' } });
    // An ignored route leaves no trace to wait for: a pause shows it.
    await sleep(300);
    assert.equal(new URL(await app.page('main', 'location')).pathname, '/');
    assert.deepEqual((await moves()).slice(movedThen), [], 'the router did not move');
    // The demo account has finished onboarding: signing in leads to the history.
    await app.page('main', 'signIn', DEMO, { timeout: 20000 });
    await poll(
      async () => new URL(await app.page('main', 'location')).pathname,
      (p) => p === '/history',
      { what: 'the router at /history after sign-in' },
    );
    await app.page('main', 'emit', { event: 'app:navigate', payload: { route: '/changelog' } });
    await poll(
      async () => new URL(await app.page('main', 'location')).pathname,
      (p) => p === '/changelog',
      { what: 'the router at /changelog' },
    );
    await app.page('main', 'emit', { event: 'app:navigate', payload: { route: '/general' } });
    await poll(
      async () => new URL(await app.page('main', 'location')).pathname,
      (p) => p === '/general',
      { what: 'the router at /general' },
    );
    // Signed in, "/" is not a page of its own any more.
    await app.page('main', 'emit', { event: 'app:navigate', payload: { route: '/' } });
    await poll(
      async () => new URL(await app.page('main', 'location')).pathname,
      (p) => p === '/history',
      { what: 'the router back at /history' },
    );
  });

  test('the island reads the stored preferences, then follows "preferences:changed"', async () => {
    // Always visible shows the ambient pill with no dictation running; off, the pill and its window go.
    const pill = (state) => `[data-testid="island-surface"][data-state="${state}"]`;
    const islandShown = () => app.invoke('main', 'window|is_visible', { label: 'island' });
    await poll(() => app.page('island', 'query', { selector: pill('ambient') }), (t) => t !== null, { what: 'the stored value in the island' });
    await poll(islandShown, (v) => v === true, { what: 'the island window shown' });
    await app.page('main', 'emit', { event: 'preferences:changed', payload: { section: 'island', values: { alwaysVisible: false } } });
    await poll(() => app.page('island', 'query', { selector: pill('hidden') }), (t) => t !== null, { what: 'the broadcast value in the island' });
    await poll(islandShown, (v) => v === false, { what: 'the island window hidden' });
  });
});

describe('quitting', () => {
  test('a quit request with nothing running exits with code 0', async () => {
    const app = await startApp();
    try {
      await app.ready('main');
      // The quit guard subscribes once the first route has resolved.
      await poll(
        () => app.page('main', 'query', { selector: FIRST_SCREEN }),
        (t) => typeof t === 'string' && t.length > 0,
        { what: 'the first screen' },
      );
      // The guard starts listening a moment after the first screen; on a busy
      // machine that moment can be long, so the request is repeated until it is heard.
      let exit = null;
      for (let i = 0; i < 40 && !exit; i++) {
        await app.page('main', 'emit', { event: 'app:quit-requested', payload: null }).catch(() => {});
        exit = await Promise.race([app.exited, sleep(500).then(() => null)]);
      }
      assert.deepEqual(exit, { code: 0, signal: null });
    } finally {
      await app.stop(); // kills it if the quit was never heard
    }
  });
});

// Signing out and in as someone else in the real executable, against the
// backend stand-in with slow lists: the demo user opens History and
// Dictionary, signs out, another user signs in, and nothing of the demo
// user's records is ever drawn on the second user's pages.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startApp } from './lib/app.mjs';
import { startPeer } from './lib/peers.mjs';

const DEMO = { email: 'demo@sorvel.test', password: 'sorvel-demo-2026' };
const OTHER = { email: 'second.user@sorvel.test', password: 'another long password' };
// What the demo account holds (tests/peers/backend/server.ts).
const DEMO_TEXTS = ['Remind me to call the dentist', 'Kubernetes', 'cooper netties'];

function pageScript() {
  return `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  const { bridge, mark } = e2e;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, timeout = 30000) => {
    for (const end = Date.now() + timeout; Date.now() < end; await sleep(50)) if (test()) return;
    throw new Error('timed out waiting for ' + what + ' at ' + location.pathname);
  };
  const text = () => document.body.textContent || '';
  const demo = ${JSON.stringify(DEMO_TEXTS)};
  const go = (route) => bridge.emit('app:navigate', { route });
  (async () => {
    try {
      let auth;
      await until('the sign-in handles', () => (auth = window.__SORVEL_DEV__ && window.__SORVEL_DEV__.auth));
      await until('the sign-in page', () => location.pathname === '/');
      const first = await auth.signInEmail(${JSON.stringify(DEMO)});
      if (first.error) throw new Error('demo sign-in: ' + first.error.message);
      await until('the demo history', () => location.pathname === '/history' && text().includes(demo[0]));
      await go('/dictionary');
      await until('the demo dictionary', () => location.pathname === '/dictionary' && text().includes(demo[1]));
      await auth.signOut();
      await until('the sign-in page after signing out', () => location.pathname === '/');

      // From here on, anything of the demo user drawn is a leak, however briefly.
      const leaks = [];
      const look = (node) => {
        const t = node.textContent || '';
        for (const d of demo) if (t.includes(d)) leaks.push({ at: location.pathname, text: d });
      };
      const observer = new MutationObserver((records) => {
        for (const r of records) {
          if (r.type === 'characterData') look(r.target);
          r.addedNodes.forEach(look);
        }
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      const second = await auth.signInEmail(${JSON.stringify(OTHER)});
      if (second.error) throw new Error('second sign-in: ' + second.error.message);
      await until('the second user history', () => location.pathname === '/history' && !!document.querySelector('[data-slot=history-empty]'));
      await go('/dictionary');
      await until('the second user dictionary', () => location.pathname === '/dictionary' && !document.querySelector('[data-slot=dictionary-row]') && text().includes('No custom terms yet'));
      observer.disconnect();
      mark('switched', { leaks });
    } catch (error) {
      mark('switched', { error: String(error && error.message || error) });
    }
  })();
})();`;
}

describe('a change of user in the main window', () => {
  let backend;
  before(async () => {
    backend = await startPeer('backend', ['--demo']);
    await backend.control('/__control/users', { ...OTHER, onboardingCompleted: true });
    // Slow lists: a cached answer of the demo user would show while these load.
    for (const target of ['trpc:dictation.listSessions', 'trpc:dictionary.list']) {
      await backend.control('/__control/fault', { target, delayMs: 1500 });
    }
  });
  after(async () => {
    await backend?.stop();
  });

  test('the second user never sees the first user’s history or dictionary', { timeout: 180_000 }, async () => {
    const app = await startApp({ env: { SORVEL_API_BASE: backend.url }, script: pageScript() });
    try {
      const { data } = await app.waitForMark('switched', { window: 'main', timeout: 150_000 });
      assert.equal(data.error, undefined, data.error);
      assert.deepEqual(data.leaks, []);
    } finally {
      await app.stop();
    }
  });
});

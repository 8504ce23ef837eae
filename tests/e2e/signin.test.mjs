// Sign-in end to end: the real executable against the stand-in backend signs
// up, is still signed in after a restart (the host's cookie jar), signs out,
// completes a Google sign-in whose browser step this test plays by following
// the URL the system opener was given, then signs in by e-mail over that
// session. The stand-in guards its sign-in endpoints as an auth library does,
// so every cookie-carrying call must come with our pages' Origin.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeXdg, removeTree, startApp } from './lib/app.mjs';
import { heldCalls, installHeldHandler, startHeldPeer } from './lib/held-peer.mjs';
import { startPeer } from './lib/peers.mjs';

const EMAIL = 'e2e.user@sorvel.test';
const PASSWORD = 'long enough password';
const APP_ORIGIN = 'sorvel-app://localhost';

// Makes GIO's default http(s) handler a script that records each URL.
function fakeBrowser(xdg) {
  const record = path.join(xdg.root, 'opened-urls.txt');
  const script = path.join(xdg.root, 'record-url.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const apps = path.join(xdg.data, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(path.join(apps, 'sorvel-e2e-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=E2E Browser', `Exec=${script} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', 'NoDisplay=true', '',
  ].join('\n'));
  writeFileSync(path.join(xdg.config, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=sorvel-e2e-browser.desktop',
    'x-scheme-handler/https=sorvel-e2e-browser.desktop', '',
  ].join('\n'));
  return () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
}

// Page script for the main window: runs `steps` through the development
// handles of the sign-in module and reports each result as a mark.
function pageScript(steps) {
  return `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  const { mark } = e2e;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const text = (e) => (e && e.message) || String(e);
  const steps = ${JSON.stringify(steps)};
  (async () => {
    let auth;
    for (let i = 0; i < 200 && !(auth = window.__SORVEL_DEV__ && window.__SORVEL_DEV__.auth); i += 1) await sleep(50);
    if (!auth) return mark('step', { step: 'handles', error: 'sign-in handles missing' });
    const settled = async () => {
      for (let i = 0; i < 200; i += 1) {
        const s = auth.session();
        if (!s.isPending) return s;
        await sleep(50);
      }
      return auth.session();
    };
    for (const step of steps) {
      try {
        let result = null;
        if (step.op === 'session') result = await settled();
        if (step.op === 'signUp') result = await auth.signUpWithEmail(step.email, step.password, 'en');
        if (step.op === 'signOut') result = await auth.signOut();
        if (step.op === 'signIn') result = await auth.signInEmail({ email: step.email, password: step.password });
        if (step.op === 'google') await auth.signInWithGoogle();
        const session = await settled();
        mark('step', { step: step.op, error: result && result.error ? result.error.message : null, user: session.data ? session.data.user : null });
      } catch (error) {
        mark('step', { step: step.op, error: text(error) });
      }
    }
  })();
})();`;
}

function stepMark(app, step) {
  return app.waitForMark('step', { window: 'main', where: (d) => d.step === step || d.step === 'handles', timeout: 30000 }).then((m) => m.data);
}

describe('sign-in against the stand-in backend', () => {
  let backend;
  let xdg;
  let opened;
  let env;

  before(async () => {
    backend = await startPeer('backend');
    xdg = makeXdg();
    opened = fakeBrowser(xdg);
    env = {
      SORVEL_API_BASE: backend.url,
      SORVEL_GOOGLE_AUTH_URL: `${backend.url}/google/authorize`,
      SORVEL_LANDING_BASE: 'https://sorvel.app',
    };
  });
  after(async () => {
    await backend?.stop();
  });

  let userId;

  test('signs up; the session cookie lands in an encrypted 0600 jar', async () => {
    const app = await startApp({ xdg, env, script: pageScript([{ op: 'signUp', email: EMAIL, password: PASSWORD }]) });
    try {
      const result = await stepMark(app, 'signUp');
      assert.equal(result.error, null);
      assert.equal(result.user.email, EMAIL);
      userId = result.user.id;
    } finally {
      await app.stop();
    }
    const jar = path.join(xdg.appData, 'http', 'cookies.jar');
    assert.equal(statSync(jar).mode & 0o777, 0o600);
    assert.equal(statSync(path.dirname(jar)).mode & 0o777, 0o700);
    const stored = readFileSync(jar);
    assert.equal(stored.includes('sorvel.session_token'), false);
    assert.equal(stored.includes(EMAIL), false);
    // The session's keyring answered, so the key lives there and not beside the jar.
    assert.equal(existsSync(path.join(path.dirname(jar), 'cookies.key')), false);
  });

  test('after a restart the user is still signed in without the password, then signs out', async () => {
    assert.ok(userId, 'needs the sign-up');
    await backend.control('/__control/log/clear', {});
    const app = await startApp({ xdg, env, script: pageScript([{ op: 'session' }, { op: 'signOut' }]) });
    try {
      const first = await stepMark(app, 'session');
      assert.equal(first.error, null);
      assert.equal(first.user?.id, userId);
      const out = await stepMark(app, 'signOut');
      assert.equal(out.error, null);
      assert.equal(out.user, null);
      const { requests } = await backend.control('/__control/log');
      assert.ok(!requests.some((r) => r.path === '/api/auth/sign-in/email'), 'no password was sent');
      const signOut = requests.find((r) => r.path === '/api/auth/sign-out');
      assert.deepEqual({ cookie: signOut?.cookie, origin: signOut?.origin }, { cookie: true, origin: APP_ORIGIN });
    } finally {
      await app.stop();
    }
  });

  test('Google sign-in completes through the loopback once the browser step is played; a second sign-in follows', async () => {
    await backend.control('/__control/log/clear', {});
    const app = await startApp({
      xdg,
      env,
      script: pageScript([{ op: 'session' }, { op: 'google' }, { op: 'signIn', email: EMAIL, password: PASSWORD }]),
    });
    try {
      const before = await stepMark(app, 'session');
      assert.equal(before.user, null, 'the sign-out survived the restart');

      const url = await app.waitUntil(() => opened().find((u) => u.includes('/google/authorize')), { timeout: 20000, what: 'the opener' });
      const authorize = new URL(url);
      assert.equal(authorize.searchParams.get('code_challenge_method'), 'S256');
      const redirectUri = authorize.searchParams.get('redirect_uri');
      assert.match(redirectUri, /^http:\/\/127\.0\.0\.1:\d+$/);

      // The browser: follow Google's redirect to the app's loopback server.
      const page = await fetch(url);
      assert.equal(page.status, 200);
      assert.match(await page.text(), /Please return to the app\./);

      const result = await stepMark(app, 'google');
      assert.equal(result.error, null);
      assert.equal(result.user?.email, 'google.user@sorvel.test');

      // The loopback is closed afterwards.
      await assert.rejects(fetch(`${redirectUri}/?code=late&state=late`));

      // Signing in again over the Google session carries its cookie, so the guard looks at the Origin.
      const again = await stepMark(app, 'signIn');
      assert.equal(again.error, null);
      assert.equal(again.user?.email, EMAIL);
      const { requests } = await backend.control('/__control/log');
      const posts = requests.filter((r) => r.kind === 'auth' && r.method === 'POST');
      assert.ok(posts.some((r) => r.path === '/api/auth/sign-in/email' && r.cookie), 'the second sign-in carried the session cookie');
      assert.deepEqual([...new Set(posts.map((r) => r.origin))], [APP_ORIGIN]);
    } finally {
      await app.stop();
    }
  });
});

describe('Google sign-in with a link handler slow to answer', () => {
  let backend;
  let xdg;
  let peer;

  before(async () => {
    backend = await startPeer('backend');
    xdg = makeXdg();
    installHeldHandler(xdg);
  });
  after(async () => {
    peer?.kill('SIGTERM');
    await backend?.stop();
    if (xdg) removeTree(xdg.root);
  });

  test('the desktop takes 6 s to answer the launch: the sign-in completes through the loopback', async () => {
    const log = path.join(xdg.root, 'handler.log');
    peer = await startHeldPeer(log, { answerAfterMs: 6000 });
    const env = {
      SORVEL_API_BASE: backend.url,
      SORVEL_GOOGLE_AUTH_URL: `${backend.url}/google/authorize`,
      SORVEL_LANDING_BASE: 'https://sorvel.app',
    };
    const app = await startApp({ xdg, env, script: pageScript([{ op: 'google' }]) });
    try {
      const url = await app.waitUntil(
        () => heldCalls(log).find((c) => c.method === 'Open')?.args.find((u) => u.includes('/google/authorize')),
        { timeout: 20000, what: 'the launch reached the handler' },
      );
      // The browser shows the page only once the handler has answered the launch.
      await app.waitUntil(() => heldCalls(log).some((c) => c.method === 'answered'), { timeout: 30000, what: "the handler's answer" });
      const page = await fetch(url);
      assert.equal(page.status, 200);
      assert.match(await page.text(), /Please return to the app\./);
      const result = await stepMark(app, 'google');
      assert.equal(result.error, null);
      assert.equal(result.user?.email, 'google.user@sorvel.test');
    } finally {
      await app.stop();
    }
  });
});

// A new user's first run in the real executable: signs up on the sign-in page
// against the backend stand-in, goes through onboarding (the microphone step
// hears the virtual microphone, the hotkey step is passed with a real held
// Alt+D and a spoken phrase), and lands on "/history". After a restart the
// window opens on "/history" at once.
// Runs in tests/desktop/session.sh; starts openbox when the session has none.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { makeXdg, startApp, waitFor as waitForValue } from './lib/app.mjs';
import { endDictationRun, ensureWindowManager, heldPhraseScript, holdKeys, speak, startDictationPeers } from './lib/dictation.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const EMAIL = 'first.run@sorvel.test';
const PASSWORD = 'first run password';

// Page ops: fill a field as typing would (React reads the input event), press
// a button by its text, and report where the router is and what the page says.
const PAGE_OPS = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  e2e.ops.fill = ({ selector, value }) => {
    const input = document.querySelector(selector);
    if (!input) throw new Error('no field ' + selector);
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  };
  e2e.ops.press = ({ text, within }) => {
    const scope = within ? document.querySelector(within) : document;
    const button = [...(scope ? scope.querySelectorAll('button') : [])].find((b) => b.textContent.trim() === text);
    if (!button) return 'missing';
    if (button.disabled) return 'disabled';
    button.click();
    return 'pressed';
  };
  e2e.ops.submit = ({ selector }) => {
    document.querySelector(selector).requestSubmit();
    return true;
  };
  e2e.ops.screen = () => ({
    path: location.pathname,
    title: document.querySelector('h1') ? document.querySelector('h1').textContent : null,
    focused: document.activeElement ? document.activeElement.getAttribute('data-slot') : null,
  });
  // Every path the router showed, from the first one.
  const seen = [location.pathname];
  const note = () => {
    if (seen[seen.length - 1] !== location.pathname) seen.push(location.pathname);
  };
  for (const name of ['pushState', 'replaceState']) {
    const original = history[name].bind(history);
    history[name] = (...args) => {
      const result = original(...args);
      note();
      return result;
    };
  }
  window.addEventListener('popstate', note);
  e2e.ops.paths = () => seen.slice();
  // Every heading the page showed, however briefly: some steps show theirs
  // for well under a second, less than a few harness round trips.
  const titles = [];
  const noteTitle = () => {
    const h1 = document.querySelector('h1');
    const title = h1 ? h1.textContent : null;
    if (title !== null && titles[titles.length - 1] !== title) titles.push(title);
  };
  new MutationObserver(noteTitle).observe(document, { subtree: true, childList: true, characterData: true });
  e2e.ops.titles = () => titles.slice();
})();`;

/** Asserts that `seen` holds `wanted` in that order, other entries between them allowed. */
function assertInOrder(seen, wanted) {
  let at = 0;
  for (const item of seen) if (item === wanted[at]) at += 1;
  assert.equal(at, wanted.length, `${JSON.stringify(wanted)} in order among ${JSON.stringify(seen)}`);
}

// The pages here get 20 s for each step.
const waitFor = (read, ok, options) => waitForValue(read, ok, { timeout: 20000, ...options });

/** Fills the sign-in page's form with a new account and sends it. */
async function signUp(app, email) {
  await waitFor(() => app.page('main', 'query', { selector: '[data-slot="sign-in-form"]' }), (t) => t !== null, { what: 'the sign-in form' });
  await app.page('main', 'fill', { selector: '[data-slot="sign-in-form"] input[name="email"]', value: email });
  await app.page('main', 'fill', { selector: '[data-slot="sign-in-form"] input[name="password"]', value: PASSWORD });
  await app.page('main', 'submit', { selector: '[data-slot="sign-in-form"]' });
}

/**
 * The hooks of a describe whose tests start the app as a new user: a window
 * manager, the stand-ins without the demo account, `text` spoken for the
 * microphone and fresh XDG folders, in the returned object once its tests
 * run; after them these and the app `currentApp()` gives are ended.
 */
function newUserRun(text, currentApp) {
  const given = {};
  before(async () => {
    given.stopWindowManager = await ensureWindowManager();
    given.peers = await startDictationPeers({ demo: false });
    given.phrase = await speak(text);
    given.xdg = makeXdg();
  });
  after(async () => {
    await endDictationRun({ app: currentApp(), secrets: [], ...given });
  });
  return given;
}

describe('first run: sign-up, onboarding, history', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let app;
  const given = newUserRun('Hello from the first run.', () => app);

  const screen = () => app.page('main', 'screen');
  const at = (want) => waitFor(screen, (s) => s.path === want, { what: `the router at ${want}` });
  const press = (text, within) => waitFor(() => app.page('main', 'press', { text, within }), (r) => r === 'pressed', { what: `"${text}" pressed` });

  test('sign up on the sign-in page, go through every step, land on /history', async () => {
    const { peers, xdg, phrase } = given;
    app = await startApp({ xdg, env: peers.env, script: PAGE_OPS });
    await app.ready('main');
    await signUp(app, EMAIL);
    // The session watcher re-runs the guard: a new account starts onboarding.
    await at('/onboarding/welcome');
    const { users } = await peers.backend.control('/__control/state');
    assert.ok(users.some((u) => u.email === EMAIL), 'the account exists on the backend');

    await press('Get started');
    await at('/onboarding/microphone');
    // Silence first: Continue waits for a voice.
    assert.equal(await app.page('main', 'press', { text: 'Continue' }), 'missing');
    const playing = run('paplay', ['--device=micfeed', phrase]);
    await press('Continue');
    await playing;
    await at('/onboarding/hotkey');

    await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, timeout: 20000 });
    await peers.speech.control('/__control/script', { scripts: [heldPhraseScript('Hello from', 'Hello from the first run.')] });
    // The page keeps the keyboard on its own read-only target while the user tries the key.
    // The address changes before the step is drawn: the guard asks the backend and the step's code loads first.
    assert.equal((await waitFor(screen, (s) => s.focused === 'hotkey-try-target', { what: 'the try target focused' })).focused, 'hotkey-try-target');
    const from = await holdKeys(app, ['alt', 'd'], async () => {
      await run('paplay', ['--device=micfeed', phrase]);
      await waitFor(screen, (s) => s.title === 'Got it. Now release.', { what: 'the transcript seen while holding' });
      // Still held: the step must not move on.
      await sleep(1200);
      assert.equal((await screen()).path, '/onboarding/hotkey');
    });
    await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 20000 });
    await at('/onboarding/notifications');
    await waitFor(screen, (s) => s.title === 'Notifications on.', { what: 'the notifications step, granted' });
    // "Nailed it." shows for a moment between the release and the next step.
    assertInOrder(await app.page('main', 'titles'), ['Got it. Now release.', 'Nailed it.', 'Notifications on.']);

    // The desktop grants notifications, so the one way on is "Continue".
    await press('Continue');
    await at('/onboarding/soniox-key');
    await press('Later');
    // The last step counts down into the app by itself.
    await at('/history');
    assertInOrder(await app.page('main', 'titles'), ['Notifications on.', "You're all set."]);

    const calls = (await peers.backend.control('/__control/log')).calls.filter((c) => c.path === 'onboarding.setStep');
    assert.deepEqual([...new Set(calls.map((c) => c.input.step))], ['hotkey', 'notifications', 'soniox_key', 'completed']);
    // Each step was shown once, in order.
    const paths = await app.page('main', 'paths');
    assert.deepEqual(paths.filter((p) => p.startsWith('/onboarding/')), [
      '/onboarding/welcome', '/onboarding/microphone', '/onboarding/hotkey', '/onboarding/notifications', '/onboarding/soniox-key', '/onboarding/success',
    ]);
  });

  test('after a restart the window opens on /history at once', async () => {
    const { peers, xdg } = given;
    await app.stop();
    app = await startApp({ xdg, env: peers.env, script: PAGE_OPS });
    await app.ready('main');
    await at('/history');
    await waitFor(() => app.page('main', 'query', { selector: '[data-slot="sidebar"] [data-active]' }), (t) => t === 'Dictations', { what: 'the sidebar' });
    const paths = await app.page('main', 'paths');
    assert.equal(paths.some((p) => p.startsWith('/onboarding')), false, `no onboarding on the way: ${paths.join(' → ')}`);
    assert.equal(paths.at(-1), '/history');
  });
});

// The page renders the shortcut step before the dictation runtime's script
// has loaded; the step must still follow the dictation once it has.
describe('a restart at the shortcut step', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  const email = 'restart.at.hotkey@sorvel.test';
  let app;
  const given = newUserRun('Hello after the restart.', () => app);

  const screen = () => app.page('main', 'screen');
  const at = (want) => waitFor(screen, (s) => s.path === want, { what: `the router at ${want}` });

  test('holding Alt+D after a restart at the step moves the onboarding on', async () => {
    const { peers, xdg, phrase } = given;
    app = await startApp({ xdg, env: peers.env, script: PAGE_OPS });
    await app.ready('main');
    await signUp(app, email);
    await at('/onboarding/welcome');
    // The account stops at the shortcut step, as after a quit there.
    const signIn = await fetch(`${peers.backend.url}/api/auth/sign-in/email`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', origin: 'sorvel-app://localhost' },
      body: JSON.stringify({ email, password: PASSWORD }),
    });
    assert.equal(signIn.status, 200);
    const cookie = signIn.headers.getSetCookie().map((c) => c.split(';')[0]).join('; ');
    const set = await fetch(`${peers.backend.url}/trpc/onboarding.setStep`, {
      method: 'POST',
      headers: { cookie, origin: 'sorvel-app://localhost', 'content-type': 'application/json' },
      body: JSON.stringify({ json: { step: 'hotkey' } }),
    });
    assert.equal(set.status, 200);
    await app.stop();

    app = await startApp({ xdg, env: peers.env, script: PAGE_OPS });
    await app.ready('main');
    // The welcome step resumes the stored step; on as soon as it can, so the
    // step is on screen before the runtime has loaded.
    await at('/onboarding/welcome');
    await waitFor(() => app.page('main', 'press', { text: 'Get started' }), (r) => r === 'pressed', { what: '"Get started" pressed' });
    await at('/onboarding/hotkey');
    await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, timeout: 30000 });
    await peers.speech.control('/__control/script', { scripts: [heldPhraseScript('Hello after', 'Hello after the restart.')] });
    const from = await holdKeys(app, ['alt', 'd'], async () => {
      await run('paplay', ['--device=micfeed', phrase]);
      await waitFor(screen, (s) => s.title === 'Got it. Now release.', { what: 'the step following the held key' });
    });
    await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 20000 });
    await at('/onboarding/notifications');
  });
});

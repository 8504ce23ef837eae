// The settings pages in the real executable, signed in to the backend
// stand-in: a speech key saved on the API keys page lands in the desktop's
// keyring and mints the next dictation's key (and once removed, the backend
// mints it again); the microphone chosen on the
// General page is the PulseAudio source the next capture opens; signing out
// on the Account page returns to sign-in and survives a restart.
// Runs in tests/desktop/session.sh.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { makeXdg, startApp, IDENTIFIER, waitFor } from './lib/app.mjs';
import { DEMO, endDictationRun, holdKeys, SIGN_IN_OP, startDictationPeers } from './lib/dictation.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SPEECH_KEY = 'sk-e2e-settings-speech-7781';
const EXTRA_SOURCE = { name: 'deskmic', description: 'E2EDeskMic' };

// Page ops driving the pages as a user would: navigation by the tray's event,
// typing into React's controlled fields, Radix's select by keyboard and click.
const SETTINGS_OPS = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  const until = e2e.until;
  const button = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  e2e.ops.goTo = async ({ route, page }) => {
    await e2e.bridge.emit('app:navigate', { route });
    await until(() => document.querySelector('[data-page="' + page + '"]'), page);
    return location.pathname;
  };
  e2e.ops.pasteKey = async ({ provider, key }) => {
    const card = await until(() => document.querySelector('[data-provider="' + provider + '"] input'), 'key field');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setValue.call(card, key);
    card.dispatchEvent(new Event('input', { bubbles: true }));
    card.form.requestSubmit();
    const masked = await until(
      () => document.querySelector('[data-provider="' + provider + '"] [data-slot="api-key-masked"]') ||
        (document.querySelector('[data-provider="' + provider + '"] .text-danger') || null),
      'the check to end', 20000);
    return masked.getAttribute('data-slot') === 'api-key-masked' ? { masked: masked.textContent } : { error: masked.textContent };
  };
  // Saves and waits for the stored key alone: a notice in the card is no answer here.
  e2e.ops.saveKey = async ({ provider, key }) => {
    const input = await until(() => document.querySelector('[data-provider="' + provider + '"] input'), 'key field');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setValue.call(input, key);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.form.requestSubmit();
    const masked = await until(() => document.querySelector('[data-provider="' + provider + '"] [data-slot="api-key-masked"]'), 'the stored key', 60000);
    return masked.textContent;
  };
  e2e.ops.removeKey = async ({ provider }) => {
    const card = document.querySelector('[data-provider="' + provider + '"]');
    button(card, 'Remove').click();
    const dialog = await until(() => document.querySelector('[role="alertdialog"]'), 'the confirmation');
    button(dialog, 'Remove').click();
    await until(() => card.querySelector('[data-slot="api-key-status"]').textContent === 'Absent', 'Absent');
    return card.querySelector('[data-slot="api-key-masked"]') === null;
  };
  e2e.ops.deviceOptions = async () => {
    const trigger = await until(() => {
      const t = document.querySelector('[data-row="input-device"] [role="combobox"]');
      return t && !t.disabled ? t : null;
    }, 'the device list');
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await until(() => document.querySelector('[role="option"]'), 'the options');
    const labels = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent.trim());
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until(() => !document.querySelector('[role="option"]'), 'the list to close');
    return labels;
  };
  e2e.ops.chooseDevice = async ({ label }) => {
    const trigger = document.querySelector('[data-row="input-device"] [role="combobox"]');
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const option = await until(
      () => [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim() === label), label);
    option.click();
    await until(() => [...document.querySelectorAll('[data-sonner-toast]')].find((t) => t.textContent.includes('Microphone updated')), 'the toast');
    return trigger.textContent.trim();
  };
  e2e.ops.signOut = async () => {
    const page = await until(() => document.querySelector('[data-page="account"]'), 'account page');
    await until(() => page.querySelector('[data-slot="account-details"]'), 'the profile');
    button(page, 'Sign out').click();
    await until(() => location.pathname === '/' && document.querySelector('[data-page="account"]') === null, 'sign-in');
    return location.pathname;
  };
})();`;

async function keyringHolds(provider) {
  try {
    const { stdout } = await run('secret-tool', ['lookup', 'service', IDENTIFIER, 'account', provider]);
    return stdout;
  } catch {
    return null;
  }
}

/** Locks or unlocks the test desktop's default keyring collection. */
async function lockKeyring(action) {
  const { stdout } = await run(new URL('./lib/keyring.py', import.meta.url).pathname, [action]);
  assert.equal(stdout.trim(), action === 'lock' ? 'locked' : 'unlocked');
}

/** Holds Alt+D until the dictation records, runs `during`, then lets go. */
// A whole dictation: a press while the last one is still being finished is
// ignored, so this waits for its end before the next can start.
// The key is held as a user holds it, for a moment, unless `during` says otherwise.
async function holdDictationKey(app, during = () => sleep(600)) {
  let result;
  const from = await holdKeys(app, ['alt', 'd'], async () => {
    result = await during();
  });
  await app.waitForLine(/\[dictation\] state → (completed|failed|cancelled)/, { stderr: true, from, timeout: 20000 });
  return result;
}

/** The PulseAudio sources that process `pid` records from right now (the virtual sources' own streams left out). */
async function capturedSources(pid) {
  const [{ stdout: outputs }, { stdout: sources }] = await Promise.all([
    run('pactl', ['list', 'source-outputs']),
    run('pactl', ['list', 'short', 'sources']),
  ]);
  const names = new Map(sources.trim().split('\n').map((line) => line.split('\t')).map(([index, name]) => [index, name]));
  return outputs
    .split(/^Source Output #/m)
    .filter((block) => block.includes(`application.process.id = "${pid}"`))
    .map((block) => names.get(block.match(/^\s*Source: (\d+)$/m)?.[1]));
}

describe('settings pages in the real executable', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let peers;
  let backend;
  let rest;
  let xdg;
  let app;
  let userId;
  let sourceModule = null;

  const script = SIGN_IN_OP + SETTINGS_OPS;

  before(async () => {
    peers = await startDictationPeers();
    ({ backend, rest } = peers);
    const { stdout } = await run('pactl', [
      'load-module',
      'module-virtual-source',
      `source_name=${EXTRA_SOURCE.name}`,
      'master=spk.monitor',
      `source_properties=device.description=${EXTRA_SOURCE.description}`,
    ]);
    sourceModule = stdout.trim();
    xdg = makeXdg();
    app = await startApp({ xdg, env: peers.env, script });
    await app.ready('main');
    await app.invoke('main', 'secrets_delete', { provider: 'soniox' });
    userId = await app.page('main', 'signIn', DEMO, { timeout: 20000 });
    await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, timeout: 20000 });
  });

  after(async () => {
    await endDictationRun({ app, peers, xdg });
    if (sourceModule) await run('pactl', ['unload-module', sourceModule]).catch(() => {});
  });

  test('a speech key saved on the API keys page is in the keyring and mints the next dictation’s key', async () => {
    assert.equal(await app.page('main', 'goTo', { route: '/api-keys', page: 'api-keys' }, { timeout: 20000 }), '/api-keys');
    await rest.control('/__control/keys', { valid: [SPEECH_KEY] });
    const saved = await app.page('main', 'pasteKey', { provider: 'soniox', key: `  ${SPEECH_KEY}  ` }, { timeout: 30000 });
    assert.deepEqual(saved, { masked: 'sk-…7781' });
    assert.equal(await keyringHolds('soniox'), SPEECH_KEY, 'the trimmed key is in the desktop keyring');

    const checks = (await rest.control('/__control/requests')).requests.filter((r) => r.method === 'POST');
    assert.equal(checks.length, 1);
    assert.equal(checks[0].headers.authorization, `Bearer ${SPEECH_KEY}`);
    assert.equal(checks[0].body.client_reference_id, 'key-validation');
    assert.equal(checks[0].body.expires_in_seconds, 60);
    // Neither the key nor the request reaches the output.
    assert.equal([...app.lines, ...app.stderrLines].some((l) => l.includes(SPEECH_KEY)), false);

    await holdDictationKey(app);
    const mints = await waitFor(
      async () => (await rest.control('/__control/requests')).requests.filter((r) => r.method === 'POST'),
      (list) => list.length >= 2,
    );
    const mint = mints.at(-1);
    assert.equal(mint.headers.authorization, `Bearer ${SPEECH_KEY}`, 'the dictation minted from the saved key');
    assert.equal(mint.body.client_reference_id, userId);
  });

  test('after the key is removed on the page, the next dictation’s key comes from the backend', async () => {
    assert.equal(await app.page('main', 'removeKey', { provider: 'soniox' }, { timeout: 20000 }), true);
    assert.equal(await keyringHolds('soniox'), null, 'gone from the keyring');
    const before = (await rest.control('/__control/requests')).requests.filter((r) => r.method === 'POST').length;
    await backend.control('/__control/log/clear', {});
    await holdDictationKey(app);
    const { requests } = await waitFor(
      () => backend.control('/__control/log'),
      (log) => log.requests.some((r) => r.procedures?.includes('sttCredentials.mintTempKey')),
    );
    assert.ok(requests.some((r) => r.procedures?.includes('sttCredentials.mintTempKey')));
    const after = (await rest.control('/__control/requests')).requests.filter((r) => r.method === 'POST').length;
    assert.equal(after, before, 'no key minted from the removed one');
  });

  test('with the keyring locked, dictation still starts on a key the backend mints, and the API keys page says the keyring is locked', async () => {
    for (const ownKey of [false, true]) {
      if (ownKey) await app.invoke('main', 'secrets_set', { provider: 'soniox', value: SPEECH_KEY });
      await lockKeyring('lock');
      try {
        // A fresh page has read no secret yet, as after a login that left the keyring locked.
        // Its key may be minted as soon as the runtime boots, before any press.
        await backend.control('/__control/log/clear', {});
        const minted = (await rest.control('/__control/requests')).requests.length;
        const from = app.stderrLines.length;
        await app.page('main', 'reload');
        await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, from, timeout: 20000 });
        const at = app.stderrLines.length;
        await holdDictationKey(app);
        const end = app.stderrLines.slice(at).find((l) => /\[dictation\] state → (completed|failed|cancelled)/.test(l));
        assert.match(end, /completed/, `own key stored: ${ownKey}`);
        const { requests } = await backend.control('/__control/log');
        assert.ok(requests.some((r) => r.procedures?.includes('sttCredentials.mintTempKey')), 'the backend minted the key');
        assert.equal((await rest.control('/__control/requests')).requests.length, minted, 'no key of the user was sent anywhere');

        await app.page('main', 'goTo', { route: '/api-keys', page: 'api-keys' }, { timeout: 20000 });
        const status = await waitFor(
          () => app.page('main', 'query', { selector: '[data-provider="soniox"] [data-slot="api-key-status"]' }),
          (text) => text === 'Keyring locked',
        );
        assert.equal(status, 'Keyring locked');
        const alert = await app.page('main', 'query', { selector: '[data-provider="soniox"] [role="alert"]' });
        assert.match(alert, /system keyring is locked/);
      } finally {
        await lockKeyring('unlock');
      }
    }
    await app.invoke('main', 'secrets_delete', { provider: 'soniox' });
    assert.equal(await keyringHolds('soniox'), null);
  });

  test('with the keyring locked and no key to be seen, the key field stays; saving asks the keyring to unlock and stores the key', async () => {
    await app.invoke('main', 'secrets_delete', { provider: 'soniox' });
    // The desktop's own unlock prompt, as a session's keyring shows it.
    const prompter = spawn('/usr/libexec/gcr-prompter', [], { stdio: 'ignore' });
    const prompterGone = new Promise((resolve) => prompter.once('exit', resolve));
    try {
      await run('gdbus', ['wait', '--session', '--timeout', '10', 'org.gnome.keyring.SystemPrompter']);
      await lockKeyring('lock');
      const from = app.stderrLines.length;
      // A fresh page: its first read finds the keyring locked.
      await app.page('main', 'reload');
      await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, from, timeout: 20000 });
      await app.page('main', 'goTo', { route: '/api-keys', page: 'api-keys' }, { timeout: 20000 });
      const status = await waitFor(
        () => app.page('main', 'query', { selector: '[data-provider="soniox"] [data-slot="api-key-status"]' }),
        (text) => text === 'Keyring locked',
      );
      assert.equal(status, 'Keyring locked');
      assert.match(await app.page('main', 'query', { selector: '[data-provider="soniox"] [role="alert"]' }), /Saving a key asks you to unlock it/);

      await rest.control('/__control/keys', { valid: [SPEECH_KEY] });
      const saved = app.page('main', 'saveKey', { provider: 'soniox', key: SPEECH_KEY }, { timeout: 90000 });
      saved.catch(() => {});
      const prompt = await waitFor(
        () => run('xdotool', ['search', '--onlyvisible', '--name', '^Unlock']).then((r) => r.stdout.trim().split('\n')[0], () => ''),
        (id) => id !== '',
        { what: 'the keyring’s unlock prompt', timeout: 30000 },
      );
      // Typed as a user types, into the prompt holding the focus.
      await run('xdotool', ['windowfocus', '--sync', prompt]);
      await run('xdotool', ['type', 'session-pass']);
      await run('xdotool', ['key', 'Return']);
      assert.equal(await saved, 'sk-…7781');
      assert.equal(await keyringHolds('soniox'), SPEECH_KEY, 'stored in the keyring it unlocked');
    } finally {
      prompter.kill('SIGTERM');
      await prompterGone;
      await lockKeyring('unlock');
      await app.invoke('main', 'secrets_delete', { provider: 'soniox' });
    }
  });

  test('the microphone chosen on the General page is the source the next capture opens', async () => {
    await app.page('main', 'goTo', { route: '/general', page: 'general' }, { timeout: 20000 });
    const labels = await app.page('main', 'deviceOptions', {}, { timeout: 20000 });
    assert.ok(labels.includes(EXTRA_SOURCE.description), `listed: ${JSON.stringify(labels)}`);
    const shown = await app.page('main', 'chooseDevice', { label: EXTRA_SOURCE.description }, { timeout: 20000 });
    assert.equal(shown, EXTRA_SOURCE.description);

    const during = await holdDictationKey(app, async () => {
      const seen = await waitFor(() => capturedSources(app.pid), (list) => list.length > 0, { timeout: 30000 });
      // Held a moment longer, as a user would, so some audio is recorded.
      await sleep(300);
      return seen;
    });
    assert.deepEqual(during, [EXTRA_SOURCE.name], 'the capture reads the chosen source');
    await app.invoke('main', 'microphone_stop', { keepWarm: false }).catch(() => {});
  });

  test('signing out returns to sign-in, and the next start is signed out', async () => {
    await app.page('main', 'goTo', { route: '/account', page: 'account' }, { timeout: 20000 });
    assert.equal(await app.page('main', 'signOut', {}, { timeout: 20000 }), '/');
    assert.equal(await app.page('main', 'userId', {}, { timeout: 20000 }), null);
    const { requests } = await backend.control('/__control/log');
    assert.equal(requests.filter((r) => r.path === '/api/auth/sign-out').length, 1);

    await app.stop();
    app = await startApp({ xdg, env: peers.env, script });
    await app.ready('main');
    assert.equal(await app.page('main', 'userId', {}, { timeout: 20000 }), null, 'the cookie jar no longer signs in');
  });
});

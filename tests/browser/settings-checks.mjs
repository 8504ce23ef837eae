// Browser checks of the settings pages (General, API keys, Account) in both
// languages and both themes, signed in to the backend stand-in. The page gets
// a small bridge: an in-memory store and keyring, and an HTTP facility whose
// requests Playwright carries to the stand-in with the context's cookies.
import assert from 'node:assert/strict';
import { still } from './still.mjs';
import { resolve } from 'node:path';
import { register } from 'tsx/esm/api';

const DEMO = { email: 'demo@sorvel.test', password: 'sorvel-demo-2026' };

// A fresh stand-in per check, in this process: a stand-in process per check
// paid a Node start and a TypeScript compile each time.
let server;
export async function startBackend() {
  server ??= (async () => {
    register();
    return import('../peers/backend/server.ts');
  })();
  const backend = await (await server).startBackend({ demo: true });
  return { url: backend.url, stop: () => void backend.close() };
}

// Runs in the page before its scripts.
// With `update` {version, body}, the feed offers that release and its install runs until the page goes.
export const settingsBridge = ({ apiBase, secrets, preferences, update = null }) => {
  class Channel {
    static next = 1;
    constructor(onmessage) {
      this.id = Channel.next++;
      this.onmessage = onmessage ?? (() => {});
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  const stores = new Map();
  let nextRid = 1;
  stores.set('preferences.json', { rid: nextRid++, data: new Map(Object.entries(preferences)) });
  const keyring = new Map(Object.entries(secrets));
  const requests = new Map();
  const listeners = [];
  const b64 = (bytes) => {
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text);
  };
  const answers = {
    'store|load': ({ path }) => {
      if (!stores.has(path)) stores.set(path, { rid: nextRid++, data: new Map() });
      return stores.get(path).rid;
    },
    'store|get': ({ rid, key }) => {
      const store = [...stores.values()].find((s) => s.rid === rid);
      return store?.data.has(key) ? { value: store.data.get(key), exists: true } : { value: null, exists: false };
    },
    'store|set': ({ rid, key, value }) => {
      [...stores.values()].find((s) => s.rid === rid)?.data.set(key, value);
      return null;
    },
    'store|delete': ({ rid, key }) => [...stores.values()].find((s) => s.rid === rid)?.data.delete(key) ?? false,
    'store|has': ({ rid, key }) => [...stores.values()].find((s) => s.rid === rid)?.data.has(key) ?? false,
    'store|keys': ({ rid }) => [...([...stores.values()].find((s) => s.rid === rid)?.data.keys() ?? [])],
    'secrets_get': ({ provider }) => keyring.get(provider) ?? null,
    'secrets_set': ({ provider, value }) => (keyring.set(provider, value), null),
    'secrets_delete': ({ provider }) => (keyring.delete(provider), null),
    'microphone_check_permission': () => 'granted',
    'launch_is_enabled': () => true,
    'app|version': () => '0.8.1',
    'updater|check': () => (update ? { rid: 9000, currentVersion: '0.8.1', version: update.version, body: update.body, rawJson: {} } : null),
    'updater|download_and_install': () => new Promise(() => {}),
    'http|fetch': ({ method, url, headers, body }) => {
      // The API base is this page's own origin under /__backend, so this is a same-origin fetch.
      const target = new URL(url);
      const init = { method, headers: headers.filter(([name]) => name !== 'cookie') };
      if (body) init.body = Uint8Array.from(atob(body), (c) => c.charCodeAt(0));
      const rid = nextRid++;
      requests.set(rid, { url, response: fetch(target.href, init) });
      return rid;
    },
    'http|fetch_send': async ({ rid }) => {
      const entry = requests.get(rid);
      const res = await entry.response;
      entry.bytes = new Uint8Array(await res.arrayBuffer());
      return { status: res.status, statusText: res.statusText, headers: [...res.headers], url: entry.url };
    },
    'http|fetch_read_body': ({ rid }) => {
      const entry = requests.get(rid);
      requests.delete(rid);
      return { data: entry ? b64(entry.bytes) : '', done: true };
    },
  };
  window.__SORVEL_IPC__ = {
    invoke: async (cmd, args = {}) => (answers[cmd] ? answers[cmd](args) : null),
    listen: async (event, handler) => {
      listeners.push({ event, handler });
      return async () => {};
    },
    emit: async () => {},
    emitTo: async () => {},
    Channel,
    meta: {
      platform: 'linux', arch: 'x86_64', family: 'unix', osType: 'linux', version: '6.1.0', locale: 'en-US',
      exeExtension: '', windowLabel: 'main', devBuild: true,
      settings: {
        apiBase, landingBase: 'https://sorvel.app', supportEmail: 'support@sorvel.app',
        sonioxWs: 'wss://stt-rt.soniox.com/transcribe-websocket', sonioxRest: 'https://api.soniox.com',
        anthropicBase: 'https://api.anthropic.com', feedBase: 'https://releases.sorvel.app',
        googleAuthUrl: 'https://accounts.google.com/o/oauth2/v2/auth', googleTokenUrl: 'https://oauth2.googleapis.com/token',
        googleClientId: 'sorvel-desktop.apps.googleusercontent.com', updatePubkey: update ? 'browser-check-key' : '',
      },
    },
  };
};

async function openSignedIn(ctx, base, backend, path, { mode, lang, secrets = {}, preferences = {}, update = null }) {
  const page = await ctx.newPage();
  await page.route(`${base}/__backend/**`, async (route) => {
    const request = route.request();
    const url = backend.url + new URL(request.url()).pathname.slice('/__backend'.length) + new URL(request.url()).search;
    const response = await route.fetch({ url, headers: { ...request.headers(), origin: base } });
    await route.fulfill({ response });
  });
  // Every app path is the one page; the router reads the path.
  await page.route(new RegExp(`^${base}/(general|api-keys|account)$`), async (route) => {
    const response = await route.fetch({ url: `${base}/index.html` });
    await route.fulfill({ response });
  });
  await page.addInitScript(settingsBridge, { apiBase: `${base}/__backend`, secrets, preferences, update });
  await page.goto(`${base}/assets/theme-boot.js`);
  await page.evaluate(([m, l]) => {
    localStorage.setItem('sorvel:theme:mode', m);
    localStorage.setItem('sorvel:lang', l);
  }, [mode, lang]);
  await page.goto(`${base}${path}`);
  return page;
}

/** Grows the window to the page's scrolling body so the screenshot holds all of it. */
async function tallShot(page, file) {
  const height = await page.evaluate(() => {
    const body = document.querySelector('[data-slot=page-body]');
    return body ? Math.ceil(body.scrollHeight + body.getBoundingClientRect().top + 16) : 820;
  });
  await page.setViewportSize({ width: 1280, height: Math.max(820, Math.min(height, 4000)) });
  await still(page);
  await page.screenshot({ path: file });
  await page.setViewportSize({ width: 1280, height: 820 });
}

const LOOKS = [
  ['light', 'en'],
  ['dark', 'fr'],
  ['dark', 'en'],
  ['light', 'fr'],
];

const TITLES = {
  general: { en: 'General', fr: 'Général' },
  'api-keys': { en: 'API keys', fr: 'Clés API' },
  account: { en: 'Account', fr: 'Compte' },
};

async function withBackend(fn) {
  const backend = await startBackend();
  try {
    await fetch(`${backend.url}/__control/config`, { method: 'POST', body: JSON.stringify({}) });
    return await fn(backend);
  } finally {
    backend.stop();
  }
}

async function signIn(ctx, base, backend) {
  await fetch(`${backend.url}/__control/config`, { method: 'POST', body: JSON.stringify({ trustedOrigins: [base] }) });
  const res = await ctx.request.post(`${backend.url}/api/auth/sign-in/email`, { data: DEMO, headers: { origin: base } });
  assert.equal(res.status(), 200, 'demo sign-in');
}

export const settingsChecks = [
  // One check per look, so the runner spreads them over its browsers.
  ...LOOKS.map(([mode, lang]) => [
    `settings pages render in ${mode} ${lang}`,
    async ({ ctx, base, shots, errors }) =>
      withBackend(async (backend) => {
        await signIn(ctx, base, backend);
        for (const name of ['general', 'api-keys', 'account']) {
          const page = await openSignedIn(ctx, base, backend, `/${name}`, {
            mode,
            lang,
            secrets: name === 'api-keys' ? { anthropic: 'sk-ant-browser-check-0000' } : {},
            preferences: { apiKeys: { anthropicStatus: 'valid', anthropicValidatedAt: '2026-03-02T09:30:00.000Z' } },
          });
          await page.waitForSelector(`[data-page=${name}]`);
          await page.evaluate(() => document.fonts.ready);
          assert.equal(await page.locator('[data-page] [data-slot=header-title]').first().textContent(), TITLES[name][lang]);
          assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), mode);
          if (name === 'general') {
            const sections = await page.locator('[data-page=general] [data-section]').evaluateAll((els) => els.map((e) => e.getAttribute('data-section')));
            assert.deepEqual(sections, ['appearance', 'audio', 'ducking', 'languages', 'behavior', 'notifications', 'updates', 'danger']);
            await page.waitForFunction(() => document.querySelector('[data-slot=app-version]')?.textContent === '0.8.1');
          }
          if (name === 'api-keys') {
            await page.waitForSelector('[data-provider=anthropic] [data-slot=api-key-masked]');
            assert.equal(await page.locator('[data-provider=anthropic] [data-slot=api-key-masked]').textContent(), 'sk-…0000');
            const status = await page.locator('[data-provider=anthropic] [data-slot=api-key-status]').textContent();
            assert.equal(status, lang === 'fr' ? 'Valide depuis le 2 mars 2026' : 'Valid on 2 Mar 2026');
          }
          if (name === 'account') {
            await page.waitForSelector('[data-slot=account-details]');
            assert.match(await page.locator('[data-slot=account-name]').textContent(), /Demo User/);
          }
          await still(page);
          await tallShot(page, resolve(shots, `settings-${name}-${mode}-${lang}.png`));
          await page.close();
        }
        // The boots talk to a host that is not there; only the pages matter here.
        errors.length = 0;
      }),
  ]),
  [
    'settings dialogs and popovers',
    async ({ ctx, base, shots, errors }) =>
      withBackend(async (backend) => {
        await signIn(ctx, base, backend);
        for (const [mode, lang] of [['dark', 'en'], ['light', 'fr']]) {
          const page = await openSignedIn(ctx, base, backend, '/general', { mode, lang });
          await page.waitForSelector('[data-page=general]');
          await page.locator('[data-row=languages] button').click();
          await page.getByRole('checkbox').first().waitFor();
          await still(page);
          await page.screenshot({ path: resolve(shots, `settings-languages-${mode}-${lang}.png`) });
          await page.keyboard.press('Escape');
          await page.locator('[data-row=reset-everything] button').click();
          const dialog = page.getByRole('alertdialog');
          await dialog.waitFor();
          await dialog.getByPlaceholder('RESET').fill('RESET');
          await still(page);
          await page.screenshot({ path: resolve(shots, `settings-reset-dialog-${mode}-${lang}.png`) });
          await page.close();
        }

        // An unverified address whose name starts with an accented letter.
        const unverified = { email: 'eric@example.test', password: 'secret-pass-1' };
        await fetch(`${backend.url}/__control/users`, {
          method: 'POST',
          body: JSON.stringify({ ...unverified, name: '  éric Dupont', emailVerified: false, onboardingCompleted: true }),
        });
        const res = await ctx.request.post(`${backend.url}/api/auth/sign-in/email`, { data: unverified, headers: { origin: base } });
        assert.equal(res.status(), 200);
        for (const [mode, lang] of [['light', 'en'], ['dark', 'fr']]) {
          const page = await openSignedIn(ctx, base, backend, '/account', { mode, lang });
          await page.waitForSelector('[data-slot=account-details]');
          await page.getByRole('alert').first().waitFor();
          assert.equal(await page.locator('[data-slot=avatar-letter]').textContent(), 'É');
          await still(page);
          await page.screenshot({ path: resolve(shots, `settings-account-unverified-${mode}-${lang}.png`) });
          await page.close();
        }
        errors.length = 0;
      }),
  ],
  [
    'the critical update view keeps the keyboard: Tab stays in it, Enter installs, nothing beneath is reached',
    async ({ ctx, base, shots, errors }) =>
      withBackend(async (backend) => {
        await signIn(ctx, base, backend);
        const page = await openSignedIn(ctx, base, backend, '/general', {
          mode: 'light',
          lang: 'en',
          update: { version: '0.9.0', body: '{"changelog":"Security fix","critical":true}' },
        });
        await page.waitForSelector('[data-page=general]');
        const dialog = page.getByRole('alertdialog', { name: 'Critical update required' });
        await dialog.waitFor();
        const focused = () =>
          page.evaluate(() => {
            const el = document.activeElement;
            return { inView: !!el?.closest('[role=alertdialog]'), what: el ? `${el.tagName} ${(el.textContent ?? '').trim().slice(0, 40)}` : null };
          });
        await page.waitForFunction(() => !!document.activeElement?.closest('[role=alertdialog]'));
        for (const [i, key] of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Tab'].entries()) {
          await page.keyboard.press(key);
          const now = await focused();
          assert.ok(now.inView, `after ${i + 1} presses (${key}) the focus is on ${now.what}`);
        }
        // The page beneath is inert: not even a script can focus its sidebar.
        const reached = await page.evaluate(() => {
          const link = document.querySelector('a[href="/history"]');
          link?.focus();
          return !!link && document.activeElement === link;
        });
        assert.equal(reached, false, 'a sidebar link took the focus');

        await page.keyboard.press('Enter');
        await dialog.getByText('Installing 0.9.0…').waitFor();
        assert.equal(new URL(page.url()).pathname, '/general');
        // While it installs, nothing typed reaches the page beneath.
        const fields = () => page.evaluate(() => [...document.querySelectorAll('input, textarea')].map((el) => el.value));
        const before = await fields();
        for (const key of ['Tab', 'a', 'b', 'Tab', 'Shift+Tab', 'c', 'Enter', ' ']) {
          await page.keyboard.press(key);
          const now = await focused();
          assert.ok(now.inView, `while installing, after ${key} the focus is on ${now.what}`);
        }
        assert.deepEqual(await fields(), before);
        assert.equal(new URL(page.url()).pathname, '/general');
        await still(page);
        await page.screenshot({ path: resolve(shots, 'critical-update-installing.png') });
        await page.close();
        errors.length = 0;
      }),
  ],
];

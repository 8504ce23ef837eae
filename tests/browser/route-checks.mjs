// Browser checks of the first screens: the sign-in page, the window shell
// with its sidebar (and "Not Found" inside it), the onboarding steps and the
// retry shown when the backend cannot be reached, in both languages and both
// themes, against the backend stand-in.
import assert from 'node:assert/strict';
import { still } from './still.mjs';
import { resolve } from 'node:path';
import { settingsBridge, startBackend } from './settings-checks.mjs';

const DEMO = { email: 'demo@sorvel.test', password: 'sorvel-demo-2026' };

const LOOKS = [
  ['light', 'en'],
  ['dark', 'fr'],
  ['dark', 'en'],
  ['light', 'fr'],
];

// The microphone step's inputs: two devices, each opening a tone whose track
// carries the device's name, as the page has no device here.
const MICROPHONES = ['Built-in Audio Analog Stereo', 'USB Microphone'];
const toneMicrophone = (labels) => {
  const media = navigator.mediaDevices ?? {};
  Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: media });
  const devices = labels.map((label, i) => ({ kind: 'audioinput', deviceId: `mic-${i}`, groupId: '', label }));
  media.enumerateDevices = async () => devices;
  media.getUserMedia = async (constraints) => {
    const wanted = constraints?.audio?.deviceId?.exact;
    const device = devices.find((d) => d.deviceId === wanted) ?? devices[0];
    const ctx = new AudioContext();
    const osc = ctx.createOscillator();
    const out = ctx.createMediaStreamDestination();
    osc.connect(out);
    osc.start();
    Object.defineProperty(out.stream.getAudioTracks()[0], 'label', { value: device.label });
    return out.stream;
  };
};

async function open(ctx, base, backend, path, { mode, lang, down = false, pauseClock = false }) {
  const page = await ctx.newPage();
  // The page's timers wait until the check lets them run (the success step's
  // countdown would otherwise leave before a busy machine took its picture).
  if (pauseClock) {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }
  page.paused = pauseClock;
  await page.route(`${base}/__backend/**`, async (route) => {
    if (down) return route.abort('connectionrefused');
    const request = route.request();
    const target = new URL(request.url());
    const url = backend.url + target.pathname.slice('/__backend'.length) + target.search;
    // A page closed at the end of a check can leave an answer with nowhere to go.
    const response = await route.fetch({ url, headers: { ...request.headers(), origin: base } }).catch(() => null);
    if (response) await route.fulfill({ response }).catch(() => {});
  });
  // Every app path is the one page; the router reads the path.
  await page.route(new RegExp(`^${base}/(history|general|settings/account|onboarding/[a-z-]+)$`), async (route) => {
    const response = await route.fetch({ url: `${base}/index.html` });
    await route.fulfill({ response });
  });
  await page.addInitScript(settingsBridge, { apiBase: `${base}/__backend`, secrets: {}, preferences: {} });
  await page.addInitScript(toneMicrophone, MICROPHONES);
  await page.goto(`${base}/assets/theme-boot.js`);
  await page.evaluate(([m, l]) => {
    localStorage.setItem('sorvel:theme:mode', m);
    localStorage.setItem('sorvel:lang', l);
  }, [mode, lang]);
  await page.goto(`${base}${path}`);
  return page;
}

/**
 * Settles `work` on a page whose clock is paused, letting the page's time run
 * `step` ms at each poll meanwhile: 0 fires what is due now (query
 * notifications), 16 a frame. The success step's countdown, far longer than
 * the few frames a wait needs, stays where it is however slow the machine.
 */
async function ticking(page, work, step) {
  if (!page.paused) return work;
  let done = false;
  const settled = work.finally(() => (done = true));
  for (let ran = 0; !done; ran += step) {
    if (ran > 600) throw new Error('the page needed more than 600 ms of its own time');
    await page.clock.runFor(step);
    // A round trip first, so that a slow page has handled what ran before its
    // time moves on: its time must not run ahead because the machine is busy.
    await page.evaluate(() => 0);
    await Promise.race([settled.catch(() => {}), new Promise((r) => setTimeout(r, 20))]);
  }
  return settled;
}

/** Like `still`, on a paused page: animations end in real time, then a few frames must stand still. */
async function stillTicking(page) {
  if (!page.paused) return still(page);
  await page.evaluate(() => Promise.allSettled(document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).map((a) => a.finished)));
  return ticking(page, still(page), 16);
}

async function withBackend(fn) {
  const backend = await startBackend();
  try {
    return await fn(backend);
  } finally {
    backend.stop();
  }
}

async function trust(backend, base) {
  await fetch(`${backend.url}/__control/config`, { method: 'POST', body: JSON.stringify({ trustedOrigins: [base] }) });
}

const pathname = (page) => page.evaluate(() => location.pathname);

async function waitForPath(page, want) {
  await page.waitForFunction((p) => location.pathname === p, want);
}

const TEXTS = {
  welcome: { en: 'Welcome to Sorvel', fr: 'Bienvenue dans Sorvel' },
  dictations: { en: 'Dictations', fr: 'Dictées' },
  retry: { en: 'Try again', fr: 'Réessayer' },
  systemDefault: { en: 'System default', fr: 'Par défaut du système' },
  authFailed: { en: 'Invalid email or password', fr: 'Invalid email or password' },
};

export const routeChecks = [
  [
    'sign-in page in both languages and themes',
    async ({ ctx, base, shots, errors }) =>
      withBackend(async (backend) => {
        await trust(backend, base);
        for (const [mode, lang] of LOOKS) {
          const page = await open(ctx, base, backend, '/index.html', { mode, lang });
          await page.waitForSelector('[data-slot=sign-in-card]');
          await page.evaluate(() => document.fonts.ready);
          assert.equal(await page.locator('[data-slot=sign-in] h1').textContent(), TEXTS.welcome[lang]);
          assert.equal(await page.locator('[data-slot=sidebar]').count(), 0, 'no sidebar on "/"');
          const width = await page.locator('[data-slot=sign-in-card]').evaluate((el) => el.getBoundingClientRect().width);
          assert.ok(width <= 380, `card at most 380 px wide, is ${width}`);
          await still(page);
          await page.screenshot({ path: resolve(shots, `sign-in-${mode}-${lang}.png`) });
          if (mode === 'dark' && lang === 'en') {
            // A refusal: the server's words under the button, the form usable again.
            await page.getByRole('tab', { name: 'Sign in' }).click();
            await page.locator('input[name=email]').fill('nobody@sorvel.test');
            await page.locator('input[name=password]').fill('wrong password');
            await page.locator('[data-slot=sign-in-form] button[type=submit]').click();
            await page.waitForSelector('[data-slot=sign-in-error]');
            assert.equal(await page.locator('[data-slot=sign-in-error]').textContent(), TEXTS.authFailed[lang]);
            assert.equal(await page.locator('[data-slot=sign-in-form] button[type=submit]').isDisabled(), false);
            await page.screenshot({ path: resolve(shots, `sign-in-refused-${mode}-${lang}.png`) });
            await page.locator('[data-slot=forgot-password]').click();
            await page.waitForSelector('[data-slot=password-reset-form]');
            await page.screenshot({ path: resolve(shots, `sign-in-reset-${mode}-${lang}.png`) });
          }
          await page.close();
        }
        errors.length = 0;
      }),
  ],
  [
    'window shell, sidebar and "Not Found" in both languages and themes',
    async ({ ctx, base, shots, errors }) =>
      withBackend(async (backend) => {
        await trust(backend, base);
        const res = await ctx.request.post(`${backend.url}/api/auth/sign-in/email`, { data: DEMO, headers: { origin: base } });
        assert.equal(res.status(), 200, 'demo sign-in');
        for (const [mode, lang] of LOOKS) {
          const page = await open(ctx, base, backend, '/index.html', { mode, lang });
          // Signed in with onboarding done: "/" leads to the history.
          await waitForPath(page, '/history');
          await page.waitForSelector('[data-slot=sidebar] [data-active]');
          await page.evaluate(() => document.fonts.ready);
          assert.equal(await page.locator('[data-slot=sidebar] [data-active]').textContent(), TEXTS.dictations[lang]);
          const strip = await page.locator('[data-slot=window-strip]').evaluate((el) => el.getBoundingClientRect().height);
          assert.equal(strip, 32);
          const sidebar = await page.locator('[data-slot=sidebar]').evaluate((el) => el.getBoundingClientRect().width);
          assert.equal(sidebar, 180);
          // The active entry's own border, weight and colours win over the resting ones.
          const looks = await page.locator('[data-slot=sidebar] a').evaluateAll((links) =>
            links.map((a) => {
              const s = getComputedStyle(a);
              return { active: a.hasAttribute('data-active'), weight: s.fontWeight, border: s.borderTopColor, color: s.color, bg: s.backgroundColor };
            }),
          );
          const [active] = looks.filter((l) => l.active);
          const resting = looks.filter((l) => !l.active);
          assert.equal(active.weight, '700', `${mode}/${lang}: active entry is bold`);
          assert.notEqual(active.border, 'rgba(0, 0, 0, 0)', `${mode}/${lang}: active entry has a border`);
          for (const r of resting) {
            assert.equal(r.weight, '600', `${mode}/${lang}: resting entry is semibold`);
            assert.equal(r.border, 'rgba(0, 0, 0, 0)', `${mode}/${lang}: resting entry has no border`);
            assert.notEqual(r.color, active.color, `${mode}/${lang}: active and resting text colours differ`);
            assert.notEqual(r.bg, active.bg, `${mode}/${lang}: active entry has its own background`);
          }
          await still(page);
          await page.screenshot({ path: resolve(shots, `shell-history-${mode}-${lang}.png`) });
          await page.close();
        }
        for (const [mode, lang] of [['light', 'en'], ['dark', 'fr']]) {
          const page = await open(ctx, base, backend, '/settings/account', { mode, lang });
          await page.waitForSelector('[data-slot=page-area] >> text=Not Found');
          assert.equal(await pathname(page), '/settings/account');
          assert.equal(await page.locator('[data-slot=sidebar]').count(), 1);
          await page.screenshot({ path: resolve(shots, `shell-not-found-${mode}-${lang}.png`) });
          await page.close();
        }
        errors.length = 0;
      }),
  ],
  // One check and one new user per look: the success step stores the onboarding
  // as completed, so it comes last for its user, and the looks run side by side.
  ...LOOKS.map(([mode, lang]) => [
    `onboarding steps in ${mode} ${lang}`,
    async ({ ctx, base, shots, errors }) =>
      withBackend(async (backend) => {
        await trust(backend, base);
        const res = await ctx.request.post(`${backend.url}/api/auth/sign-up/email`, {
          data: { email: 'new.user@sorvel.test', password: 'long enough 1', name: 'new.user@sorvel.test', locale: 'en', callbackURL: `${base}/en/verify-email` },
          headers: { origin: base },
        });
        assert.equal(res.status(), 200, 'sign-up');
        for (const step of ['welcome', 'microphone', 'hotkey', 'notifications', 'soniox-key', 'success']) {
          {
            const success = step === 'success';
            const page = await open(ctx, base, backend, `/onboarding/${step}`, { mode, lang, pauseClock: success });
            await ticking(page, page.waitForSelector('[data-slot=onboarding-step] h1'), 0);
            await page.evaluate(() => document.fonts.ready);
            assert.equal(await pathname(page), `/onboarding/${step}`);
            assert.equal(await page.locator('[data-slot=sidebar]').count(), 0, 'no sidebar in onboarding');
            const pips = await page.locator('[data-pip]').evaluateAll((els) => els.map((e) => e.getAttribute('data-pip')));
            assert.equal(pips.length, 4);
            if (step === 'microphone') {
              await page.waitForSelector('[data-slot=microphone-level]');
              // The device choice: the level restarts on the chosen input once it is stored.
              const picker = page.locator('[data-slot=microphone-device] [role=combobox]');
              await picker.waitFor({ state: 'visible' });
              assert.equal(await picker.textContent(), TEXTS.systemDefault[lang]);
              await page.locator('[data-slot=microphone-level]').getByText(`🎙 ${MICROPHONES[0]}`).waitFor();
              await picker.click();
              await page.getByRole('option', { name: MICROPHONES[1] }).click();
              await page.locator('[data-slot=microphone-level]').getByText(`🎙 ${MICROPHONES[1]}`).waitFor();
              assert.equal(await picker.textContent(), MICROPHONES[1]);
            }
            await stillTicking(page);
            await page.screenshot({ path: resolve(shots, `onboarding-${step}-${mode}-${lang}.png`) });
            if (success) {
              // The countdown then leads into the app.
              await page.clock.resume();
              await page.waitForURL(/\/history$/);
            }
            await page.close();
          }
        }
        errors.length = 0;
      }),
  ]),
  [
    'an unreachable backend shows a retry inside the window',
    async ({ ctx, base, shots, errors }) =>
      withBackend(async (backend) => {
        for (const [mode, lang] of [['dark', 'en'], ['light', 'fr']]) {
          const page = await open(ctx, base, backend, '/index.html', { mode, lang, down: true });
          await page.waitForSelector('[data-slot=guard-failure]');
          assert.equal(await page.getByRole('button', { name: TEXTS.retry[lang] }).count(), 1);
          await still(page);
          await page.screenshot({ path: resolve(shots, `guard-retry-${mode}-${lang}.png`) });
          await page.close();
        }
        errors.length = 0;
      }),
  ],
];

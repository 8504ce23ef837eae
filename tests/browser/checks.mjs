// The browser checks, each given a fresh context. Kept apart from the runner
// so a single check can be run by name: node tests/browser/run.mjs <name>.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { contentPageChecks } from './content-pages.mjs';
import { routeChecks } from './route-checks.mjs';
import { settingsChecks } from './settings-checks.mjs';
import { still } from './still.mjs';

const MARBLE = 'rgb(241, 234, 216)';
const INK = 'rgb(21, 21, 26)';
const DARK_CANVAS = 'rgb(19, 19, 19)';
const CRIMSON = 'rgb(168, 52, 31)';

// Every kit part the gallery must render.
const SLOTS = [
  'button', 'badge', 'tag', 'tag-icon', 'tag-label', 'tag-close', 'kbd', 'kbd-combo', 'kbd-combo-plus',
  'card', 'card-header', 'card-title', 'card-content', 'alert', 'alert-icon', 'alert-title', 'alert-description',
  'input', 'textarea', 'label', 'select-trigger', 'switch', 'checkbox', 'radio-group', 'radio-group-item',
  'toggle-group', 'toggle-group-item', 'slider', 'field-row', 'field-row-title', 'field-row-hint',
  'field-row-control', 'section-block', 'section-block-title', 'header', 'header-title', 'header-back',
  'page-body', 'empty-state', 'empty-state-title', 'empty-state-hint', 'empty-state-actions', 'meta-label', 'skeleton',
];

async function openGallery(ctx, base, query = '') {
  const page = await ctx.newPage();
  await page.goto(`${base}/gallery.html${query}`);
  await page.waitForSelector('[data-testid=gallery]');
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const css = (page, selector, prop) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p).trim(), prop);

/** Polls a computed style until it settles on the expected value (transitions run 100 ms; the limit is a hang guard). */
async function settle(locator, read, expected, label) {
  const until = Date.now() + 60_000;
  let got;
  for (;;) {
    got = await locator.evaluate(read);
    if (expected instanceof RegExp ? expected.test(got) : got === expected) return got;
    if (Date.now() > until) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${label ?? 'style'}: got ${got}, want ${expected}`);
}

/** Waits out a panel's opening animation: until it ends the box is scaled and shifted. */
const opened = (locator) =>
  locator.evaluate((el) => Promise.allSettled(el.getAnimations().map((a) => a.finished)).then(() => {}));

const rootAttr = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);

/** Takes a screenshot of the whole gallery by growing the window to its content. */
async function fullShot(page, shots, name) {
  const height = await page.evaluate(() => {
    const body = document.querySelector('[data-testid=gallery-body]');
    return Math.ceil(body.scrollHeight + body.getBoundingClientRect().top + 8);
  });
  await page.setViewportSize({ width: 1280, height: Math.min(height, 6000) });
  await still(page);
  await page.screenshot({ path: resolve(shots, name) });
  await page.setViewportSize({ width: 1280, height: 820 });
}


// The island page outside the desktop shell: a bridge that answers the
// island's window queries as a 1920x1080 screen would and records every call.
export const islandBridge = () => {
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
  const calls = [];
  window.__islandCalls = calls;
  const answers = {
    island_metrics: () => [
      {
        name: 'SCREEN-1', isActive: true, hasNotch: false, notchWidth: 200, menuBarHeight: 0, isBuiltIn: false, scaleFactor: 1,
        frame: { x: 0, y: 0, width: 1920, height: 1080 },
      },
    ],
    'window|cursor_position': () => ({ x: 100, y: 100 }),
    'window|outer_position': () => ({ x: 1120, y: 0 }),
    'window|outer_size': () => ({ width: 640, height: 220 }),
    'window|scale_factor': () => 1,
    'store|load': () => 1,
    'store|get': () => ({ value: null, exists: false }),
  };
  window.__SORVEL_IPC__ = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      return answers[cmd]?.(args) ?? null;
    },
    listen: async () => async () => {},
    emit: async () => {},
    emitTo: async () => {},
    Channel,
    meta: {
      platform: 'linux', arch: 'x86_64', family: 'unix', osType: 'linux', version: '0.8.1', locale: 'en-US',
      exeExtension: '', windowLabel: 'island', devBuild: true, settings: undefined,
    },
  };
};

// Smoke scene → the pill's data-state once it has settled.
const ISLAND_SCENES = [
  ['ambient', 'ambient'],
  ['recording', 'dictating'],
  ['processing', 'processing'],
  ['success', 'success'],
  ['recovery', 'recoverable'],
  ['copied', 'copied'],
  ['stt-blocked', 'stt-blocked'],
  ['history', 'history'],
  ['update-ready', 'dictating'],
];
// What lies beneath the transparent window in each look.
const DESKTOP = { light: '#e8e4da', dark: '#1f2126' };

export const checks = [
  [
    'gallery renders every component in light and dark',
    async ({ ctx, base, shots }) => {
      for (const mode of ['light', 'dark']) {
        const page = await openGallery(ctx, base, `?mode=${mode}`);
        assert.equal(await rootAttr(page, 'data-theme'), mode);
        const missing = await page.evaluate(
          (slots) => slots.filter((s) => !document.querySelector(`[data-slot="${s}"]`)),
          SLOTS,
        );
        assert.deepEqual(missing, [], `missing parts in ${mode}`);
        const canvas = await css(page, 'body', 'background-color');
        assert.equal(canvas, mode === 'light' ? MARBLE : DARK_CANVAS);
        assert.equal(await css(page, 'body', 'color'), mode === 'light' ? INK : MARBLE);
        await fullShot(page, shots, `gallery-${mode}.png`);
        await page.screenshot({ path: resolve(shots, `gallery-${mode}-fold.png`) });
        await page.close();
      }
    },
  ],
  [
    'fonts: the sans and mono faces are embedded and used',
    async ({ ctx, base }) => {
      const page = await openGallery(ctx, base, '?mode=light');
      const family = await css(page, 'body', 'font-family');
      assert.match(family, /^"?Space Grotesk"?/);
      const loaded = await page.evaluate(async () => {
        await document.fonts.load('600 12px "Space Grotesk"');
        await document.fonts.load('700 10px "JetBrains Mono"');
        return [document.fonts.check('600 12px "Space Grotesk"'), document.fonts.check('700 10px "JetBrains Mono"')];
      });
      assert.deepEqual(loaded, [true, true]);
      assert.equal(await css(page, 'body', 'font-size'), '12px');
      assert.equal(await css(page, 'body', 'line-height'), '18px');
    },
  ],
  [
    'kit styles: hard shadows, ghost, danger and disabled',
    async ({ ctx, base }) => {
      const page = await openGallery(ctx, base, '?mode=light&accent=terracotta');
      const danger = page.getByTestId('danger-sm');
      assert.equal(await danger.evaluate((el) => getComputedStyle(el).boxShadow), `${CRIMSON} 2px 2px 0px 0px`);
      await danger.hover();
      await settle(danger, (el) => getComputedStyle(el).boxShadow, `${CRIMSON} 3px 3px 0px 0px`, 'danger hover shadow');
      await settle(danger, (el) => getComputedStyle(el).transform, 'matrix(1, 0, 0, 1, -1, -1)', 'danger hover lift');

      const ghost = page.getByTestId('ghost-sm');
      await ghost.hover();
      await still(page);
      const g = await ghost.evaluate((el) => {
        const s = getComputedStyle(el);
        return { shadow: s.boxShadow, transform: s.transform, border: s.borderTopColor };
      });
      assert.equal(g.shadow, 'none');
      assert.equal(g.transform, 'none');
      assert.equal(g.border, 'rgba(0, 0, 0, 0)');

      const disabled = page.getByTestId('button-disabled');
      const d = await disabled.evaluate((el) => {
        const s = getComputedStyle(el);
        return { opacity: s.opacity, events: s.pointerEvents };
      });
      assert.deepEqual(d, { opacity: '0.45', events: 'none' });
      await disabled.hover({ force: true });
      await still(page);
      assert.equal(await disabled.evaluate((el) => getComputedStyle(el).transform), 'none');

      const card = page.getByTestId('card-default');
      assert.equal(await card.evaluate((el) => getComputedStyle(el).boxShadow), `${INK} 5px 5px 0px 0px`);
      assert.equal(await card.evaluate((el) => getComputedStyle(el).borderTopWidth), '3px');

      const sizes = await page.evaluate(() =>
        ['xs', 'sm', 'default', 'md', 'lg', 'xl'].map((s) => document.querySelector(`[data-testid=button-${s}]`).getBoundingClientRect().height),
      );
      assert.deepEqual(sizes, [20, 22, 26, 30, 38, 52]);
    },
  ],
  [
    'accent: one switch recolours buttons, fields, segments and switches',
    async ({ ctx, base, shots }) => {
      const page = await openGallery(ctx, base, '?mode=light');
      await page.locator('[data-accent-swatch=gold]').click();
      assert.equal(await rootAttr(page, 'data-accent'), 'gold');
      assert.equal(await page.evaluate(() => localStorage.getItem('sorvel:theme:accent')), 'gold');
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent-ink').trim()), '#15151a');
      const GOLD = 'rgb(200, 154, 60)';
      const primary = page.locator('[data-slot=button][data-variant=primary]').first();
      await settle(primary, (el) => getComputedStyle(el).backgroundColor, GOLD, 'primary on gold');
      await settle(primary, (el) => getComputedStyle(el).color, INK, 'primary label on gold');
      assert.equal(await css(page, '[data-testid=switch-on]', 'background-color'), GOLD);
      assert.equal(await css(page, '[data-testid=toggle-multi] [data-state=on]', 'background-color'), GOLD);
      const input = page.getByTestId('input-default');
      await input.focus();
      await settle(input, (el) => getComputedStyle(el).borderTopColor, GOLD, 'focused field border');
      await settle(input, (el) => getComputedStyle(el).boxShadow, /^rgb\(200, 154, 60\) 3px 3px/, 'focused field shadow');

      await page.locator('[data-accent-swatch=aegean]').click();
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent-ink').trim()), '#f1ead8');
      await settle(primary, (el) => getComputedStyle(el).color, MARBLE, 'primary label on aegean');
      await page.screenshot({ path: resolve(shots, 'gallery-accent-aegean.png') });
    },
  ],
  [
    'dialog: focus stays inside, Escape and outside clicks close, focus returns',
    async ({ ctx, base, shots }) => {
      const page = await openGallery(ctx, base, '?mode=dark');
      const trigger = page.getByTestId('open-dialog');
      await trigger.click();
      const dialog = page.getByTestId('dialog');
      await dialog.waitFor();
      await still(page);
      await page.screenshot({ path: resolve(shots, 'dialog-dark.png') });
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press('Tab');
        assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), `focus left the dialog after ${i + 1} tabs`);
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await trigger.evaluate(
        (el) =>
          new Promise((ok, fail) => {
            const until = Date.now() + 60_000;
            const poll = () => (el === document.activeElement ? ok() : Date.now() > until ? fail(new Error('focus did not return to the trigger')) : setTimeout(poll, 20));
            poll();
          }),
      );

      await trigger.click();
      await dialog.waitFor();
      // The outside-click listener is armed a moment after opening, so the
      // opening click cannot close it; no hand is faster than the animation.
      await opened(dialog);
      await page.mouse.click(12, 400);
      await dialog.waitFor({ state: 'detached' });
    },
  ],
  [
    'confirm dialog: Escape cancels, but not while pending',
    async ({ ctx, base, shots }) => {
      const page = await openGallery(ctx, base, '?mode=light');
      await page.getByTestId('open-confirm').click();
      const dlg = page.getByRole('alertdialog');
      await dlg.waitFor();
      await still(page);
      await page.screenshot({ path: resolve(shots, 'confirm-light.png') });
      await page.keyboard.press('Escape');
      await dlg.waitFor({ state: 'detached' });
      assert.equal(await page.getByTestId('confirm-result').textContent(), 'cancelled');

      // The confirm's work stays pending until the check lets it go.
      await page.evaluate(() => {
        window.__holdConfirm = new Promise((done) => (window.__releaseConfirm = done));
      });
      await page.getByTestId('open-confirm').click();
      await dlg.waitFor();
      await opened(dlg);
      await dlg.getByRole('button', { name: 'Quit' }).click();
      assert.equal(await dlg.getByRole('button', { name: 'Stay' }).isDisabled(), true, 'Stay is disabled while pending');
      await page.keyboard.press('Escape');
      await page.mouse.click(10, 10);
      // Both went through the page before this read.
      assert.equal(await dlg.isVisible(), true, 'stays open while pending');
      await page.evaluate(() => window.__releaseConfirm());
      await dlg.waitFor({ state: 'detached' });
      assert.equal(await page.getByTestId('confirm-result').textContent(), 'confirmed', 'Escape or an outside click cancelled a pending confirm');
    },
  ],
  [
    'menus and select open beside their trigger',
    async ({ ctx, base, shots }) => {
      const page = await openGallery(ctx, base, '?mode=dark');
      await page.locator('#overlays').scrollIntoViewIfNeeded();
      await page.getByTestId('open-popover').click();
      const pop = page.getByTestId('popover');
      await pop.waitFor();
      await opened(pop);
      const [t, p] = await Promise.all([page.getByTestId('open-popover').boundingBox(), pop.boundingBox()]);
      assert.ok(Math.abs(p.y - (t.y + t.height) - 6) <= 1.5, `popover 6px under its trigger (${p.y - t.y - t.height})`);
      await still(page);
      await page.screenshot({ path: resolve(shots, 'popover-dark.png') });
      await page.keyboard.press('Escape');

      await page.getByTestId('open-menu').click();
      const menu = page.getByTestId('menu');
      await menu.waitFor();
      const destructive = menu.locator('[data-variant=destructive]');
      // Crimson, lifted towards marble for legibility on the dark surface.
      const [r, g, b] = (await destructive.evaluate((el) => getComputedStyle(el).color)).match(/[\d.]+/g).slice(-3).map(Number);
      assert.ok(r > 1.4 * g && r > 1.4 * b, `destructive item reads red (${r}, ${g}, ${b})`);
      await still(page);
      await page.screenshot({ path: resolve(shots, 'menu-dark.png') });
      await page.keyboard.press('Escape');

      await page.locator('#fields').scrollIntoViewIfNeeded();
      await page.getByTestId('select-model').click();
      const list = page.locator('[data-slot=select-content]');
      await list.waitFor();
      await opened(list);
      const [trig, box] = await Promise.all([page.getByTestId('select-model').boundingBox(), list.boundingBox()]);
      assert.ok(box.width >= trig.width - 0.5, `the list is at least as wide as its trigger (${box.width} < ${trig.width})`);
      const checked = list.locator('[data-state=checked]');
      assert.equal(await checked.count(), 1);
      await still(page);
      await page.screenshot({ path: resolve(shots, 'select-dark.png') });
      await page.getByRole('option', { name: /Sonnet/ }).click();
      assert.match(await page.getByTestId('select-model').textContent(), /Sonnet 4\.7/);
    },
  ],
  [
    'toasts wear the kit outline and hard shadow',
    async ({ ctx, base, shots }) => {
      for (const mode of ['light', 'dark']) {
        const page = await openGallery(ctx, base, `?mode=${mode}`);
        await page.locator('#overlays').scrollIntoViewIfNeeded();
        await page.getByTestId('toast-success').click();
        const toast = page.locator('[data-sonner-toast]').first();
        await toast.waitFor();
        await still(page, '[data-sonner-toast]');
        const s = await toast.evaluate((el) => {
          const c = getComputedStyle(el);
          return { border: c.borderTopWidth, shadow: c.boxShadow, weight: c.fontWeight };
        });
        assert.equal(s.border, '2px');
        assert.match(s.shadow, /5px 5px 0px 0px$/);
        assert.equal(s.weight, '700');
        const box = await toast.boundingBox();
        assert.ok(box.x > 640 && box.y > 500, 'bottom right');
        await page.screenshot({ path: resolve(shots, `toast-${mode}.png`), clip: { x: 760, y: 560, width: 520, height: 260 } });
        await page.close();
      }
    },
  ],
  [
    'language switch changes every text and is remembered',
    async ({ ctx, base, shots }) => {
      const page = await openGallery(ctx, base, '?mode=light');
      await page.evaluate(() => localStorage.removeItem('sorvel:lang'));
      await page.reload();
      await page.waitForSelector('[data-testid=gallery]');
      assert.equal(await page.locator('[data-slot=header-title]').textContent(), 'General');
      await page.getByTestId('lang-select').click();
      await page.getByRole('option', { name: 'Français' }).click();
      assert.equal(await page.locator('[data-slot=header-title]').textContent(), 'Général');
      assert.equal(await rootAttr(page, 'data-lang'), 'fr');
      assert.equal(await page.evaluate(() => localStorage.getItem('sorvel:lang')), 'fr');
      assert.equal(await page.locator('[data-slot=header-back]').getAttribute('aria-label'), 'Retour');
      assert.equal(await page.locator('[data-slot=tag-close]').first().getAttribute('aria-label'), 'Retirer');
      await page.reload();
      await page.waitForSelector('[data-testid=gallery]');
      assert.equal(await page.locator('[data-slot=header-title]').textContent(), 'Général');
      await fullShot(page, shots, 'gallery-fr-light.png');
    },
  ],
  [
    'theme is on the page before its first paint',
    async ({ ctx, base, errors }) => {
      // Records the root attributes and the body colour in the first animation
      // frame, which runs before anything is painted, and whether React had
      // rendered anything by then.
      const recordFirstFrame = () => {
        window.__firstFrame = new Promise((done) =>
          requestAnimationFrame(() =>
            done({
              theme: document.documentElement.getAttribute('data-theme'),
              accent: document.documentElement.getAttribute('data-accent'),
              lang: document.documentElement.getAttribute('data-lang'),
              bg: document.body ? getComputedStyle(document.body).backgroundColor : null,
              rootEmpty: !document.getElementById('root')?.hasChildNodes(),
            }),
          ),
        );
      };
      const cases = [
        // stored mode, stored accent, OS scheme → first-frame theme
        [null, null, 'light', 'light', 'terracotta'],
        [null, null, 'dark', 'dark', 'terracotta'],
        ['light', 'patina', 'dark', 'light', 'patina'],
        ['dark', 'gold', 'light', 'dark', 'gold'],
        ['auto', 'teal', 'light', 'light', 'terracotta'],
      ];
      for (const pagePath of ['/index.html', '/island.html', '/gallery.html']) {
        // One tab per page: each navigation is a new document with its own first frame.
        const page = await ctx.newPage();
        await page.addInitScript(recordFirstFrame);
        for (const [mode, accent, os, want, wantAccent] of cases) {
          await page.emulateMedia({ colorScheme: os });
          await page.goto(`${base}/assets/theme-boot.js`);
          await page.evaluate(
            ([m, a]) => {
              localStorage.clear();
              if (m) localStorage.setItem('sorvel:theme:mode', m);
              if (a) localStorage.setItem('sorvel:theme:accent', a);
              localStorage.setItem('sorvel:lang', 'fr');
            },
            [mode, accent],
          );
          // Only the first frame matters: no need to wait for the modules.
          await page.goto(`${base}${pagePath}`, { waitUntil: 'commit' });
          const first = await page.evaluate(() => window.__firstFrame);
          const label = `${pagePath} mode=${mode} accent=${accent} os=${os}`;
          assert.equal(first.theme, want, label);
          assert.equal(first.accent, wantAccent, label);
          assert.equal(first.lang, 'fr', label);
          if (pagePath !== '/island.html') assert.equal(first.bg, want === 'light' ? MARBLE : DARK_CANVAS, label);
          else assert.equal(first.bg, 'rgba(0, 0, 0, 0)', `${label}: the island stays transparent`);
        }
        await page.close();
        // The app pages need the desktop shell's bridge, absent here; only
        // their first paint matters to this check.
        if (pagePath !== '/gallery.html') errors.length = 0;
      }
    },
  ],
  [
    'main window first screen renders in the chosen look',
    async ({ ctx, base, shots, errors }) => {
      // A do-nothing bridge, enough for the page to boot outside the desktop shell,
      // whose HTTP facility answers every request with an empty 200: signed out.
      const fakeBridge = () => {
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
        const http = {
          'http|fetch': () => 1,
          'http|fetch_send': () => ({ rid: 1, status: 200, statusText: 'OK', url: '', headers: [['content-type', 'application/json']] }),
          'http|fetch_read_body': () => ({ data: btoa('null'), done: true }),
        };
        window.__SORVEL_IPC__ = {
          invoke: async (cmd) => (http[cmd] ? http[cmd]() : null),
          listen: async () => async () => {},
          emit: async () => {},
          emitTo: async () => {},
          Channel,
          meta: {
            platform: 'linux', arch: 'x86_64', family: 'unix', osType: 'linux', version: '0.8.1', locale: 'en-US',
            exeExtension: '', windowLabel: 'main', devBuild: true, settings: undefined,
          },
        };
      };
      const welcome = { en: 'Welcome to Sorvel', fr: 'Bienvenue dans Sorvel' };
      for (const [mode, lang] of [['light', 'en'], ['dark', 'fr']]) {
        const page = await ctx.newPage();
        await page.addInitScript(fakeBridge);
        await page.goto(`${base}/assets/theme-boot.js`);
        await page.evaluate(([m, l]) => {
          localStorage.setItem('sorvel:theme:mode', m);
          localStorage.setItem('sorvel:lang', l);
        }, [mode, lang]);
        await page.goto(`${base}/index.html`);
        // Signed out, the first screen is the sign-in page.
        await page.waitForSelector('[data-slot=sign-in] h1');
        assert.equal(await rootAttr(page, 'data-theme'), mode);
        const text = await page.locator('#root').innerText();
        assert.ok(!text.includes('Erreur de rendu'), 'the error fallback is not showing');
        assert.equal(await page.locator('[data-slot=sign-in] h1').textContent(), welcome[lang]);
        await page.screenshot({ path: resolve(shots, `main-window-${mode}-${lang}.png`) });
        await page.close();
      }
      // What the app logs without a real host is not this check's business.
      errors.length = 0;
    },
  ],
  [
    'served pages carry the dark defaults in their markup',
    async ({ base }) => {
      for (const [path, extra] of [
        ['/index.html', ''],
        ['/island.html', ' data-surface="island"'],
      ]) {
        const html = await (await fetch(`${base}${path}`)).text();
        assert.ok(html.includes(`<html lang="en" data-theme="dark" data-accent="terracotta"${extra}>`), path);
        const boot = html.indexOf('/assets/theme-boot.js');
        const sheet = html.indexOf('stylesheet');
        assert.ok(boot > 0 && boot < sheet, `${path}: the theme script comes before the style sheet`);
        assert.ok(!/<script>(?!\s*<\/script>)/.test(html.replace(/<script type="module"[^>]*>[\s\S]*?<\/script>/g, '')), `${path}: no inline script of ours`);
      }
    },
  ],
  [
    'system mode follows the OS live',
    async ({ ctx, base }) => {
      const page = await ctx.newPage();
      await page.emulateMedia({ colorScheme: 'light' });
      await page.goto(`${base}/gallery.html?mode=system`);
      await page.waitForSelector('[data-testid=gallery]');
      assert.equal(await rootAttr(page, 'data-theme'), 'light');
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
      await page.getByTestId('mode-toggle').getByRole('radio', { name: /Light|Clair/ }).click();
      await page.emulateMedia({ colorScheme: 'dark' });
      assert.equal(await rootAttr(page, 'data-theme'), 'light');
      assert.equal(await page.evaluate(() => localStorage.getItem('sorvel:theme:mode')), 'light');
    },
  ],
  [
    'island: every state, placed and drawn, in light and dark',
    async ({ ctx, base, shots }) => {
      for (const mode of ['light', 'dark']) {
        const page = await ctx.newPage();
        await page.setViewportSize({ width: 640, height: 220 });
        await page.addInitScript(islandBridge);
        await page.goto(`${base}/assets/theme-boot.js`);
        await page.evaluate((m) => localStorage.setItem('sorvel:theme:mode', m), mode);
        for (const [scene, state] of ISLAND_SCENES) {
          await page.goto(`${base}/island.html?sorvel-smoke=island&island-state=${scene}`);
          const pill = page.locator(`[data-testid=island-surface][data-state=${state}]`);
          await pill.waitFor();
          if (scene === 'history') await page.waitForSelector('[data-testid=island-history] button');
          await page.evaluate(() => document.fonts.ready);
          // The entrance, the content fade and the width spring.
          await still(page, '[data-testid=island-surface]');
          assert.equal(await rootAttr(page, 'data-theme'), mode);

          const surround = await page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]);
          assert.deepEqual(surround, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)'], `${scene}: the window around the pill stays transparent`);

          const box = await pill.boundingBox();
          assert.equal(Math.round(box.height), 36, `${scene}: pill height`);
          assert.equal(Math.round(box.y), 0, `${scene}: pill at the top`);
          assert.ok(Math.abs(box.x + box.width / 2 - 320) <= 1, `${scene}: pill centred (${box.x}, ${box.width})`);
          const overflow = await pill.evaluate((el) =>
            [...el.querySelectorAll('span, button, canvas')]
              .filter((c) => c.tagName !== 'SPAN' || (c.childElementCount === 0 && c.textContent.trim() !== ''))
              .some((c) => c.getBoundingClientRect().right > el.getBoundingClientRect().right + 0.5),
          );
          assert.ok(!overflow, `${scene}: nothing spills out of the pill`);

          const calls = await page.evaluate(() => window.__islandCalls.map((c) => [c.cmd, c.args]));
          const names = calls.map(([cmd]) => cmd);
          const move = calls.find(([cmd]) => cmd === 'window|set_position');
          assert.deepEqual(move?.[1], { label: 'island', x: 1120, y: 0 }, `${scene}: placed at three quarters of the screen`);
          assert.ok(names.indexOf('window|set_position') < names.indexOf('window|show'), `${scene}: placed before shown`);
          if (scene === 'update-ready') assert.equal(await page.getByTestId('island-update-restart').count(), 1);

          await page.addStyleTag({ content: `html { background: ${DESKTOP[mode]} !important; }` });
          await page.screenshot({ path: resolve(shots, `island-${scene}-${mode}.png`) });
        }
        await page.close();
      }
    },
  ],
  ...settingsChecks,
  ...routeChecks,
  ...contentPageChecks,
];

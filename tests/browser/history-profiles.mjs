#!/usr/bin/env node
// Browser checks of the History and Profiles pages with realistic data: 50
// dictations over several weeks and a dozen profiles, held by the backend
// stand-in, in both languages and both themes, in Debian's chromium. The page
// runs under the Vite dev server outside the desktop shell; its HTTP facility
// is played by this runner, which keeps the sign-in cookie as the host does.
// Screenshots go to build/screenshots/pages/.
//   node tests/browser/history-profiles.mjs [history|profiles]
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { register } from 'tsx/esm/api';
import { still } from './still.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const shots = resolve(repo, 'build/screenshots/pages');
mkdirSync(shots, { recursive: true });
const only = process.argv.slice(2);

register();
const { startBackend } = await import('../peers/backend/server.ts');
const { SESSION_COOKIE } = await import('../peers/backend/store.ts');

const backend = await startBackend();
const user = backend.store.createUser({ email: 'ana@example.test', name: 'Ana', password: null, provider: 'email', emailVerified: true });
const token = backend.store.openSession(user.id).token;
const data = backend.store.userData(user.id);
data.onboardingStep = 'completed';

// ---------------------------------------------------------------- the data

const PROFILES = [
  ['Work chat', ['slack', 'microsoft-teams'], [], ['en'], true, 'claude-sonnet-4-7'],
  ['E-mails', ['gmail', 'outlook'], ['mail.proton.me/*'], ['en', 'fr'], true, null],
  ['Code comments', ['vscode', 'cursor', 'zed'], [], [], false, null],
  ['Notes perso', ['notion', 'obsidian'], [], ['fr'], true, 'claude-haiku-4-5'],
  ['Prompts IA', ['chatgpt', 'claude'], [], [], false, null],
  ['Tickets', ['linear', 'jira'], ['github.com/*/issues/*'], ['en'], true, null],
  ['Réseaux', ['linkedin', 'x'], [], ['fr', 'en'], false, null],
  ['Docs internes', [], ['docs.example.com/*', 'wiki.example.com/*'], ['en'], true, 'claude-opus-4-7'],
  ['Réunions', ['zoom', 'google-meet'], [], ['fr'], false, null],
  ['Design review', ['figma'], [], [], true, null],
  ['Brouillons', [], [], ['fr'], false, null],
];
const DAY = 86_400_000;
// History groups by the page's own day. The data and the page share one clock
// set to the last noon already past, so the newest dictations fall on "today"
// whatever the hour the run starts, midnight included.
const noon = new Date();
noon.setHours(12, 0, 0, 0);
if (noon.getTime() > Date.now()) noon.setDate(noon.getDate() - 1);
const now = noon.getTime();
PROFILES.forEach(([name, appIds, customPatterns, languages, cleanupEnabled, cleanupModel], i) => {
  data.profiles.push({
    id: `profile-${i + 1}`,
    name,
    priority: (i * 37) % 200,
    isDefault: false,
    promptContent: `Rewrite for ${name}. Keep the meaning, fix the punctuation.`,
    languages,
    cleanupEnabled,
    cleanupModel,
    matcher: { appIds, customPatterns },
    createdAt: new Date(now - (30 - i) * DAY),
  });
});

const TEXTS = [
  'Can we move the meeting with the design team to Thursday afternoon? I have a conflict at ten.',
  'Remind me to send the quarterly numbers to Claire before the end of the week.',
  "Bonjour à tous, petit point rapide : la mise en production est décalée à lundi, merci pour votre patience.",
  'Fix the null check in the session loader, it crashes when the cache is empty.',
  'Summarise this thread in three bullet points and list the open questions at the end.',
  'Thanks for the quick review! I pushed the changes you asked for, the tests are green now.',
  "Penser à acheter du pain, des œufs et du café en rentrant ce soir.",
  'The meeting notes are in the shared folder; the action items are at the bottom.',
  'Write a short reply saying I will be out of office from the twelfth to the nineteenth.',
  "On garde le créneau de jeudi pour la revue de sprint, je m'occupe de la salle.",
  'Add a retry with exponential back-off around the upload and log every failed attempt with its status code.',
  'Ok.',
];
const APPS = [
  ['/usr/bin/gedit', 'notes.txt — gedit'],
  ['com.tinyspeck.slackmacgap', 'Slack | #design-team'],
  ['/usr/bin/firefox', 'Inbox (3) — Proton Mail — Mozilla Firefox'],
  ['com.microsoft.VSCode', 'session-loader.ts — sorvel — Visual Studio Code'],
  ['com.apple.mail', 'Re: Q3 numbers'],
  ['notion.id', 'Weekly planning'],
  ['com.openai.chat', 'ChatGPT'],
  ['/usr/bin/gnome-terminal-server', 'ana@desk: ~/src'],
];
// Spread over about six weeks, newest first, a few per day, some days empty.
let t = now - 25 * 60_000;
for (let i = 0; i < 50; i += 1) {
  const [bundleId, title] = APPS[(i * 5) % APPS.length];
  const text = i === 7 ? null : TEXTS[(i * 7) % TEXTS.length];
  const id = `session-${String(i + 1).padStart(2, '0')}`;
  data.sessions.set(id, {
    id,
    startedAt: new Date(t),
    endedAt: new Date(t + 5000),
    status: text === null ? 'cancelled' : 'done',
    profileId: i % 3 === 0 ? `profile-${(i % PROFILES.length) + 1}` : null,
    finalText: text,
    insertMethod: text === null ? null : 'keystrokes',
    sttDuration: [4, 12, 45, 75, 130, 0, 8, 23][i % 8],
    llmTokens: 0,
    cancelReason: text === null ? 'esc' : null,
    failureReason: null,
    sttSource: 'discovery',
    targetAppBundleId: bundleId,
    targetAppName: title,
    targetAppExeName: bundleId.split('/').pop(),
    focusedUrl: null,
    receivedCount: 1,
  });
  t -= i < 6 ? 47 * 60_000 : (0.4 + ((i * 13) % 17) / 10) * DAY;
}

// ---------------------------------------------------------------- the server and browser

const { createServer } = await import('vite');
const vite = await createServer({
  configFile: resolve(repo, 'vite.config.ts'),
  root: resolve(repo, 'tests/browser/pages-preview'),
  publicDir: resolve(repo, 'web/public'),
  server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  logLevel: 'error',
});
await vite.listen();
const base = vite.resolvedUrls.local[0].replace(/\/$/, '');

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--font-render-hinting=none'],
});

async function hostFetch(_source, request) {
  const headers = new Headers(request.headers);
  headers.set('origin', 'sorvel-app://localhost');
  headers.set('cookie', `${SESSION_COOKIE}=${token}`);
  const res = await fetch(request.url, {
    method: request.method,
    headers,
    body: request.body ? Buffer.from(request.body, 'base64') : undefined,
  });
  const out = [];
  res.headers.forEach((value, name) => name !== 'set-cookie' && out.push([name, value]));
  const body = Buffer.from(await res.arrayBuffer()).toString('base64');
  return { status: res.status, statusText: res.statusText, url: res.url, headers: out, body };
}

async function open(page, lang, mode) {
  const ctx = await browser.newContext({ viewport: { width: 1100, height: 760 }, deviceScaleFactor: 1 });
  // Only catches a hang: the dev server's first answers alone can take half a minute on a busy machine.
  ctx.setDefaultTimeout(120_000);
  await ctx.exposeBinding('__hostFetch', hostFetch);
  await ctx.clock.install({ time: now });
  await ctx.addInitScript(
    ([l, m, preview]) => {
      localStorage.setItem('sorvel:lang', l);
      localStorage.setItem('sorvel:theme:mode', m);
      window.__preview = preview;
    },
    [lang, mode, { apiBase: backend.url, userId: user.id }],
  );
  const errors = [];
  const tab = await ctx.newPage();
  tab.on('pageerror', (e) => errors.push(String(e)));
  tab.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && errors.push(m.text()));
  // The page has no icon; any other missing file is a fault.
  tab.on('response', (r) => r.status() >= 400 && !r.url().endsWith('/favicon.ico') && errors.push(`${r.status()} ${r.url()}`));
  await tab.goto(`${base}/index.html?page=${page}`);
  await tab.evaluate(() => document.fonts.ready);
  return { ctx, tab, errors };
}

// The dev server bundles dependencies as pages first ask for them; a
// dependency found late re-bundles the others and answers their old URLs with
// 504. One untimed visit of each page before the checks settles the bundle.
async function warmUp() {
  for (const page of ['history', 'profiles']) {
    const { ctx, tab } = await open(page, 'en', 'light');
    await tab.waitForLoadState('networkidle').catch(() => {});
    await still(tab);
    await ctx.close();
  }
}
await warmUp();

const shot = (tab, name) => tab.screenshot({ path: resolve(shots, `${name}.png`) });
const settle = (tab) => still(tab);

const T = {
  en: { language: 'Language', today: 'TODAY', pending: '3 dictations waiting to sync', filters: 'Filters', custom: 'Custom · 11', edit: 'Edit E-mails', search: 'Search transcripts…', addApp: 'Add app', name: 'Profile name', back: 'Back' },
  fr: { language: 'Langue', today: "AUJOURD'HUI", pending: '3 dictées en attente de synchronisation', filters: 'Filtres', custom: 'Personnalisés · 11', edit: 'Modifier E-mails', search: 'Chercher dans les transcriptions…', addApp: 'Ajouter une app', name: 'Nom du profil', back: 'Retour' },
};

async function historyCheck(lang, mode) {
  const { ctx, tab, errors } = await open('history', lang, mode);
  const t = T[lang];
  try {
    await tab.waitForSelector('[data-slot=history-row]');
    assert.equal(await tab.locator('[data-slot=history-row]').count(), 50);
    assert.equal(await tab.locator('[data-slot=history-group]').first().getAttribute('data-bucket'), 'today');
    assert.ok((await tab.locator('[data-slot=history-group]').count()) >= 4, 'sessions spread over several groups');
    await tab.getByText(t.today, { exact: true }).waitFor();
    await tab.getByText(t.pending).waitFor();
    await settle(tab);
    await shot(tab, `history-${lang}-${mode}`);

    await tab.getByPlaceholder(t.search).fill('meeting');
    await tab.locator('mark').first().waitFor();
    const marks = await tab.locator('mark').allTextContents();
    assert.ok(marks.length > 0 && marks.every((m) => m.toLowerCase() === 'meeting'), `marks: ${marks}`);
    await settle(tab);
    await shot(tab, `history-${lang}-${mode}-search`);
    await tab.getByPlaceholder(t.search).fill('');

    await tab.locator('[data-slot=history-row]').nth(1).click();
    const dialog = tab.locator('[data-slot=history-modal]');
    await dialog.waitFor();
    const box = await dialog.boundingBox();
    assert.ok(box && box.width > 400 && box.height < 700, `dialog box ${JSON.stringify(box)}`);
    await settle(tab);
    await shot(tab, `history-${lang}-${mode}-detail`);
    await tab.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await tab.getByRole('button', { name: t.filters }).click();
    await tab.locator('[data-slot=popover-content]').waitFor();
    await tab.locator('[data-slot=popover-content]').evaluate((el) => Promise.allSettled(el.getAnimations().map((a) => a.finished)));
    await tab.getByRole('radio').nth(1).click({ force: true });
    await tab.locator('[data-slot=filters-count]').waitFor();
    await settle(tab);
    await shot(tab, `history-${lang}-${mode}-filters`);
    assert.deepEqual(errors, []);
  } catch (e) {
    await shot(tab, `failure-${tab.url().includes('profiles') ? 'profiles' : 'history'}-${lang}-${mode}`).catch(() => {});
    throw new Error(`${e?.message ?? e}\npage errors:\n${errors.join('\n')}`);
  } finally {
    await ctx.close();
  }
}

async function profilesCheck(lang, mode) {
  const { ctx, tab, errors } = await open('profiles', lang, mode);
  const t = T[lang];
  try {
    await tab.waitForSelector('[data-slot=profile-card]');
    assert.equal(await tab.locator('[data-slot=profile-card]').count(), 12);
    await tab.getByText(t.custom).waitFor();
    await settle(tab);
    await shot(tab, `profiles-${lang}-${mode}`);

    // A new profile's name is typed straight after Ctrl+N, with no click.
    await tab.keyboard.press('Control+n');
    const name = tab.getByRole('textbox', { name: t.name });
    await name.waitFor();
    await tab.keyboard.type('Work email');
    assert.equal(await name.inputValue(), 'Work email');
    // The language choice names the account's defaults in full, in both languages.
    const cut = await tab.getByRole('button', { name: t.language, exact: true }).locator('span').first().evaluate((s) => s.scrollWidth > s.clientWidth);
    assert.equal(cut, false, 'the language choice is cut short');
    await settle(tab);
    await shot(tab, `profiles-${lang}-${mode}-new`);
    await tab.getByRole('button', { name: t.back }).click();

    await tab.getByRole('button', { name: t.edit }).click();
    await tab.locator('[data-slot=profile-matcher]').waitFor();
    assert.equal(await tab.locator('[data-slot=app-chip]').count(), 2);
    await settle(tab);
    await shot(tab, `profiles-${lang}-${mode}-editor`);

    await tab.getByRole('button', { name: t.addApp }).click();
    await tab.locator('[data-slot=app-picker]').waitFor();
    assert.ok((await tab.locator('[data-slot=app-picker-card]').count()) > 40);
    await settle(tab);
    await shot(tab, `profiles-${lang}-${mode}-picker`);
    assert.deepEqual(errors, []);
  } catch (e) {
    await shot(tab, `failure-${tab.url().includes('profiles') ? 'profiles' : 'history'}-${lang}-${mode}`).catch(() => {});
    throw new Error(`${e?.message ?? e}\npage errors:\n${errors.join('\n')}`);
  } finally {
    await ctx.close();
  }
}

// A refresh answered with a server error keeps the list and says so, with a
// retry, as a failed first load does. The fault is the stand-in's own, for
// every request: this check runs alone, after the others.
async function refreshFailureCheck() {
  const { ctx, tab, errors } = await open('history', 'en', 'light');
  try {
    await tab.waitForSelector('[data-slot=history-row]');
    backend.faults.set('trpc:dictation.listSessions', { status: 500, message: 'database is down' });
    await tab.getByRole('button', { name: 'Refresh', exact: true }).click();
    // The page's own retries run first: several seconds.
    const alert = tab.locator('[data-slot=history-refresh-error]');
    await alert.waitFor();
    assert.match(await alert.textContent(), /Could not refresh your dictations.*database is down/);
    assert.equal(await tab.locator('[data-slot=history-row]').count(), 50);
    await settle(tab);
    await shot(tab, 'history-refresh-failed');
    backend.faults.clear();
    await alert.getByRole('button', { name: 'Try again' }).click();
    await alert.waitFor({ state: 'detached' });
    assert.equal(await tab.locator('[data-slot=history-row]').count(), 50);
    // The failed answers are the fault's; anything else is not.
    assert.deepEqual(errors.filter((e) => !/status of 500/.test(e)), []);
  } catch (e) {
    await shot(tab, 'failure-history-refresh').catch(() => {});
    throw new Error(`${e?.message ?? e}\npage errors:\n${errors.join('\n')}`);
  } finally {
    backend.faults.clear();
    await ctx.close();
  }
}

let passed = 0;
let failed = 0;
const runs = [];
for (const lang of ['en', 'fr']) {
  for (const mode of ['light', 'dark']) {
    runs.push([`history ${lang} ${mode}`, () => historyCheck(lang, mode)]);
    runs.push([`profiles ${lang} ${mode}`, () => profilesCheck(lang, mode)]);
  }
}
// The checks only read the stand-in's data, each in its own context: they run side by side like run.mjs's.
const JOBS = Math.max(1, Number(process.env.BROWSER_JOBS) || Math.min(3, Math.floor(availableParallelism() / 2)));
const queue = runs.filter(([n]) => !only.length || only.some((o) => n.includes(o)));
try {
  await Promise.all(
    Array.from({ length: Math.min(JOBS, queue.length) }, async () => {
      while (queue.length) {
        const [name, run] = queue.shift();
        const started = Date.now();
        try {
          await run();
          passed += 1;
          console.log(`ok   ${name} (${Date.now() - started} ms)`);
        } catch (e) {
          failed += 1;
          console.log(`FAIL ${name}\n     ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n     ')}`);
        }
      }
    }),
  );
  if (!only.length || only.some((o) => 'history refresh'.includes(o))) {
    const started = Date.now();
    try {
      await refreshFailureCheck();
      passed += 1;
      console.log(`ok   history refresh fails (${Date.now() - started} ms)`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL history refresh fails\n     ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n     ')}`);
    }
  }
} finally {
  await browser.close().catch(() => {});
  await vite.close();
  await backend.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

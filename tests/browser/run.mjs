#!/usr/bin/env node
// Browser tests of the web look: the kit gallery, the theme before first
// paint and the language switch, in Debian's chromium through playwright-core.
// Serves the pages with the Vite dev server on 127.0.0.1 (it builds nothing to
// disk) and saves screenshots under build/screenshots/.
import { mkdirSync } from 'node:fs';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createServer } from 'vite';
import { checks } from './checks.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const shots = resolve(repo, 'build/screenshots');
mkdirSync(shots, { recursive: true });

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const only = process.argv.slice(2);

async function startServer() {
  const server = await createServer({
    configFile: resolve(repo, 'vite.config.ts'),
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: false },
  });
  await server.listen();
  const addr = server.httpServer.address();
  return { server, base: `http://127.0.0.1:${addr.port}` };
}

let passed = 0;
let failed = 0;

// A runner that cannot start still ends with the closing line.
async function orBail(what, fn) {
  try {
    return await fn();
  } catch (e) {
    console.log(`FAIL ${what}: ${e?.message ?? e}`);
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
}

const { server, base } = await orBail('dev server', startServer);
const browser = await orBail('chromium at ' + CHROMIUM, () => chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--font-render-hinting=none',
  ],
}));

// One context for every check keeps the browser's cache of the dev server's
// modules; each check starts from empty storage and closes its pages.
const ctx = await browser.newContext({ viewport: { width: 1280, height: 820 }, deviceScaleFactor: 1 });
let errors = [];
ctx.on('page', (p) => {
  p.on('pageerror', (e) => errors.push(String(e)));
  p.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
});

async function resetStorage() {
  const page = await ctx.newPage();
  await page.goto(`${base}/assets/theme-boot.js`);
  await page.evaluate(() => localStorage.clear());
  await page.close();
}

try {
  {
    const page = await ctx.newPage();
    await page.goto(`${base}/gallery.html`, { waitUntil: 'load', timeout: 120_000 });
    await page.waitForSelector('[data-testid=gallery]', { timeout: 120_000 }).catch(() => {});
    await page.close();
  }
  for (const [name, fn] of checks) {
    if (only.length && !only.some((o) => name.includes(o))) continue;
    await resetStorage();
    errors = [];
    const started = Date.now();
    try {
      await fn({ ctx, base, shots, errors });
      if (errors.length) throw new Error(`page errors:\n  ${errors.join('\n  ')}`);
      passed++;
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n     ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n     ')}`);
    } finally {
      for (const p of ctx.pages()) await p.close().catch(() => {});
    }
  }
} finally {
  await browser.close();
  await server.close();
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

#!/usr/bin/env node
// Browser tests of the web look: the kit gallery, the theme before first
// paint and the language switch, in Debian's chromium through playwright-core.
// Builds the pages once (gallery included) into a temporary folder, serves
// them from a small static server on 127.0.0.1, and runs the checks side by
// side in one browser, each in its own context. Screenshots go to
// build/screenshots/.
//   node tests/browser/run.mjs [name filter…]
//   BROWSER_JOBS=1 node tests/browser/run.mjs   # one check at a time
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { checks } from './checks.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const shots = resolve(repo, 'build/screenshots');
mkdirSync(shots, { recursive: true });

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const only = process.argv.slice(2);
const selected = checks.filter(([name]) => !only.length || only.some((o) => name.includes(o)));
// Rendering without a GPU is CPU-bound: past three at a time checks only slow one another.
const JOBS = Math.max(1, Number(process.env.BROWSER_JOBS) || Math.min(3, Math.floor(availableParallelism() / 2)));

const STEP_LIMIT_MS = 120_000;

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

async function buildPages(outDir) {
  // The gallery is left out of release builds; the config reads this switch.
  process.env.SORVEL_GALLERY = '1';
  const { build } = await import('vite');
  await build({
    configFile: resolve(repo, 'vite.config.ts'),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, reportCompressedSize: false },
  });
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
};

function serve(root) {
  const server = createServer(async (req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (path.endsWith('/')) path += 'index.html';
    // The pages have no icon; a 404 would show up as a page error.
    if (path === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const file = resolve(root, '.' + path);
    if (!file.startsWith(root + sep) || (req.method !== 'GET' && req.method !== 'HEAD')) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Length': body.length,
        'Cache-Control': 'no-cache',
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => ok({ server, base: `http://127.0.0.1:${server.address().port}` }));
  });
}

const outDir = mkdtempSync(join(tmpdir(), 'sorvel-browser-'));
const cleanUp = () => rmSync(outDir, { recursive: true, force: true });
process.on('exit', cleanUp);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

const t0 = Date.now();
await orBail('building the pages', () => buildPages(outDir));
const { server, base } = await orBail('static server', () => serve(outDir));
const browser = await orBail('chromium at ' + CHROMIUM, () =>
  chromium.launch({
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
  }),
);
console.log(`pages built and browser up in ${Date.now() - t0} ms; ${selected.length} checks, ${JOBS} at a time`);

// Each check gets its own context: empty storage, its own pages and its own
// record of page errors, so checks cannot see one another.
async function runCheck(name, fn) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 820 }, deviceScaleFactor: 1 });
  // Waits end on the state they wait for; the limit only catches a hang, so a busy machine stays inside it.
  ctx.setDefaultTimeout(STEP_LIMIT_MS);
  const errors = [];
  ctx.on('page', (p) => {
    p.on('pageerror', (e) => errors.push(String(e)));
    p.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
  });
  const started = Date.now();
  try {
    await fn({ ctx, base, shots, errors });
    if (errors.length) throw new Error(`page errors:\n  ${errors.join('\n  ')}`);
    passed++;
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name} (${Date.now() - started} ms)\n     ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n     ')}`);
  } finally {
    await ctx.close().catch(() => {});
  }
}

try {
  const queue = [...selected];
  await Promise.all(
    Array.from({ length: Math.min(JOBS, queue.length) }, async () => {
      while (queue.length) await runCheck(...queue.shift());
    }),
  );
} finally {
  await browser.close().catch(() => {});
  await new Promise((done) => server.close(done));
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

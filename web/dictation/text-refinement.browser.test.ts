// @vitest-environment node
// Polishing as the web view runs it: the vendor library in a real browser,
// across origins, against the local stand-in. Catches what Node cannot: the
// browser guard of the library, CORS preflights of its extra headers, and
// streaming through the browser's fetch.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startPeer, type RunningPeer } from './testing/peers';

const root = resolve(__dirname, '../..');
let peer: RunningPeer;
let peerBase = '';
let pageServer: http.Server;
let pageBase = '';
let browser: Browser;
let workDir = '';

beforeAll(async () => {
  peer = await startPeer('anthropic');
  peerBase = peer.url;

  workDir = mkdtempSync(join(tmpdir(), 'sorvel-refine-'));
  const entry = join(workDir, 'entry.ts');
  writeFileSync(
    entry,
    `import { AnthropicTextRefinementAdapter, validateAnthropicKey } from '${resolve(__dirname, 'text-refinement.ts')}';
     (window as any).polish = async (baseURL: string) => {
       const adapter = new AnthropicTextRefinementAdapter({ baseURL, getSecret: async () => 'sk-ant-browser' });
       const call = adapter.refine('salut ca va', { id: 'p', cleanupEnabled: true, languages: [], promptContent: '', cleanupModel: null }, 'user-9', new AbortController().signal);
       const pieces: string[] = [];
       for await (const piece of call.chunks) pieces.push(piece);
       return { pieces, result: await call.final() };
     };
     (window as any).checkKey = (baseURL: string, key: string) => validateAnthropicKey(key, { baseURL });`,
  );
  const settings = JSON.parse(readFileSync(resolve(root, 'config/build-settings.json'), 'utf8'));
  await build({
    configFile: false,
    logLevel: 'silent',
    resolve: { alias: { '@': resolve(root, 'web') } },
    define: { __SORVEL_BUILD_SETTINGS__: JSON.stringify(settings) },
    build: {
      outDir: join(workDir, 'out'),
      lib: { entry, formats: ['es'], fileName: () => 'bundle.js' },
      minify: false,
    },
  });
  const outDir = join(workDir, 'out');
  pageServer = http.createServer((req, res) => {
    const name = (req.url ?? '/').replace(/^\/+/, '');
    if (/^[\w.-]+\.js$/.test(name)) {
      try {
        const body = readFileSync(join(outDir, name));
        res.writeHead(200, { 'content-type': 'text/javascript' });
        res.end(body);
      } catch {
        res.writeHead(404);
        res.end();
      }
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><script type="module" src="/bundle.js"></script>');
  });
  await new Promise<void>((done) => pageServer.listen(0, '127.0.0.1', done));
  pageBase = `http://127.0.0.1:${(pageServer.address() as { port: number }).port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => pageServer?.close(done));
  await peer?.stop();
  if (workDir) rmSync(workDir, { recursive: true, force: true });
});

async function openPage() {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('[page]', error.message));
  page.on('console', (message) => {
    // The refused key check is expected to log its 401.
    if (message.type() === 'error' && !message.text().includes('401')) console.error('[page]', message.text());
  });
  await page.goto(pageBase);
  return page;
}

describe('polishing in a browser', () => {
  // A cold browser and an unminified bundle take a while on a busy machine.
  it('streams through the vendor library across origins', { timeout: 60_000 }, async () => {
    const page = await openPage();
    await page.waitForFunction(() => typeof (window as any).polish === 'function');
    const outcome = await page.evaluate((base) => (window as any).polish(base), peerBase);
    expect(outcome).toEqual({
      pieces: ['Salut', ' ca', ' va.'],
      result: { text: 'Salut ca va.', tokensIn: 12, tokensOut: 7 },
    });
    const { requests } = await peer.control<{ requests: any[] }>('/__control/requests');
    const sent = requests.find((r: { path: string }) => r.path === '/v1/messages');
    expect(sent.headers.origin).toBe(pageBase);
    expect(sent.headers['x-api-key']).toBe('sk-ant-browser');
    expect(sent.headers['anthropic-dangerous-direct-browser-access']).toBe('true');
    expect(sent.headers).not.toHaveProperty('authorization');
    await page.close();
  });

  it('checks a key from the page', { timeout: 60_000 }, async () => {
    const page = await openPage();
    await page.waitForFunction(() => typeof (window as any).checkKey === 'function');
    expect(await page.evaluate((base) => (window as any).checkKey(base, 'sk-ant-browser'), peerBase)).toBe(true);
    expect(await page.evaluate((base) => (window as any).checkKey(base, ''), peerBase)).toBe(false);
    await page.close();
  });
});

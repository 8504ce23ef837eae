// @vitest-environment node
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';

const run = resolve(__dirname, '../run');

function start() {
  const child = spawn(run, ['anthropic'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = new Promise((done) => createInterface({ input: child.stdout }).once('line', (line) => done(line.trim())));
  return { child, base };
}

it('prints its 127.0.0.1 address first, answers preflights and stops on SIGTERM', async () => {
  const { child, base: pending } = start();
  const base = await pending;
  expect(base).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);

  const preflight = await fetch(`${base}/v1/messages`, {
    method: 'OPTIONS',
    headers: {
      origin: 'http://127.0.0.1:5173',
      'access-control-request-method': 'POST',
      'access-control-request-headers': 'x-api-key,anthropic-version,x-stainless-os',
    },
  });
  expect(preflight.status).toBe(204);
  expect(preflight.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:5173');
  expect(preflight.headers.get('access-control-allow-headers')).toBe('x-api-key,anthropic-version,x-stainless-os');

  // A hanging answer must not keep the stand-in from stopping.
  await fetch(`${base}/__control/script`, { method: 'POST', body: JSON.stringify({ scripts: [{ kind: 'hang' }] }) });
  const hung = fetch(`${base}/v1/messages`, { method: 'POST', headers: { 'x-api-key': 'k' }, body: '{}' }).then((r) => r.body?.getReader().read()).catch(() => 'closed');
  await new Promise((r) => setTimeout(r, 100));
  const exited = new Promise((done) => child.once('exit', (code) => done(code)));
  child.kill('SIGTERM');
  expect(await exited).toBe(0);
  await hung;
});

// @vitest-environment node
// What every stand-in built on the shared module promises its callers.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const run = resolve(__dirname, '../run');

function start(name) {
  const child = spawn(run, [name], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = new Promise((done, fail) => {
    createInterface({ input: child.stdout }).once('line', (line) => done(line.trim()));
    child.once('exit', (code) => fail(new Error(`${name} exited with ${code}`)));
  });
  return { child, base };
}

describe.each([
  ['soniox', /^ws:\/\/127\.0\.0\.1:\d+$/],
  ['soniox-rest', /^http:\/\/127\.0\.0\.1:\d+$/],
  ['anthropic', /^http:\/\/127\.0\.0\.1:\d+$/],
])('%s', (name, address) => {
  it('prints its loopback address first, serves its control table and stops on SIGTERM with a connection open', async () => {
    const { child, base } = start(name);
    const url = await base;
    expect(url).toMatch(address);
    const http = url.replace(/^ws/, 'http');

    const preflight = await fetch(`${http}/__control/reset`, {
      method: 'OPTIONS',
      headers: { origin: 'http://127.0.0.1:5173', 'access-control-request-method': 'POST', 'access-control-request-headers': 'x-probe' },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:5173');
    expect(preflight.headers.get('access-control-allow-headers')).toBe('x-probe');

    const reset = await fetch(`${http}/__control/reset`, { method: 'POST', body: '{}', headers: { origin: 'http://127.0.0.1:5173' } });
    expect(reset.status).toBe(200);
    expect(reset.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:5173');
    expect(await reset.json()).toEqual({ ok: true });
    expect((await fetch(`${http}/__control/no-such-thing`)).status).toBe(404);

    // fetch keeps its connections alive: they must not hold the stand-in up.
    const exited = new Promise((done) => child.once('exit', (code) => done(code)));
    child.kill('SIGTERM');
    expect(await exited).toBe(0);
    // Starting a stand-in is a whole Node process compiling TypeScript: on a busy machine that alone can take longer than a unit test's limit.
  }, 120_000);
});

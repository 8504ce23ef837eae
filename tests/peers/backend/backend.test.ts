// @vitest-environment node
// The stand-in's own contract: the runner, the fake Google grant and its
// checks, and the control endpoint.
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { startBackend, type Backend } from './server';

let backend: Backend;

beforeAll(async () => {
  backend = await startBackend();
});
afterAll(async () => {
  await backend.close();
});
beforeEach(() => {
  backend.store.reset();
  backend.settings.googleError = null;
});

const s256 = (v: string) => createHash('sha256').update(v).digest('base64url');

async function authorize(params: Record<string, string>) {
  const url = new URL(`${backend.url}/google/authorize`);
  for (const [k, v] of Object.entries(params)) url.searchParams.set(k, v);
  return fetch(url, { redirect: 'manual' });
}

async function exchange(input: Record<string, string>) {
  const res = await fetch(`${backend.url}/trpc/auth.googleExchange?batch=1`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ 0: { json: input } }),
  });
  const [answer] = (await res.json()) as [{ result?: { data: { json: { idToken: string } } }; error?: { json: { message: string } } }];
  return answer;
}

describe('fake Google authorization', () => {
  const verifier = randomBytes(32).toString('base64url');
  const redirectUri = 'http://127.0.0.1:45678';
  const base = { client_id: 'c', redirect_uri: redirectUri, response_type: 'code', code_challenge: s256(verifier), code_challenge_method: 'S256', state: 'st-1' };

  it('redirects to the loopback with a code bound to the challenge, usable once', async () => {
    const res = await authorize(base);
    expect(res.status).toBe(302);
    const location = new URL(res.headers.get('location') ?? '');
    expect(location.origin).toBe(redirectUri);
    expect(location.searchParams.get('state')).toBe('st-1');
    const code = location.searchParams.get('code') ?? '';

    const wrong = await exchange({ code, codeVerifier: randomBytes(32).toString('base64url'), redirectUri });
    expect(wrong.error?.json.message).toBe('invalid_grant: code verifier mismatch');
    // A failed attempt spends the code, as a real authorization server does.
    const again = await exchange({ code, codeVerifier: verifier, redirectUri });
    expect(again.error?.json.message).toBe('invalid_grant: unknown or used code');
  });

  it.each([
    ['another redirect URI', { redirectUri: 'http://127.0.0.1:45679' }, 'invalid_grant: redirect_uri mismatch'],
    ['the right verifier', {}, null],
  ])('exchange with %s', async (_name, change, message) => {
    const location = new URL((await authorize(base)).headers.get('location') ?? '');
    const answer = await exchange({ code: location.searchParams.get('code') ?? '', codeVerifier: verifier, redirectUri, ...change });
    if (message) expect(answer.error?.json.message).toBe(message);
    else expect(answer.result?.data.json.idToken).toMatch(/^[\w-]{20,}$/);
  });

  it('answers with the configured error, keeps the state, and refuses redirects off loopback', async () => {
    backend.settings.googleError = 'access_denied';
    const location = new URL((await authorize(base)).headers.get('location') ?? '');
    expect(location.searchParams.get('error')).toBe('access_denied');
    expect(location.searchParams.get('state')).toBe('st-1');
    expect(location.searchParams.has('code')).toBe(false);
    expect((await authorize({ ...base, redirect_uri: 'https://evil.test/cb' })).status).toBe(400);
  });
});

describe('control endpoint', () => {
  it('seeds users, marks an address verified and reports what was mailed', async () => {
    const post = (p: string, body: unknown) => fetch(`${backend.url}/__control/${p}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    const created = await post('users', { email: 'Mia@Example.test', password: 'secret-pass', emailVerified: false });
    expect(created).toMatchObject({ email: 'mia@example.test', emailVerified: false });
    await fetch(`${backend.url}/api/auth/send-verification-email`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'mia@example.test', callbackURL: 'https://sorvel.app/en/verify-email' }),
    });
    expect(await post('verify-email', { email: 'mia@example.test' })).toMatchObject({ emailVerified: true });
    const state = await fetch(`${backend.url}/__control/state`).then((r) => r.json());
    expect(state.mail).toEqual([{ kind: 'verify', email: 'mia@example.test', link: 'https://sorvel.app/en/verify-email' }]);
    expect(JSON.stringify(state)).not.toContain('secret-pass');
  });
});

describe('tests/peers/run backend', () => {
  it('prints its base address first, serves, and stops on SIGTERM', async () => {
    const child = spawn(path.resolve(__dirname, '../run'), ['backend', '--demo'], { stdio: ['ignore', 'pipe', 'pipe'] });
    const first = await new Promise<string>((resolve) => readline.createInterface({ input: child.stdout! }).once('line', resolve));
    expect(first).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    const signIn = await fetch(`${first}/api/auth/sign-in/email`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'demo@sorvel.test', password: 'sorvel-demo-2026' }),
    });
    expect(signIn.status).toBe(200);
    expect(signIn.headers.get('set-cookie')).toMatch(/^sorvel\.session_token=[\w-]+; Path=\/; HttpOnly; SameSite=Lax/);
    const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
    child.kill('SIGTERM');
    expect(await exited).toBe(0);
  }, 20_000);
});

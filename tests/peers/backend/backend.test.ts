// @vitest-environment node
// The stand-in's own contract: the runner, the sign-in endpoints' origin
// guard, the fake Google grant and its checks, and the control endpoint.
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import path from 'node:path';
import readline from 'node:readline';
import { describe, expect, it } from 'vitest';

import { APP_ORIGIN, LANDING_ORIGIN } from './origin-check';
import { useBackend } from './use-backend';

const backend = useBackend();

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

const ACCOUNT = { email: 'guard@sorvel.test', password: 'guard-password-1' };

function authPost(path: string, body: unknown, headers: Record<string, string> = {}) {
  return fetch(`${backend.url}/api/auth${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });
}

/** Signs the seeded account in (no cookie yet, so no Origin is needed) and returns its cookie. */
async function sessionCookie(): Promise<string> {
  backend.store.createUser({ email: ACCOUNT.email, name: 'Guard', password: ACCOUNT.password, provider: 'email', emailVerified: true });
  const res = await authPost('/sign-in/email', ACCOUNT);
  expect(res.status).toBe(200);
  return (res.headers.get('set-cookie') ?? '').split(';')[0];
}

async function sessionUser(cookie: string): Promise<string | null> {
  const res = await fetch(`${backend.url}/api/auth/get-session`, { headers: { cookie } });
  const body = (await res.json()) as { user?: { email: string } } | null;
  return body?.user?.email ?? null;
}

describe('sign-in origin guard', () => {
  it.each([
    ['no Origin', {}, 'MISSING_OR_NULL_ORIGIN', 'Missing or null Origin'],
    ['a null Origin', { origin: 'null' }, 'MISSING_OR_NULL_ORIGIN', 'Missing or null Origin'],
    ['a foreign Origin', { origin: 'https://evil.test' }, 'INVALID_ORIGIN', 'Invalid origin'],
    ['a look-alike of the app', { origin: `${APP_ORIGIN}.evil.test` }, 'INVALID_ORIGIN', 'Invalid origin'],
    ['a look-alike of the landing site', { origin: `${LANDING_ORIGIN}.evil.test` }, 'INVALID_ORIGIN', 'Invalid origin'],
    ['a foreign Referer', { referer: 'https://evil.test/page' }, 'INVALID_ORIGIN', 'Invalid origin'],
  ])('refuses a cookie-carrying sign-out with %s and keeps the session', async (_name, headers, code, message) => {
    const cookie = await sessionCookie();
    const res = await authPost('/sign-out', {}, { cookie, ...headers });
    expect(res.status).toBe(403);
    expect(await res.json()).toEqual({ code, message });
    expect(res.headers.get('set-cookie')).toBeNull();
    expect(await sessionUser(cookie)).toBe(ACCOUNT.email);
  });

  it.each([
    ['the app', () => ({ origin: APP_ORIGIN })],
    ['the landing site', () => ({ origin: LANDING_ORIGIN })],
    ['the backend itself', () => ({ origin: backend.url })],
    ['a page of the app as Referer', () => ({ referer: `${APP_ORIGIN}/index.html#/settings` })],
  ])('signs out from %s', async (_name, headers) => {
    const cookie = await sessionCookie();
    const res = await authPost('/sign-out', {}, { cookie, ...headers() });
    expect(res.status).toBe(200);
    expect(await sessionUser(cookie)).toBeNull();
  });

  it('lets a call without a cookie through whatever its Origin, as the library does', async () => {
    await sessionCookie();
    for (const headers of [{}, { origin: 'https://evil.test' }] as Record<string, string>[]) {
      expect((await authPost('/sign-in/email', ACCOUNT, headers)).status).toBe(200);
    }
  });

  it.each([
    ['sign-up callbackURL', '/sign-up/email', { email: 'new@sorvel.test', password: 'long enough', name: 'N' }, 'callbackURL', 'INVALID_CALLBACK_URL', 'Invalid callbackURL'],
    ['verification callbackURL', '/send-verification-email', { email: ACCOUNT.email }, 'callbackURL', 'INVALID_CALLBACK_URL', 'Invalid callbackURL'],
    ['reset redirectTo', '/request-password-reset', { email: ACCOUNT.email }, 'redirectTo', 'INVALID_REDIRECT_URL', 'Invalid redirectURL'],
  ])('checks the %s against the trusted origins', async (_name, path, body, field, code, message) => {
    const seed = () => {
      backend.store.reset();
      backend.store.createUser({ email: ACCOUNT.email, name: 'Guard', password: ACCOUNT.password, provider: 'email', emailVerified: true });
    };
    for (const bad of ['https://evil.test/en/verify-email', `${LANDING_ORIGIN}.evil.test/x`, '//evil.test/x', 'javascript:alert(1)']) {
      seed();
      const res = await authPost(path, { ...body, [field]: bad }, { origin: APP_ORIGIN });
      expect(res.status, bad).toBe(403);
      expect(await res.json()).toEqual({ code, message });
      expect(backend.store.mail).toEqual([]);
      expect(backend.store.findUserByEmail('new@sorvel.test')).toBeUndefined();
    }
    for (const good of [`${LANDING_ORIGIN}/fr/verify-email`, '/en/verify-email']) {
      seed();
      expect((await authPost(path, { ...body, [field]: good }, { origin: APP_ORIGIN })).status, good).toBe(200);
    }
  });

  it('trusts what the control endpoint configures, and its own origin always', async () => {
    const cookie = await sessionCookie();
    const config = (trustedOrigins: string[]) =>
      fetch(`${backend.url}/__control/config`, { method: 'POST', body: JSON.stringify({ trustedOrigins }) });
    await config(['https://other.test']);
    expect((await authPost('/sign-out', {}, { cookie, origin: APP_ORIGIN })).status).toBe(403);
    expect((await authPost('/send-verification-email', { email: ACCOUNT.email, callbackURL: `${LANDING_ORIGIN}/en` }, { origin: 'https://other.test' })).status).toBe(403);
    expect((await authPost('/send-verification-email', { email: ACCOUNT.email, callbackURL: `${backend.url}/en` }, { origin: 'https://other.test' })).status).toBe(200);
    expect((await authPost('/sign-out', {}, { cookie, origin: 'https://other.test' })).status).toBe(200);
  });
});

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
  }, 120_000);

  it('plays an outage on SIGUSR1 and ends it on SIGUSR2 on the same address, still signed in', async () => {
    const child = spawn(path.resolve(__dirname, '../run'), ['backend', '--demo'], { stdio: ['ignore', 'pipe', 'pipe'] });
    try {
      const lines = readline.createInterface({ input: child.stdout! });
      const next = () => new Promise<string>((resolve) => lines.once('line', resolve));
      const base = await next();
      const signIn = await fetch(`${base}/api/auth/sign-in/email`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ email: 'demo@sorvel.test', password: 'sorvel-demo-2026' }),
      });
      const cookie = (signIn.headers.get('set-cookie') ?? '').split(';')[0];
      const session = () => fetch(`${base}/api/auth/get-session`, { headers: { cookie } });

      let said = next();
      child.kill('SIGUSR1');
      expect(await said).toBe('down');
      await expect(session()).rejects.toThrow();

      said = next();
      child.kill('SIGUSR2');
      expect(await said).toBe('up');
      const body = (await (await session()).json()) as { user?: { email: string } } | null;
      expect(body?.user?.email).toBe('demo@sorvel.test');
    } finally {
      child.kill('SIGTERM');
    }
  }, 120_000);

  it('trusts only the origins given with --trusted-origin', async () => {
    const child = spawn(path.resolve(__dirname, '../run'), ['backend', '--demo', '--trusted-origin', 'https://only.test'], { stdio: ['ignore', 'pipe', 'pipe'] });
    try {
      const base = await new Promise<string>((resolve) => readline.createInterface({ input: child.stdout! }).once('line', resolve));
      const post = (p: string, body: unknown, headers: Record<string, string> = {}) =>
        fetch(`${base}/api/auth${p}`, { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(body) });
      const signIn = await post('/sign-in/email', { email: 'demo@sorvel.test', password: 'sorvel-demo-2026' });
      const cookie = (signIn.headers.get('set-cookie') ?? '').split(';')[0];
      expect((await (await post('/sign-out', {}, { cookie, origin: APP_ORIGIN })).json()).code).toBe('INVALID_ORIGIN');
      expect((await post('/sign-out', {}, { cookie, origin: 'https://only.test' })).status).toBe(200);
    } finally {
      child.kill('SIGTERM');
    }
  }, 120_000);
});

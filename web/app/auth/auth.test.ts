// @vitest-environment node
// Sign-in against the stand-in backend through the page's HTTP facility.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installHostHttp, type HostHttp } from '@/app/backend/test-host-http';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { authClient, endpointPath } from './auth-client';
import { GoogleSignInError, isSupersededSignIn, signInWithGoogle } from './google-sign-in';
import { getEmailVerificationRedirectUrl, getPasswordResetRedirectUrl } from './links';
import { challengeFor, createPkcePair } from './pkce';
import { createUserChangeTracker } from './session-boot';
import { sessionStore } from './session-state';
import { requestEmailVerification, requestPasswordReset, signIn, signOut, signUpWithEmail } from './use-auth';

const backend = useBackend();
let shell: FakeShell;
let host: HostHttp;
let nextPort = 51000;

beforeEach(() => {
  shell = installFakeShell();
  const settings = shell.window('main').meta.settings;
  Object.assign(settings, { apiBase: backend.url, googleAuthUrl: `${backend.url}/google/authorize`, landingBase: 'https://sorvel.app/' });
  host = installHostHttp(shell, backend.url);
  shell.handle('oauth|start', () => nextPort++);
  shell.handle('oauth|cancel', () => null);
  sessionStore.reset();
});
afterEach(() => uninstallFakeShell());

const authBodies = (path: string) => backend.log.filter((r) => r.path === `/api/auth${path}`).map((r) => r.body);

describe('PKCE', () => {
  it('matches the RFC 7636 example', async () => {
    expect(await challengeFor('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  it('makes 43-character base64url verifiers without padding', async () => {
    const seen = new Set<string>();
    for (let i = 0; i < 20; i += 1) {
      const { verifier, challenge } = await createPkcePair();
      expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(challenge).toBe(await challengeFor(verifier));
      seen.add(verifier);
    }
    expect(seen.size).toBe(20);
  });
});

describe('authentication client', () => {
  it.each([
    ['getSession', '/get-session'],
    ['signIn.email', '/sign-in/email'],
    ['signIn.social', '/sign-in/social'],
    ['requestPasswordReset', '/request-password-reset'],
    ['sendVerificationEmail', '/send-verification-email'],
  ])('derives %s → %s', (name, path) => {
    expect(endpointPath(name)).toBe(path);
  });

  it('signs up with the e-mail as name, the locale and the French verification link', async () => {
    const answer = await signUpWithEmail('lea@example.test', 'correct horse', 'fr');
    expect(answer.error).toBeNull();
    expect(authBodies('/sign-up/email')).toEqual([
      { email: 'lea@example.test', password: '[redacted]', name: 'lea@example.test', locale: 'fr', callbackURL: 'https://sorvel.app/fr/verify-email' },
    ]);
    expect(sessionStore.getSnapshot().data?.user.email).toBe('lea@example.test');
    expect(host.cookies.has('sorvel.session_token')).toBe(true);
  });

  it('builds the landing links from the landing origin and the language', () => {
    expect(getPasswordResetRedirectUrl('fr')).toBe('https://sorvel.app/fr/reset-password');
    expect(getEmailVerificationRedirectUrl('en')).toBe('https://sorvel.app/en/verify-email');
  });

  it('sends reset and verification requests with their links', async () => {
    await signUpWithEmail('lea@example.test', 'correct horse', 'en');
    await requestPasswordReset('lea@example.test', 'fr');
    await requestEmailVerification('lea@example.test', 'en');
    expect(authBodies('/request-password-reset')).toEqual([{ email: 'lea@example.test', redirectTo: 'https://sorvel.app/fr/reset-password' }]);
    expect(authBodies('/send-verification-email')).toEqual([{ email: 'lea@example.test', callbackURL: 'https://sorvel.app/en/verify-email' }]);
  });

  it('reports failures in error without throwing', async () => {
    const wrong = await signIn.email({ email: 'nobody@example.test', password: 'whatever1' });
    expect(wrong).toEqual({ data: null, error: { message: 'Invalid email or password', serverMessage: 'Invalid email or password', status: 401, code: 'INVALID_EMAIL_OR_PASSWORD' } });
    backend.faults.set('auth:/request-password-reset', { status: 503, message: 'mailer down' });
    expect((await requestPasswordReset('a@b.test', 'en')).error?.message).toBe('mailer down');
    shell.fail('http|fetch', 'error sending request: Connection refused');
    expect((await authClient.getSession()).error?.message).toBe('error sending request: Connection refused');
  });

  it('signs in and out and the session follows', async () => {
    await signUpWithEmail('lea@example.test', 'correct horse', 'en');
    await signOut();
    expect(sessionStore.getSnapshot().data).toBeNull();
    await signIn.email({ email: 'lea@example.test', password: 'correct horse' });
    expect(sessionStore.getSnapshot().data?.user.email).toBe('lea@example.test');
  });
});

// Plays the browser: follows the authorization URL to its redirect and hands it to the loopback.
function browser(options: { rewrite?: (location: URL) => URL; port?: (port: number) => number } = {}) {
  const opened: string[] = [];
  const openUrl = async (url: string) => {
    opened.push(url);
    const answer = await fetch(url, { redirect: 'manual' });
    let location = new URL(answer.headers.get('location') ?? '');
    if (options.rewrite) location = options.rewrite(location);
    if (options.port) location.port = String(options.port(Number(location.port)));
    setTimeout(() => void shell.hostEmit('oauth://url', location.toString(), 'main'), 5);
  };
  return { opened, openUrl };
}

describe('Google sign-in', () => {
  it('exchanges the code with its verifier, signs in socially, re-reads the session and shows the window', async () => {
    const player = browser();
    await signInWithGoogle({ openUrl: player.openUrl });

    const [port] = shell.callsOf('oauth|cancel').map((a) => a.port as number);
    const authorize = new URL(player.opened[0]);
    expect([...authorize.searchParams.keys()]).toEqual([
      'client_id', 'redirect_uri', 'response_type', 'scope', 'code_challenge', 'code_challenge_method', 'state', 'prompt',
    ]);
    expect(authorize.searchParams.get('redirect_uri')).toBe(`http://127.0.0.1:${port}`);
    expect(authorize.searchParams.get('scope')).toBe('openid email profile');

    const exchange = backend.calls.find((c) => c.path === 'auth.googleExchange')?.input as Record<string, string>;
    expect(exchange.redirectUri).toBe(`http://127.0.0.1:${port}`);
    expect(await challengeFor(exchange.codeVerifier)).toBe(authorize.searchParams.get('code_challenge'));
    const social = authBodies('/sign-in/social')[0] as { provider: string; idToken: { token: string } };
    expect(social.provider).toBe('google');
    expect(typeof social.idToken.token).toBe('string');

    expect(host.cookies.has('sorvel.session_token')).toBe(true);
    expect(sessionStore.getSnapshot().data?.user.email).toBe('google.user@sorvel.test');
    expect(shell.callsOf('window|show')).toEqual([{ label: 'main' }]);
    expect(shell.callsOf('window|set_focus')).toEqual([{ label: 'main' }]);
    expect(shell.listenerCount('oauth://url')).toBe(0);
  });

  it.each(['window|show', 'window|set_focus'])('resolves signed in when %s fails, and logs the window step', async (step) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.fail(step, 'the window is gone');
    const player = browser();
    await signInWithGoogle({ openUrl: player.openUrl });
    expect(sessionStore.getSnapshot().data?.user.email).toBe('google.user@sorvel.test');
    expect(shell.callsOf('oauth|cancel')).toHaveLength(1);
    expect(warn.mock.calls.map((args) => args.join(' ')).join('\n')).toMatch(new RegExp(`main window.*${step.replace('|', '\\|')}.*the window is gone`));
    warn.mockRestore();
  });

  const rows: [string, (l: URL) => URL, string, boolean][] = [
    ['error parameter', (l) => { l.search = '?error=access_denied'; return l; }, 'Google OAuth error: access_denied', false],
    ['missing code', (l) => { l.searchParams.delete('code'); return l; }, 'Google callback missing code or state', false],
    ['missing state', (l) => { l.searchParams.delete('state'); return l; }, 'Google callback missing code or state', false],
    ['another state', (l) => { l.searchParams.set('state', 'not-mine'); return l; }, 'OAuth state mismatch', false],
    ['exchange refused', (l) => { l.searchParams.set('code', 'forged'); return l; }, 'invalid_grant: unknown or used code', true],
  ];
  it.each(rows)('%s: rejects with its text and closes the loopback', async (_name, rewrite, message, exchanged) => {
    const player = browser({ rewrite });
    const failure = await signInWithGoogle({ openUrl: player.openUrl }).catch((e: unknown) => e);
    expect((failure as Error).message).toBe(message);
    expect(shell.callsOf('oauth|start')).toHaveLength(1);
    expect(shell.callsOf('oauth|cancel')).toHaveLength(1);
    expect(shell.listenerCount('oauth://url')).toBe(0);
    expect(backend.calls.some((c) => c.path === 'auth.googleExchange')).toBe(exchanged);
    expect(host.cookies.size).toBe(0);
  });

  it('ignores a callback for another port', async () => {
    const player = browser({ port: (p) => p + 100 });
    const controller = signInWithGoogle({ openUrl: player.openUrl, timeoutMs: 300 });
    const failure = await controller.catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(GoogleSignInError);
    expect((failure as GoogleSignInError).code).toBe('oauth_timeout');
    expect(shell.callsOf('oauth|cancel')).toHaveLength(1);
  });

  it('a new sign-in supersedes a pending one quietly', async () => {
    const first = signInWithGoogle({ openUrl: async () => {} });
    await flush();
    const player = browser();
    const second = signInWithGoogle({ openUrl: player.openUrl });
    const firstFailure = await first.catch((e: unknown) => e);
    expect(isSupersededSignIn(firstFailure)).toBe(true);
    await second;
    const starts = shell.callsOf('oauth|start').length;
    expect(starts).toBe(2);
    expect(shell.callsOf('oauth|cancel')).toHaveLength(2);
    expect(sessionStore.getSnapshot().data?.user.email).toBe('google.user@sorvel.test');
  });
});

describe('SessionBoot user tracking', () => {
  it('refreshes once per change of user and not on the first answer', () => {
    const changes: (string | null)[] = [];
    const track = createUserChangeTracker((id) => changes.push(id));
    const user = (id: string) => ({ session: { id: 's', userId: id, expiresAt: '' }, user: { id, email: `${id}@x`, name: id } });
    track({ isPending: true, data: null });
    track({ isPending: false, data: null });
    expect(changes).toEqual([]);
    track({ isPending: false, data: user('A') });
    track({ isPending: false, data: user('A') });
    track({ isPending: true, data: user('A') });
    track({ isPending: false, data: user('B') });
    track({ isPending: false, data: null });
    expect(changes).toEqual(['A', 'B', null]);
  });
});

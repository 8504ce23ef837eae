// The sign-in page in the whole window against the backend stand-in: the
// host's HTTP facility is played over real fetch, the guard is the live one.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createMemoryHistory } from '@tanstack/react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionStore } from '@/app/auth/session-state';
import { installHostHttp, type HostHttp } from '@/app/backend/test-host-http';
import { AppRoot } from '@/app/bootstrap';
import { initializePlatform, resetPlatformForTests } from '@/app/desktop-platform';
import { resetPreferencesForTests } from '@/app/preferences-store';
import { queryClient } from '@/app/query-client';
import { loadFeatureBoots } from '@/app/root-layout';
import { stopShellRuntime } from '@/app/shell-runtime';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { createAppRouter } from '../routes';

const backend = useBackend();
let shell: FakeShell;
let host: HostHttp;
let nextPort = 52000;

const EMAIL = 'lea@example.test';
const SEVEN = 'seven77';
const EIGHT = 'eight888';

beforeEach(() => {
  localStorage.setItem('sorvel:lang', 'en');
  resetPreferencesForTests();
  shell = installFakeShell();
  Object.assign(shell.window('main').meta.settings, {
    apiBase: backend.url,
    googleAuthUrl: `${backend.url}/google/authorize`,
    landingBase: 'https://sorvel.app/',
  });
  host = installHostHttp(shell, backend.url);
  shell.handle('oauth|start', () => nextPort++);
  shell.handle('oauth|cancel', () => null);
  initializePlatform();
  sessionStore.reset();
  queryClient.clear();
});

afterEach(async () => {
  await stopShellRuntime();
  uninstallFakeShell();
  resetPlatformForTests();
  localStorage.clear();
  vi.restoreAllMocks();
});

async function open(lang: 'en' | 'fr' = 'en') {
  localStorage.setItem('sorvel:lang', lang);
  const router = createAppRouter({ history: createMemoryHistory({ initialEntries: ['/'] }) });
  render(<AppRoot router={router} />);
  await act(() => loadFeatureBoots());
  await screen.findByRole('heading', { level: 1 });
  return router;
}

const field = (name: 'email' | 'password') => document.querySelector<HTMLInputElement>(`[data-slot="sign-in-form"] input[name="${name}"]`)!;
const submitButton = () => document.querySelector<HTMLButtonElement>('[data-slot="sign-in-form"] button[type="submit"]')!;
const authPosts = (path: string) => backend.log.filter((r) => r.method === 'POST' && r.path === `/api/auth${path}`);

function fill(email: string, password: string) {
  fireEvent.change(field('email'), { target: { value: email } });
  fireEvent.change(field('password'), { target: { value: password } });
}

/**
 * Submits the way the web view does: its constraint checks first. jsdom has
 * no length check, so the field's own minimum length is applied here.
 */
function submit() {
  const form = submitButton().form!;
  const password = field('password');
  if (form.checkValidity() && password.value.length >= password.minLength) fireEvent.submit(form);
}

describe('e-mail sign-up and sign-in', () => {
  type Answer = 'ok' | 'refusedWithMessage' | 'refusedBare' | 'dropped';
  const rows: ['signup' | 'signin', number, string, Answer][] = [];
  for (const mode of ['signup', 'signin'] as const) {
    for (const answer of ['ok', 'refusedWithMessage', 'refusedBare', 'dropped'] as const) rows.push([mode, EIGHT.length, EIGHT, answer]);
    rows.push([mode, SEVEN.length, SEVEN, 'ok']);
  }

  it.each(rows)('%s with a %i-character password, %s', async (mode, _length, password, answer) => {
    const endpoint = mode === 'signup' ? '/sign-up/email' : '/sign-in/email';
    if (mode === 'signin') backend.store.createUser({ email: EMAIL, name: EMAIL, password, provider: 'email' });
    if (answer === 'refusedWithMessage') backend.faults.set(`auth:${endpoint}`, { status: 401, message: 'Nope <b>verbatim</b>' });
    if (answer === 'refusedBare') backend.faults.set(`auth:${endpoint}`, { status: 401, noMessage: true });
    if (answer === 'dropped') backend.faults.set(`auth:${endpoint}`, { drop: true });
    const router = await open();
    if (mode === 'signin') fireEvent.click(screen.getByRole('tab', { name: 'Sign in' }));
    fill(EMAIL, password);
    submit();
    await act(() => flush(20));

    if (password.length < 8) {
      expect(authPosts(endpoint)).toHaveLength(0);
      expect(router.state.location.pathname).toBe('/');
      return;
    }
    expect(authPosts(endpoint)).toHaveLength(1);
    if (answer === 'ok') {
      await waitFor(() => expect(router.state.location.pathname).toBe('/onboarding/welcome'));
      return;
    }
    const shown = { refusedWithMessage: 'Nope <b>verbatim</b>', refusedBare: 'auth failed', dropped: 'auth failed' }[answer];
    const error = await screen.findByRole('alert');
    // As text: the server's markup is not markup here.
    expect(error.textContent).toBe(shown);
    expect(error.querySelector('b')).toBeNull();
    expect(submitButton()).not.toBeDisabled();
    expect(submitButton().textContent).toBe(mode === 'signup' ? 'Create account' : 'Sign in');
    expect(field('email').value).toBe(EMAIL);
    expect(field('password').value).toBe(password);
    expect(router.state.location.pathname).toBe('/');
  });

  it('two clicks and an Enter while the first answer is held send one request; the button shows "…"', async () => {
    backend.faults.set('auth:/sign-up/email', { delayMs: 300 });
    const router = await open();
    fill(EMAIL, EIGHT);
    submit();
    await act(() => flush());
    expect(submitButton()).toBeDisabled();
    expect(submitButton().textContent).toBe('…');
    fireEvent.click(submitButton());
    fireEvent.submit(submitButton().form!);
    fireEvent.keyDown(field('password'), { key: 'Enter' });
    fireEvent.submit(submitButton().form!);
    await waitFor(() => expect(router.state.location.pathname).toBe('/onboarding/welcome'));
    expect(authPosts('/sign-up/email')).toHaveLength(1);
  });

  it('a call that throws still frees the form', async () => {
    const router = await open();
    // The host refusing the request outright: the client answers with an error, never a hang.
    shell.fail('http|fetch', 'error sending request: Connection refused');
    fill(EMAIL, EIGHT);
    submit();
    await act(() => flush(10));
    expect((await screen.findByRole('alert')).textContent).toBe('auth failed');
    expect(submitButton()).not.toBeDisabled();
    expect(router.state.location.pathname).toBe('/');
  });

  it('the fields reach the server exactly as typed: a trailing blank in the password counts', async () => {
    const password = 'with blank ';
    const logged: unknown[][] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args));
    }
    const router = await open();
    fill(EMAIL, password);
    submit();
    await waitFor(() => expect(router.state.location.pathname).toBe('/onboarding/welcome'));
    const check = async (pw: string) =>
      (await fetch(`${backend.url}/api/auth/sign-in/email`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', origin: 'sorvel-app://localhost' },
        body: JSON.stringify({ email: EMAIL, password: pw }),
      })).status;
    expect(await check(password)).toBe(200);
    expect(await check(password.trimEnd())).toBe(401);
    expect(JSON.stringify(logged.map((args) => args.map(String)))).not.toContain('with blank');
  });

  it('switching tabs keeps both fields and the error; "Forgot" is there in sign-in mode only', async () => {
    backend.faults.set('auth:/sign-up/email', { status: 422, message: 'User already exists' });
    await open();
    expect(document.querySelector('[data-slot="forgot-password"]')).toBeNull();
    expect(field('password').autocomplete).toBe('new-password');
    fill(EMAIL, EIGHT);
    submit();
    await screen.findByText('User already exists');
    fireEvent.click(screen.getByRole('tab', { name: 'Sign in' }));
    expect(field('email').value).toBe(EMAIL);
    expect(field('password').value).toBe(EIGHT);
    expect(field('password').autocomplete).toBe('current-password');
    expect(screen.getByText('User already exists')).toBeInTheDocument();
    expect(document.querySelector('[data-slot="forgot-password"]')).not.toBeNull();
  });
});

describe('password reset request', () => {
  it.each<[string, () => void]>([
    ['a known address', () => backend.store.createUser({ email: EMAIL, name: EMAIL, password: EIGHT, provider: 'email' })],
    ['an unknown address', () => {}],
    ['a server error', () => backend.faults.set('auth:/request-password-reset', { status: 500, message: 'mailer down' })],
    ['a dropped connection', () => backend.faults.set('auth:/request-password-reset', { drop: true })],
  ])('%s gives the same confirmation', async (_what, arrange) => {
    arrange();
    await open();
    fireEvent.click(screen.getByRole('tab', { name: 'Sign in' }));
    fireEvent.change(field('email'), { target: { value: EMAIL } });
    fireEvent.click(screen.getByRole('button', { name: 'Forgot your password?' }));
    const resetField = document.querySelector<HTMLInputElement>('[data-slot="password-reset-form"] input[name="email"]')!;
    expect(resetField.value).toBe(EMAIL);
    expect(document.activeElement).toBe(resetField);
    fireEvent.submit(resetField.form!);
    const status = await screen.findByRole('status');
    expect(status.textContent).toBe('If an account exists, an email has been sent.');
    expect(status).toHaveAttribute('aria-live', 'polite');
    expect(authPosts('/request-password-reset')).toHaveLength(1);
  });

  it('in French the link names the language; back keeps the e-mail; reopening shows the form again', async () => {
    await open('fr');
    fireEvent.click(screen.getByRole('tab', { name: 'Connexion' }));
    fireEvent.change(field('email'), { target: { value: EMAIL } });
    fireEvent.click(document.querySelector('[data-slot="forgot-password"]')!);
    fireEvent.submit(document.querySelector('[data-slot="password-reset-form"]')!);
    await screen.findByRole('status');
    expect((authPosts('/request-password-reset')[0].body as { redirectTo: string }).redirectTo).toMatch(/\/fr\/reset-password$/);
    fireEvent.click(screen.getByText('← Retour à la connexion'));
    expect(field('email').value).toBe(EMAIL);
    fireEvent.click(document.querySelector('[data-slot="forgot-password"]')!);
    expect(document.querySelector('[data-slot="password-reset-form"]')).not.toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('Google sign-in', () => {
  // Plays the browser: follows the authorization URL the opener was given to
  // its redirect, optionally changed, and hands it to the loopback.
  function browser(rewrite?: (location: URL) => URL) {
    const opened: string[] = [];
    shell.handle('opener|open_url', async (args) => {
      const url = String(args.url);
      opened.push(url);
      const answer = await fetch(url, { redirect: 'manual' });
      let location = new URL(answer.headers.get('location') ?? '');
      if (rewrite) location = rewrite(location);
      setTimeout(() => void shell.hostEmit('oauth://url', location.toString(), 'main'), 5);
      return null;
    });
    return opened;
  }

  const googleButton = () => screen.getByRole('button', { name: 'Continue with Google' });

  it('the right state signs in and the page moves on with no other event', async () => {
    const opened = browser();
    const router = await open();
    fireEvent.click(googleButton());
    await waitFor(() => expect(router.state.location.pathname).toBe('/onboarding/welcome'));
    expect(opened).toHaveLength(1);
    expect(host.cookies.has('sorvel.session_token')).toBe(true);
  });

  it.each<[string, (l: URL) => URL]>([
    ['another state', (l) => { l.searchParams.set('state', 'not-mine'); return l; }],
    ['access denied', (l) => { l.search = '?error=access_denied'; return l; }],
  ])('%s leaves the page as it was, with no message, the button usable', async (_what, rewrite) => {
    browser(rewrite);
    const router = await open();
    fireEvent.click(googleButton());
    expect(googleButton()).toBeDisabled();
    await waitFor(() => expect(googleButton()).not.toBeDisabled());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(router.state.location.pathname).toBe('/');
    expect(shell.callsOf('oauth|cancel')).toHaveLength(1);
  });

  it('coming back to the window while the flow waits frees the button; a new press replaces the old flow', async () => {
    const opened: string[] = [];
    shell.handle('opener|open_url', (args) => {
      opened.push(String(args.url));
      return null;
    });
    await open();
    fireEvent.click(googleButton());
    await waitFor(() => expect(opened).toHaveLength(1));
    expect(googleButton()).toBeDisabled();
    fireEvent.click(googleButton());
    await act(() => flush(10));
    expect(opened).toHaveLength(1);
    // The user went to the browser and came back without finishing.
    act(() => void window.dispatchEvent(new Event('blur')));
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(googleButton()).not.toBeDisabled();
    fireEvent.click(googleButton());
    await waitFor(() => expect(opened).toHaveLength(2));
    // The first loopback was closed when the second flow began.
    expect(shell.callsOf('oauth|cancel')).toHaveLength(1);
  });
});

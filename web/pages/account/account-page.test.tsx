// The account page against the backend stand-in: profile, verification poll
// and resend, sign-out and its failures, the avatar.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionStore } from '@/app/auth/session-state';
import { installHostHttp, type HostHttp } from '@/app/backend/test-host-http';
import { I18nProvider } from '@/i18n/i18n';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { SESSION_COOKIE } from '../../../tests/peers/backend/store';
import { renderSettingsPage } from '@/pages/testing/settings-page';
import { AccountHeroAvatar, AccountPage, formatMemberSince, SESSION_REFRESH_MS } from './account-page';

const backend = useBackend();
let shell: FakeShell;
let host: HostHttp;

interface UserSeed {
  name?: string;
  provider?: 'email' | 'google';
  emailVerified?: boolean;
  image?: string | null;
}

async function signIn(seed: UserSeed = {}) {
  const user = backend.store.createUser({
    email: 'ana@example.test',
    name: seed.name ?? 'Ana',
    password: null,
    provider: seed.provider ?? 'email',
    emailVerified: seed.emailVerified ?? true,
  });
  Object.assign(user, { createdAt: new Date('2025-01-20T12:00:00Z'), image: seed.image ?? null });
  host.cookies.set(SESSION_COOKIE, backend.store.openSession(user.id).token);
  await sessionStore.refetch();
  return user;
}

beforeEach(() => {
  toast.dismiss();
  sessionStore.reset();
  shell = installFakeShell();
  const meta = shell.window('main').meta as unknown as { settings: object };
  meta.settings = { ...meta.settings, apiBase: backend.url, landingBase: 'https://sorvel.app' };
  host = installHostHttp(shell, backend.url);
});
afterEach(() => {
  vi.useRealTimers();
  uninstallFakeShell();
});

// waitFor polls with setInterval, which these tests fake; this polls with setTimeout.
async function until(check: () => boolean, ms = 20_000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 10));
  }
}

const freshReads = () => host.requests.filter((r) => r.url.includes('/api/auth/get-session?disableCookieCache=true'));

async function openAccount(lang: 'en' | 'fr' = 'en') {
  const page = renderSettingsPage(AccountPage, { path: '/account', lang });
  await waitFor(() => expect(document.querySelector('[data-slot="account-details"]')).not.toBeNull());
  return page;
}

describe('avatar', () => {
  function avatar(props: { name?: string | null; image?: string | null }) {
    window.localStorage.setItem('sorvel:lang', 'en');
    render(
      <I18nProvider>
        <AccountHeroAvatar {...props} />
      </I18nProvider>,
    );
  }
  const tile = () => document.querySelector('[data-slot="avatar-letter"]')?.textContent;

  it.each([
    ['  éric', 'É'],
    ['𝒜bc', '𝒜'],
    ['👩‍💻 Dev', '👩‍💻'],
    [null, '?'],
    ['   ', '?'],
  ])('name %j without image shows %j', (name, letter) => {
    avatar({ name });
    expect(tile()).toBe(letter);
  });

  it('shows the image, named, and the tile once the image fails', () => {
    avatar({ name: 'Ana', image: 'https://lh3.example.test/a.png' });
    const img = screen.getByRole('img', { name: 'Ana' });
    expect(tile()).toBeUndefined();
    fireEvent.error(img);
    expect(screen.queryByRole('img')).toBeNull();
    expect(tile()).toBe('A');
  });

  it('names an image without a name "Avatar"', () => {
    avatar({ image: 'https://lh3.example.test/a.png' });
    expect(screen.getByRole('img', { name: 'Avatar' })).toBeInTheDocument();
  });
});

describe('profile', () => {
  it.each([
    ['google', 'en', 'Google', 'Google', 'Since Jan 2025'],
    ['email', 'en', 'Email', 'Email and password', 'Since Jan 2025'],
    ['google', 'fr', 'Google', 'Google', 'Depuis janv. 2025'],
    ['email', 'fr', 'E-mail', 'E-mail et mot de passe', 'Depuis janv. 2025'],
  ] as const)('%s account in %s: tag %j, security %j, %j', async (provider, lang, tag, title, since) => {
    await signIn({ provider });
    await openAccount(lang);
    const details = document.querySelector<HTMLElement>('[data-slot="account-details"]')!;
    expect(within(details).getByText(tag)).toBeInTheDocument();
    expect(details.textContent).toContain(since);
    expect(details.textContent).toContain('ana@example.test');
    const security = document.querySelector<HTMLElement>('[data-slot="security-provider"]')!;
    expect(within(security).getByText(title)).toBeInTheDocument();
  });

  it('shows any other provider as e-mail', async () => {
    const user = await signIn();
    Object.assign(user, { provider: 'github' });
    await openAccount();
    expect(within(document.querySelector<HTMLElement>('[data-slot="security-provider"]')!).getByText('Email and password')).toBeInTheDocument();
  });

  it('formats a missing or broken date as a dash', () => {
    expect(formatMemberSince(null, 'en', 'Since ')).toBe('—');
    expect(formatMemberSince('not a date', 'fr', 'Depuis ')).toBe('—');
  });
});

describe('e-mail verification', () => {
  it('re-reads the session past the cookie cache every 5 s until verified, then stops', async () => {
    const user = await signIn({ emailVerified: false });
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await openAccount();
    expect(screen.getByText('Email address not verified')).toBeInTheDocument();
    expect(freshReads()).toHaveLength(0);
    vi.advanceTimersByTime(SESSION_REFRESH_MS);
    await until(() => freshReads().length === 1);
    vi.advanceTimersByTime(SESSION_REFRESH_MS);
    await until(() => freshReads().length === 2);

    backend.store.findUserByEmail(user.email)!.emailVerified = true;
    vi.advanceTimersByTime(SESSION_REFRESH_MS);
    await until(() => screen.queryByText('Email address not verified') === null);
    const count = freshReads().length;
    vi.advanceTimersByTime(SESSION_REFRESH_MS * 3);
    await flush();
    expect(freshReads()).toHaveLength(count);
  });

  it('stops polling when the page is left', async () => {
    await signIn({ emailVerified: false });
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const page = await openAccount();
    page.unmount();
    vi.advanceTimersByTime(SESSION_REFRESH_MS * 3);
    await flush();
    expect(freshReads()).toHaveLength(0);
  });

  it('neither shows the banner nor polls for a verified address', async () => {
    await signIn({ emailVerified: true });
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await openAccount();
    vi.advanceTimersByTime(SESSION_REFRESH_MS * 2);
    await flush();
    expect(screen.queryByText('Email address not verified')).toBeNull();
    expect(freshReads()).toHaveLength(0);
  });

  it('resends once, in the interface language, then stays sent', async () => {
    await signIn({ emailVerified: false });
    await openAccount('fr');
    fireEvent.click(screen.getByRole('button', { name: "Renvoyer l'e-mail" }));
    const sent = await screen.findByRole('button', { name: 'E-mail envoyé' });
    expect(sent).toBeDisabled();
    fireEvent.click(sent);
    await flush();
    const posts = backend.log.filter((r) => r.path === '/api/auth/send-verification-email');
    expect(posts).toHaveLength(1);
    expect(posts[0].body).toEqual({ email: 'ana@example.test', callbackURL: 'https://sorvel.app/fr/verify-email' });
  });

  it('says so when the resend fails, and lets the user try again', async () => {
    await signIn({ emailVerified: false });
    backend.faults.set('auth:/send-verification-email', { status: 503, message: 'mailer down', times: 1 });
    await openAccount();
    fireEvent.click(screen.getByRole('button', { name: 'Resend email' }));
    expect(await screen.findByText('Could not send the email')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Email sent' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Resend email' })).toBeEnabled();
  });
});

describe('sign-out', () => {
  it('goes to "/" and the session is gone', async () => {
    await signIn();
    const page = await openAccount();
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await waitFor(() => expect(page.router.state.location.pathname).toBe('/'));
    expect(sessionStore.getSnapshot().data).toBeNull();
    expect(host.cookies.has(SESSION_COOKIE)).toBe(false);
  });

  // Either way the device forgets the session, so signing out always works here.
  it('reports a refused sign-out, forgets the session cookie and goes to "/"', async () => {
    await signIn();
    backend.faults.set('auth:/sign-out', { status: 500, message: 'sign-out broke' });
    const page = await openAccount();
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByText('The server refused the sign-out')).toBeInTheDocument();
    await waitFor(() => expect(page.router.state.location.pathname).toBe('/'));
    expect(host.cookies.has(SESSION_COOKIE)).toBe(false);
  });

  it('reports an unreachable server, forgets the session cookie and goes to "/"', async () => {
    await signIn();
    const page = await openAccount();
    shell.fail('http|fetch', 'connection refused');
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByText('Could not reach the server to sign out')).toBeInTheDocument();
    await waitFor(() => expect(page.router.state.location.pathname).toBe('/'));
    expect(host.cookies.has(SESSION_COOKIE)).toBe(false);
    expect(sessionStore.getSnapshot().data).toBeNull();
  });
});

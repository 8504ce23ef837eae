// The stand-in backend: tRPC procedures under /trpc, the sign-in endpoints
// under /api/auth with a cookie session behind the auth library's origin guard
// (origin-check.ts), a fake Google authorization endpoint and a control
// endpoint (/__control) for tests. Plain http on 127.0.0.1 only.
import { createHTTPHandler } from '@trpc/server/adapters/standalone';
import { randomBytes, randomUUID } from 'node:crypto';
import http from 'node:http';
import type { AddressInfo } from 'node:net';

import { Faults, type Fault } from './faults';
import { checkAuthRequest, DEFAULT_TRUSTED_ORIGINS } from './origin-check';
import { appRouter, type Context } from './router';
import { parseCookies, SESSION_COOKIE, Store, type User } from './store';

export interface LoggedRequest {
  at: number;
  method: string;
  path: string;
  kind: 'trpc' | 'auth' | 'google' | 'other';
  /** tRPC: the procedure paths of the batch, in order. */
  procedures?: string[];
  /** Whether the session cookie came with the request. */
  cookie: boolean;
  origin: string | null;
  /** Auth and google: the JSON body or query, passwords removed. */
  body?: unknown;
}

export interface BackendOptions {
  demo?: boolean;
  port?: number;
  /** Origins the sign-in endpoints trust besides the stand-in's own; default: the app's and the landing site's. */
  trustedOrigins?: string[];
}

export interface Backend {
  url: string;
  store: Store;
  faults: Faults;
  log: LoggedRequest[];
  /** Inputs of the procedures as decoded, newest last. */
  calls: { path: string; input: unknown; userId: string | null }[];
  settings: BackendSettings;
  /**
   * An outage: the port stops listening and open connections are cut, so
   * callers get no answer at all. Accounts, sessions and records stay.
   */
  goDown(): Promise<void>;
  /** Listens again on the same address. */
  comeUp(): Promise<void>;
  close(): Promise<void>;
}

export interface BackendSettings {
  mintExpirySeconds: number;
  googleUser: { email: string; name: string };
  /** Set: the fake Google answers with this `error` instead of a code. */
  googleError: string | null;
  /** What the sign-in endpoints trust as Origin and as callback and redirect targets (the stand-in's own origin always). */
  trustedOrigins: string[];
}

export const DEMO_ACCOUNT = { email: 'demo@sorvel.test', password: 'sorvel-demo-2026' };

const SESSION_MAX_AGE = 30 * 86_400;
const MAX_BODY = 1 << 20;

export async function startBackend(options: BackendOptions = {}): Promise<Backend> {
  const store = new Store();
  const faults = new Faults();
  const log: LoggedRequest[] = [];
  const calls: Backend['calls'] = [];
  const settings: BackendSettings = {
    mintExpirySeconds: 3600,
    googleUser: { email: 'google.user@sorvel.test', name: 'Google User' },
    googleError: null,
    trustedOrigins: [...(options.trustedOrigins ?? DEFAULT_TRUSTED_ORIGINS)],
  };
  let ownOrigin = '';
  if (options.demo) seedDemo(store);

  const trpc = createHTTPHandler({
    router: appRouter,
    basePath: '/trpc/',
    createContext: ({ req }): Context => ({
      store,
      faults,
      settings,
      calls,
      user: store.sessionFor(parseCookies(req.headers.cookie).get(SESSION_COOKIE))?.user ?? null,
    }),
    onError: () => {
      // Errors go back to the caller; nothing is printed.
    },
  });

  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      const origin = typeof req.headers.origin === 'string' ? req.headers.origin : null;
      if (origin) {
        res.setHeader('Access-Control-Allow-Origin', origin);
        res.setHeader('Access-Control-Allow-Credentials', 'true');
        res.setHeader('Vary', 'Origin');
      }
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
          'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? 'content-type',
          'Access-Control-Max-Age': '600',
        });
        res.end();
        return;
      }
      const cookie = parseCookies(req.headers.cookie).has(SESSION_COOKIE);
      const entry: LoggedRequest = { at: Date.now(), method: req.method ?? 'GET', path: url.pathname, kind: 'other', cookie, origin };

      if (url.pathname.startsWith('/__control/')) {
        await control(url, req, res);
        return;
      }
      log.push(entry);

      if (url.pathname.startsWith('/trpc/')) {
        entry.kind = 'trpc';
        entry.procedures = decodeURIComponent(url.pathname.slice('/trpc/'.length)).split(',');
        // Faults and delays apply per procedure, inside the router.
        await trpc(req, res);
        return;
      }

      if (url.pathname.startsWith('/api/auth/')) {
        entry.kind = 'auth';
        await auth(url, req, res, entry);
        return;
      }

      if (url.pathname === '/google/authorize') {
        entry.kind = 'google';
        entry.body = Object.fromEntries(url.searchParams);
        googleAuthorize(url, res);
        return;
      }

      if (url.pathname === '/' || url.pathname === '/health') {
        sendJson(res, 200, { ok: true });
        return;
      }
      sendJson(res, 404, { message: 'Not found', code: 'NOT_FOUND' });
    } catch (error) {
      if (!res.headersSent) sendJson(res, 500, { message: error instanceof Error ? error.message : 'Internal error', code: 'INTERNAL' });
      else res.destroy();
    }
  });

  async function auth(url: URL, req: http.IncomingMessage, res: http.ServerResponse, entry: LoggedRequest) {
    const path = url.pathname.slice('/api/auth'.length);
    const fault = faults.take(`auth:${path}`);
    if (fault?.delayMs) await sleep(fault.delayMs);
    const raw = req.method === 'POST' ? await readBody(req) : null;
    let body: Record<string, unknown> = {};
    if (raw && raw.length) {
      try {
        body = JSON.parse(raw.toString('utf8'));
      } catch {
        sendJson(res, 400, { message: 'Invalid JSON body', code: 'INVALID_BODY' });
        return;
      }
    }
    entry.body = redact(body);
    const refusal = checkAuthRequest(req, body, url.searchParams, [ownOrigin, ...settings.trustedOrigins]);
    if (refusal) return sendJson(res, refusal.status, { message: refusal.message, code: refusal.code });
    if (fault?.drop) {
      res.destroy();
      return;
    }
    if (fault?.status) {
      sendJson(res, fault.status, fault.noMessage ? { code: 'INJECTED' } : { message: fault.message ?? 'Injected failure', code: 'INJECTED' });
      return;
    }
    const current = store.sessionFor(parseCookies(req.headers.cookie).get(SESSION_COOKIE));
    const str = (key: string) => (typeof body[key] === 'string' ? (body[key] as string) : '');

    switch (`${req.method} ${path}`) {
      case 'GET /get-session': {
        if (!current) return sendJson(res, 200, null);
        return sendJson(res, 200, { session: publicSession(current.session), user: publicUser(current.user) });
      }
      case 'POST /sign-in/email': {
        const user = store.findUserByEmail(str('email'));
        if (!user || !store.verifyPassword(user, str('password'))) {
          return sendJson(res, 401, { message: 'Invalid email or password', code: 'INVALID_EMAIL_OR_PASSWORD' });
        }
        return signedIn(res, user);
      }
      case 'POST /sign-up/email': {
        const email = str('email').trim().toLowerCase();
        const password = str('password');
        if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email)) return sendJson(res, 400, { message: 'Invalid email', code: 'INVALID_EMAIL' });
        if (password.length < 8) return sendJson(res, 400, { message: 'Password too short', code: 'PASSWORD_TOO_SHORT' });
        if (store.findUserByEmail(email)) return sendJson(res, 422, { message: 'User already exists', code: 'USER_ALREADY_EXISTS' });
        const user = store.createUser({ email, name: str('name') || email, password, provider: 'email', locale: str('locale') || 'en' });
        if (str('callbackURL')) store.mail.push({ kind: 'verify', email, link: str('callbackURL') });
        return signedIn(res, user);
      }
      case 'POST /sign-out': {
        if (current) store.sessions.delete(current.session.token);
        res.setHeader('Set-Cookie', `${SESSION_COOKIE}=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0`);
        return sendJson(res, 200, { success: true });
      }
      case 'POST /sign-in/social': {
        const provider = str('provider');
        const token = body.idToken && typeof body.idToken === 'object' ? (body.idToken as { token?: unknown }).token : undefined;
        if (provider !== 'google') return sendJson(res, 404, { message: 'Provider not found', code: 'PROVIDER_NOT_FOUND' });
        const claims = typeof token === 'string' ? store.idTokens.get(token) : undefined;
        if (!claims) return sendJson(res, 401, { message: 'Invalid ID token', code: 'INVALID_TOKEN' });
        store.idTokens.delete(token as string);
        const user = store.findUserByEmail(claims.email)
          ?? store.createUser({ email: claims.email, name: claims.name, password: null, provider: 'google', emailVerified: true });
        return signedIn(res, user);
      }
      case 'POST /request-password-reset': {
        const email = str('email');
        if (store.findUserByEmail(email)) store.mail.push({ kind: 'reset', email: email.toLowerCase(), link: str('redirectTo') });
        // Same answer whether or not the address is known.
        return sendJson(res, 200, { status: true, message: 'If this email exists in our system, check your email for the reset link' });
      }
      case 'POST /send-verification-email': {
        const email = str('email');
        if (store.findUserByEmail(email)) store.mail.push({ kind: 'verify', email: email.toLowerCase(), link: str('callbackURL') });
        return sendJson(res, 200, { status: true });
      }
      default:
        return sendJson(res, 404, { message: 'Not found', code: 'NOT_FOUND' });
    }
  }

  function signedIn(res: http.ServerResponse, user: User) {
    const session = store.openSession(user.id);
    res.setHeader('Set-Cookie', `${SESSION_COOKIE}=${session.token}; Path=/; HttpOnly; SameSite=Lax; Max-Age=${SESSION_MAX_AGE}`);
    sendJson(res, 200, { redirect: false, token: null, user: publicUser(user) });
  }

  function googleAuthorize(url: URL, res: http.ServerResponse) {
    const q = url.searchParams;
    const redirectUri = q.get('redirect_uri') ?? '';
    let target: URL;
    try {
      target = new URL(redirectUri);
    } catch {
      return sendJson(res, 400, { message: 'redirect_uri is not a URL', code: 'INVALID_REQUEST' });
    }
    // Only loopback redirect targets, as a desktop client registration allows.
    if (target.protocol !== 'http:' || target.hostname !== '127.0.0.1') {
      return sendJson(res, 400, { message: 'redirect_uri must be a loopback address', code: 'INVALID_REQUEST' });
    }
    const state = q.get('state');
    const fault = faults.take('google:authorize');
    if (settings.googleError || fault?.message) {
      target.searchParams.set('error', fault?.message ?? settings.googleError ?? 'server_error');
    } else {
      const challenge = q.get('code_challenge');
      if (!challenge || q.get('response_type') !== 'code') {
        target.searchParams.set('error', 'invalid_request');
      } else {
        const code = randomBytes(24).toString('base64url');
        store.googleCodes.set(code, {
          challenge,
          method: q.get('code_challenge_method') ?? 'plain',
          redirectUri,
          clientId: q.get('client_id') ?? '',
          email: settings.googleUser.email,
          name: settings.googleUser.name,
        });
        target.searchParams.set('code', code);
      }
    }
    if (state !== null) target.searchParams.set('state', state);
    res.writeHead(302, { Location: target.toString(), 'Content-Length': '0' });
    res.end();
  }

  async function control(url: URL, req: http.IncomingMessage, res: http.ServerResponse) {
    const raw = req.method === 'POST' ? await readBody(req) : null;
    const body = raw && raw.length ? JSON.parse(raw.toString('utf8')) : {};
    switch (`${req.method} ${url.pathname}`) {
      case 'GET /__control/log':
        return sendJson(res, 200, { requests: log, calls });
      case 'POST /__control/log/clear':
        log.length = 0;
        calls.length = 0;
        return sendJson(res, 200, { ok: true });
      case 'POST /__control/fault':
        faults.set(String(body.target ?? '*'), body as Fault);
        return sendJson(res, 200, { ok: true });
      case 'POST /__control/faults/clear':
        faults.clear();
        return sendJson(res, 200, { ok: true });
      case 'POST /__control/config':
        if (typeof body.mintExpirySeconds === 'number') settings.mintExpirySeconds = body.mintExpirySeconds;
        if (body.googleUser) settings.googleUser = body.googleUser;
        if ('googleError' in body) settings.googleError = body.googleError ?? null;
        if (Array.isArray(body.trustedOrigins)) settings.trustedOrigins = body.trustedOrigins.map(String);
        return sendJson(res, 200, { ok: true, settings });
      case 'POST /__control/reset':
        store.reset();
        faults.clear();
        log.length = 0;
        calls.length = 0;
        return sendJson(res, 200, { ok: true });
      case 'POST /__control/users': {
        const user = store.createUser({
          email: String(body.email),
          name: String(body.name ?? body.email),
          password: typeof body.password === 'string' ? body.password : null,
          provider: 'email',
          emailVerified: body.emailVerified ?? true,
        });
        if (body.onboardingCompleted) store.userData(user.id).onboardingStep = 'completed';
        return sendJson(res, 200, publicUser(user));
      }
      case 'POST /__control/verify-email': {
        // Plays the user following the mailed verification link.
        const user = store.findUserByEmail(String(body.email ?? ''));
        if (!user) return sendJson(res, 404, { message: 'Unknown user', code: 'NOT_FOUND' });
        user.emailVerified = true;
        user.updatedAt = new Date();
        return sendJson(res, 200, publicUser(user));
      }
      case 'GET /__control/state':
        return sendJson(res, 200, {
          users: [...store.users.values()].map(publicUser),
          sessions: store.sessions.size,
          mail: store.mail,
          records: Object.fromEntries([...store.data.entries()].map(([userId, data]) => [userId, {
            sessions: [...data.sessions.values()].map((s) => ({ id: s.id, receivedCount: s.receivedCount })),
            dictionary: data.dictionary.length,
            snippets: data.snippets.length,
            profiles: data.profiles.length,
            onboardingStep: data.onboardingStep,
          }])),
        });
      default:
        return sendJson(res, 404, { error: 'unknown control' });
    }
  }

  const listen = (at: number) =>
    new Promise<void>((resolve, reject) => {
      server.once('error', reject);
      server.listen(at, '127.0.0.1', () => {
        server.off('error', reject);
        resolve();
      });
    });
  const stopListening = () =>
    new Promise<void>((resolve) => {
      if (!server.listening) return resolve();
      server.close(() => resolve());
      server.closeAllConnections();
    });
  await listen(options.port ?? 0);
  const { port } = server.address() as AddressInfo;
  ownOrigin = `http://127.0.0.1:${port}`;

  return {
    url: `http://127.0.0.1:${port}`,
    store,
    faults,
    log,
    calls,
    settings,
    goDown: stopListening,
    comeUp: () => (server.listening ? Promise.resolve() : listen(port)),
    close: stopListening,
  };
}

function seedDemo(store: Store): void {
  const user = store.createUser({ email: DEMO_ACCOUNT.email, name: 'Demo User', password: DEMO_ACCOUNT.password, provider: 'email', emailVerified: true });
  const data = store.userData(user.id);
  data.onboardingStep = 'completed';
  const now = Date.now();
  data.dictionary.push(
    { id: randomUUID(), term: 'Sorvel', variants: ['sorry well', 'sore vel'], createdAt: new Date(now - 86_400_000) },
    { id: randomUUID(), term: 'Kubernetes', variants: ['cooper netties'], createdAt: new Date(now - 3_600_000) },
  );
  data.snippets.push({
    id: randomUUID(),
    triggerPhrase: 'my signature',
    expansion: 'Best regards,\nDemo User',
    caseSensitive: false,
    scope: { type: 'global' },
    createdAt: new Date(now - 86_400_000),
  });
  const texts = ['Remind me to call the dentist tomorrow at ten.', 'The build is green, shipping the release tonight.', 'Thanks for the notes, I will review them after lunch.'];
  texts.forEach((finalText, i) => {
    const startedAt = new Date(now - (i + 1) * 3_600_000);
    const id = randomUUID();
    data.sessions.set(id, {
      id,
      startedAt,
      endedAt: new Date(startedAt.getTime() + 6000),
      status: 'done',
      profileId: data.profiles[0].id,
      finalText,
      insertMethod: 'keystrokes',
      sttDuration: 6,
      llmTokens: 0,
      cancelReason: null,
      failureReason: null,
      sttSource: 'discovery',
      targetAppBundleId: '/usr/bin/gedit',
      targetAppName: 'Untitled Document 1 - gedit',
      targetAppExeName: 'gedit',
      focusedUrl: null,
      receivedCount: 1,
    });
  });
}

function publicUser(user: User) {
  return {
    id: user.id,
    email: user.email,
    name: user.name,
    image: user.image,
    emailVerified: user.emailVerified,
    createdAt: user.createdAt.toISOString(),
    updatedAt: user.updatedAt.toISOString(),
  };
}

function publicSession(session: { id: string; userId: string; createdAt: Date; expiresAt: Date }) {
  return { id: session.id, userId: session.userId, createdAt: session.createdAt.toISOString(), expiresAt: session.expiresAt.toISOString() };
}

function redact(body: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = { ...body };
  for (const key of ['password', 'newPassword', 'currentPassword']) if (key in out) out[key] = '[redacted]';
  return out;
}

function sendJson(res: http.ServerResponse, status: number, value: unknown): void {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function readBody(req: http.IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

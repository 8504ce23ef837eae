// Google sign-in through the system browser: a loopback redirect on
// 127.0.0.1, PKCE and a state check; the code is exchanged by the backend, so
// the program holds no client secret. A new sign-in supersedes a pending one.
import { rpcClient } from '@/app/backend/rpc-client';
import { AppError, describeError } from '@/app/errors';
import { openMainWindow, openUrl } from '@/app/window-helpers';
import { buildSettings } from '@/shell/core';
import { cancelOAuthServer, onOAuthUrl, startOAuthServer } from '@/shell/oauth';

import { authClient } from './auth-client';
import { createPkcePair } from './pkce';
import { sessionStore } from './session-state';

export const GOOGLE_SCOPES = ['openid', 'email', 'profile'];
/** The loopback closes itself after this long too. */
export const GOOGLE_SIGN_IN_TIMEOUT_MS = 10 * 60_000;

export type GoogleSignInErrorCode =
  | 'google_oauth_error'
  | 'oauth_callback_invalid'
  | 'oauth_state_mismatch'
  | 'oauth_timeout'
  | 'oauth_superseded'
  | 'oauth_sign_in_failed';

export class GoogleSignInError extends AppError {
  constructor(message: string, code: GoogleSignInErrorCode, options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'GoogleSignInError';
  }
}

/** A sign-in ended because the user started another one: nothing to show. */
export function isSupersededSignIn(error: unknown): boolean {
  return error instanceof GoogleSignInError && error.code === 'oauth_superseded';
}

export interface LoopbackHandle {
  port: number;
  /** The first URL the loopback received on its own port. */
  callbackUrl: Promise<string>;
  close(): Promise<void>;
}

export async function startLoopback(): Promise<LoopbackHandle> {
  const port = await startOAuthServer();
  let deliver!: (url: string) => void;
  const callbackUrl = new Promise<string>((resolve) => {
    deliver = resolve;
  });
  let unlisten: (() => Promise<void>) | null = null;
  try {
    unlisten = await onOAuthUrl((url) => {
      // Only the redirect to this sign-in's own server counts.
      try {
        if (Number(new URL(url).port) === port) deliver(url);
      } catch {
        // not a URL: ignored
      }
    });
  } catch (error) {
    await cancelOAuthServer(port).catch(() => {});
    throw error;
  }
  let closed = false;
  return {
    port,
    callbackUrl,
    async close() {
      if (closed) return;
      closed = true;
      await unlisten?.().catch(() => {});
      await cancelOAuthServer(port).catch(() => {});
    },
  };
}

export function buildAuthorizationUrl(params: {
  authUrl: string;
  clientId: string;
  redirectUri: string;
  challenge: string;
  state: string;
}): string {
  const url = new URL(params.authUrl);
  const query = new URLSearchParams();
  query.set('client_id', params.clientId);
  query.set('redirect_uri', params.redirectUri);
  query.set('response_type', 'code');
  query.set('scope', GOOGLE_SCOPES.join(' '));
  query.set('code_challenge', params.challenge);
  query.set('code_challenge_method', 'S256');
  query.set('state', params.state);
  query.set('prompt', 'select_account');
  url.search = query.toString();
  return url.toString();
}

/** The code of a callback URL, or the sign-in's error. */
export function readCallback(callbackUrl: string, expectedState: string): string {
  const query = new URL(callbackUrl).searchParams;
  const error = query.get('error');
  if (error !== null) throw new GoogleSignInError(`Google OAuth error: ${error}`, 'google_oauth_error');
  const code = query.get('code');
  const state = query.get('state');
  if (!code || !state) throw new GoogleSignInError('Google callback missing code or state', 'oauth_callback_invalid');
  if (state !== expectedState) throw new GoogleSignInError('OAuth state mismatch', 'oauth_state_mismatch');
  return code;
}

export interface GoogleSignInDeps {
  startLoopback: () => Promise<LoopbackHandle>;
  openUrl: (url: string) => Promise<void>;
  exchange: (input: { code: string; codeVerifier: string; redirectUri: string }) => Promise<{ idToken: string }>;
  signInSocial: typeof authClient.signIn.social;
  refetchSession: () => Promise<void>;
  openMainWindow: () => Promise<void>;
  timeoutMs: number;
}

const defaultDeps: GoogleSignInDeps = {
  startLoopback,
  openUrl,
  exchange: (input) => rpcClient.auth.googleExchange.mutate(input),
  signInSocial: (body) => authClient.signIn.social(body),
  refetchSession: () => sessionStore.refetch(),
  openMainWindow: () => openMainWindow(),
  timeoutMs: GOOGLE_SIGN_IN_TIMEOUT_MS,
};

let pending: { supersede: () => void } | null = null;

export async function signInWithGoogle(overrides: Partial<GoogleSignInDeps> = {}): Promise<void> {
  const deps = { ...defaultDeps, ...overrides };
  pending?.supersede();

  let interrupt!: (error: GoogleSignInError) => void;
  const interrupted = new Promise<never>((_, reject) => {
    interrupt = reject;
  });
  interrupted.catch(() => {});
  const mine = { supersede: () => interrupt(new GoogleSignInError('Google sign-in replaced by a new one', 'oauth_superseded')) };
  pending = mine;
  const timer = setTimeout(
    () => interrupt(new GoogleSignInError('Google sign-in timed out', 'oauth_timeout')),
    deps.timeoutMs,
  );
  const guard = <T>(step: Promise<T>) => Promise.race([step, interrupted]);

  let loopback: LoopbackHandle | null = null;
  const starting = deps.startLoopback();
  starting.catch(() => {});
  try {
    loopback = await guard(starting);
    const pkce = await createPkcePair();
    const state = crypto.randomUUID();
    const redirectUri = `http://127.0.0.1:${loopback.port}`;
    const settings = buildSettings();
    await guard(deps.openUrl(buildAuthorizationUrl({
      authUrl: settings.googleAuthUrl,
      clientId: settings.googleClientId,
      redirectUri,
      challenge: pkce.challenge,
      state,
    })));
    const callbackUrl = await guard(loopback.callbackUrl);
    const code = readCallback(callbackUrl, state);
    const { idToken } = await guard(deps.exchange({ code, codeVerifier: pkce.verifier, redirectUri }));
    const signedIn = await guard(deps.signInSocial({ provider: 'google', idToken: { token: idToken } }));
    if (signedIn.error) throw new GoogleSignInError(signedIn.error.message, 'oauth_sign_in_failed');
    // Read the session now, so the sign-in page sees the new user at once.
    await deps.refetchSession();
    // The user is signed in by now: a window that cannot be brought forward
    // does not undo that.
    try {
      await deps.openMainWindow();
    } catch (error) {
      console.warn('[auth] bringing the main window forward after the Google sign-in failed:', describeError(error));
    }
  } finally {
    clearTimeout(timer);
    if (pending === mine) pending = null;
    if (loopback) await loopback.close().catch(() => {});
    // Interrupted while the server was starting: close it once it answers.
    else void starting.then((late) => late.close(), () => {});
  }
}

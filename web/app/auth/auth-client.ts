// The sign-in endpoints under the API base + "/api/auth", all through
// apiFetch (the host's cookie store holds the session). Every call resolves to
// {data, error} and never throws.
import { apiFetch } from '@/app/backend/api-fetch';
import { apiBase } from '@/app/backend/settings';
import { describeError } from '@/app/errors';

export interface AuthUser {
  id: string;
  email: string;
  name: string;
  image?: string | null;
  emailVerified?: boolean;
  createdAt?: string;
  updatedAt?: string;
}

export interface AuthSession {
  session: { id: string; userId: string; expiresAt: string; createdAt?: string };
  user: AuthUser;
}

export interface AuthError {
  message: string;
  /** The server's own message, when its refusal carried one. */
  serverMessage?: string;
  status?: number;
  code?: string;
}

export interface AuthResult<T> {
  data: T | null;
  error: AuthError | null;
}

export const AUTH_PATH = '/api/auth';

/** "signIn.social" → "/sign-in/social": each camel-case word becomes a lower-case word joined by hyphens. */
export function endpointPath(call: string): string {
  return `/${call
    .split('.')
    .map((part) => part.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`))
    .join('/')}`;
}

async function call<T>(name: string, body?: Record<string, unknown>, query = ''): Promise<AuthResult<T>> {
  const url = `${apiBase()}${AUTH_PATH}${endpointPath(name)}${query}`;
  try {
    const res = await apiFetch(url, body === undefined
      ? { method: 'GET' }
      : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    const text = await res.text();
    let json: unknown = null;
    if (text) {
      try {
        json = JSON.parse(text);
      } catch {
        json = null;
      }
    }
    if (!res.ok) {
      const answer = (json && typeof json === 'object' ? json : {}) as { message?: unknown; code?: unknown };
      return {
        data: null,
        error: {
          message: typeof answer.message === 'string' && answer.message ? answer.message : res.statusText || `HTTP ${res.status}`,
          ...(typeof answer.message === 'string' && answer.message ? { serverMessage: answer.message } : {}),
          status: res.status,
          code: typeof answer.code === 'string' ? answer.code : undefined,
        },
      };
    }
    return { data: json as T, error: null };
  } catch (error) {
    return { data: null, error: { message: describeError(error) } };
  }
}

export interface SignUpEmailBody {
  email: string;
  password: string;
  name: string;
  locale: string;
  callbackURL: string;
}

type SignedIn = { user: AuthUser; token?: string | null; redirect?: boolean };

export const authClient = {
  /** `fresh` asks the server to read the session anew instead of trusting its signed cookie cache. */
  getSession: (options: { fresh?: boolean } = {}) =>
    call<AuthSession | null>('getSession', undefined, options.fresh ? '?disableCookieCache=true' : ''),
  signIn: {
    email: (body: { email: string; password: string }) => call<SignedIn>('signIn.email', body),
    social: (body: { provider: 'google'; idToken: { token: string } }) => call<SignedIn>('signIn.social', body),
  },
  signUp: {
    email: (body: SignUpEmailBody) => call<SignedIn>('signUp.email', { ...body }),
  },
  signOut: () => call<{ success: boolean }>('signOut', {}),
  requestPasswordReset: (body: { email: string; redirectTo: string }) => call<{ status: boolean }>('requestPasswordReset', body),
  sendVerificationEmail: (body: { email: string; callbackURL: string }) => call<{ status: boolean }>('sendVerificationEmail', body),
};

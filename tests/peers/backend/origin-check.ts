// The guard a common auth library puts before its sign-in endpoints: every
// state-changing call that carries a cookie needs an Origin among the trusted
// ones, and the addresses the user will later be sent
// to (callbackURL, redirectTo, ...) must be relative or on a trusted origin.
// Refusals are 403 {message, code}, with the library's codes and texts.
import type http from 'node:http';

/** The origin of the program's own pages. */
export const APP_ORIGIN = 'sorvel-app://localhost';
/** The landing site the mailed links point at. */
export const LANDING_ORIGIN = 'https://sorvel.app';
export const DEFAULT_TRUSTED_ORIGINS = [APP_ORIGIN, LANDING_ORIGIN];

export interface Refusal {
  status: 403;
  code: string;
  message: string;
}

const SAFE_METHODS = new Set(['GET', 'HEAD', 'OPTIONS']);

// The body fields checked, with the code and text of their refusal.
const URL_FIELDS: [field: string, code: string, message: string][] = [
  ['callbackURL', 'INVALID_CALLBACK_URL', 'Invalid callbackURL'],
  ['redirectTo', 'INVALID_REDIRECT_URL', 'Invalid redirectURL'],
  ['errorCallbackURL', 'INVALID_ERROR_CALLBACK_URL', 'Invalid errorCallbackURL'],
  ['newUserCallbackURL', 'INVALID_NEW_USER_CALLBACK_URL', 'Invalid newUserCallbackURL'],
];

/**
 * "scheme://host[:port]" of an absolute URL, or null. WHATWG URL gives an
 * opaque "null" origin for schemes it does not know (sorvel-app:), so those
 * are put together from their parts.
 */
export function originOf(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.origin !== 'null') return url.origin;
  return url.host ? `${url.protocol}//${url.host}` : null;
}

const isRelativePath = (text: string) => text.startsWith('/') && !text.startsWith('//') && !text.startsWith('/\\');

function trusted(text: string, origins: readonly string[], allowRelative: boolean): boolean {
  if (allowRelative && isRelativePath(text)) return true;
  const origin = originOf(text);
  return origin !== null && origins.some((o) => originOf(o) === origin);
}

const header = (req: http.IncomingMessage, name: string) => {
  const value = req.headers[name];
  return typeof value === 'string' ? value : Array.isArray(value) ? value[0] : undefined;
};

/** The refusal the guard answers with, or null when the call may go on. */
export function checkAuthRequest(
  req: http.IncomingMessage,
  body: Record<string, unknown>,
  query: URLSearchParams,
  origins: readonly string[],
): Refusal | null {
  if (SAFE_METHODS.has(req.method ?? 'GET')) return null;
  const forbid = (code: string, message: string): Refusal => ({ status: 403, code, message });

  // A cookie would ride along a forged cross-site call, so such a call must say where it comes from.
  if (header(req, 'cookie') !== undefined) {
    const origin = header(req, 'origin') || header(req, 'referer') || '';
    if (!origin || origin === 'null') return forbid('MISSING_OR_NULL_ORIGIN', 'Missing or null Origin');
    if (!trusted(origin, origins, false)) return forbid('INVALID_ORIGIN', 'Invalid origin');
  }

  for (const [field, code, message] of URL_FIELDS) {
    const raw = body[field] ?? (field === 'callbackURL' ? query.get(field) : undefined);
    if (raw === undefined || raw === null || raw === '') continue;
    if (typeof raw !== 'string' || !trusted(raw, origins, true)) return forbid(code, message);
  }
  return null;
}

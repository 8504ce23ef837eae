// Error types of the speech stack. `SonioxError` is an infrastructure error of
// the dictation; the other two keep the {message, code} shape without deriving
// from AppError, so callers tell a key problem from a broken stream.
import { InfraError } from '@/app/errors';

export type SonioxErrorCode = 'auth_failed' | 'protocol' | 'disconnected';

export class SonioxError extends InfraError {
  declare readonly code: SonioxErrorCode;
  /** The service's `error_code`, or the socket's close code. */
  readonly wireCode?: number;

  constructor(message: string, code: SonioxErrorCode, options: { wireCode?: number; cause?: unknown } = {}) {
    super(message, code, options.cause === undefined ? undefined : { cause: options.cause });
    this.name = 'SonioxError';
    if (options.wireCode !== undefined) this.wireCode = options.wireCode;
  }
}

/** Longest piece of a server's answer quoted in an error message. */
export const ECHO_LIMIT = 300;

export function truncateEcho(text: string, limit = ECHO_LIMIT): string {
  if (text.length <= limit) return text;
  return `${cutAtCodePoint(text, limit)}… (${text.length} characters)`;
}

/** The first `units` UTF-16 units of `text`, never ending inside a surrogate pair. */
export function cutAtCodePoint(text: string, units: number): string {
  if (text.length <= units) return text;
  let end = units;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

export class SonioxMintError extends Error {
  readonly code = 'mint_failed';
  readonly statusCode: number;
  /** The response text; empty when it could not be read. */
  readonly body: string;

  constructor(statusCode: number, body: string) {
    super(`Soniox temp key mint failed (${statusCode}): ${truncateEcho(body)}`);
    this.name = 'SonioxMintError';
    this.statusCode = statusCode;
    this.body = body;
  }
}

export class SecretsStoreError extends Error {
  readonly code = 'invoke_failed';

  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = 'SecretsStoreError';
  }
}

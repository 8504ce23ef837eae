// What a failed host call rejects with: the host's text, a code the page may
// branch on, and the data that code carries. The page reads the code, never
// the words of the text. The codes are those of src/core/error_codes.h.

export const HOST_ERROR_CODES = ['failed', 'already_running', 'partly_typed', 'not_typed', 'keyring_locked', 'not_allowed'] as const;

/** `failed`: any failure nobody tells apart; the others, see src/core/error_codes.h. */
export type HostErrorCode = (typeof HOST_ERROR_CODES)[number];

export const GENERIC_HOST_CODE: HostErrorCode = 'failed';

export class HostError extends Error {
  /** A known code, or one this page does not know yet (a newer host). */
  readonly code: HostErrorCode | (string & {});
  readonly data: unknown;

  constructor(message: string, code: string = GENERIC_HOST_CODE, data: unknown = null) {
    super(message);
    this.name = 'HostError';
    this.code = code;
    this.data = data;
  }

  /** The host's text, as when a rejection was the text itself. */
  override toString(): string {
    return this.message;
  }
}

/** Any rejection of the bridge (a text, or {code, message, data}) as a HostError. */
export function toHostError(reason: unknown): HostError {
  if (reason instanceof HostError) return reason;
  if (typeof reason === 'string') return new HostError(reason);
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    const { message, code, data } = reason as { message: string; code?: unknown; data?: unknown };
    return new HostError(message, typeof code === 'string' ? code : GENERIC_HOST_CODE, data ?? null);
  }
  return new HostError(String(reason));
}

/**
 * The host's failure behind `error`: itself, or the nearest along its causes
 * (area wrappers such as MicrophoneError keep it as their cause).
 */
export function hostErrorOf(error: unknown): HostError | null {
  for (let at = error, depth = 0; at && typeof at === 'object' && depth < 8; at = (at as { cause?: unknown }).cause, depth += 1) {
    if (at instanceof HostError) return at;
  }
  return null;
}

/** The host's code of a failure (see hostErrorOf), or null when the host gave none. */
export function hostErrorCode(error: unknown): string | null {
  return hostErrorOf(error)?.code ?? null;
}

/** What a host stand-in rejects with for a failure the host gives a code. */
export function hostFailure(code: HostErrorCode, message: string, data: unknown = null): { code: string; message: string; data: unknown } {
  return { code, message, data };
}

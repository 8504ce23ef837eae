// Front-end error types. Native failures arrive as plain texts; wrappers turn
// them into these. Each class sets its own `name`, since minified builds
// mangle class names.

export class AppError extends Error {
  readonly code: string;
  constructor(message: string, code = 'app_error', options?: { cause?: unknown }) {
    super(message, options);
    this.name = 'AppError';
    this.code = code;
  }
}

/** Base of the errors raised around native commands and local stores. */
export class InfraError extends AppError {
  constructor(message: string, code = 'infra_error', options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'InfraError';
  }
}

export type WindowErrorCode = 'invoke_failed' | 'main_window_missing';

export class WindowError extends InfraError {
  declare readonly code: WindowErrorCode;
  constructor(message: string, code: WindowErrorCode, options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'WindowError';
  }
}

export type PreferencesErrorCode = 'load_failed' | 'save_failed';

export class PreferencesError extends InfraError {
  declare readonly code: PreferencesErrorCode;
  constructor(message: string, code: PreferencesErrorCode, options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'PreferencesError';
  }
}

/** A readable text for anything thrown: Error message, host text, or JSON. */
export function describeError(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error && typeof (error as { message: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

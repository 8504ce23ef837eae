// Puts the final text at the cursor of the focused application: typed by the
// host, or, when typing fails, pasted through the clipboard.
//
// The runtime hands `new FallbackTextInsertionAdapter()` to the actor as its
// insertion port; the wrappers below are for callers that need one step only.

import { describeError, InfraError } from '@/app/errors';
import { waitServed, writeText, writeTracked, type ClipboardTaken } from '@/shell/clipboard';
import { createChannel, hostErrorOf, invoke } from '@/shell/core';
import type { InsertionLookAhead, InsertionPort, InsertMethod } from './ports';
import { markStep } from './steps';

/** The `timeoutMs` sent when the caller gives none; the host accepts it and types to the end. */
export const DEFAULT_TIMEOUT_MS = 200;

/**
 * How long the focused application has to read the pasted text after
 * Control+V; a paste nobody read by then did not insert anything.
 */
export const PASTE_READ_LIMIT_MS = 5000;

export type InsertionErrorCode = 'permission_denied' | 'invoke_failed' | 'unsupported';

export class InsertionFailedError extends InfraError {
  declare readonly code: InsertionErrorCode;
  constructor(message: string, code: InsertionErrorCode = 'invoke_failed', options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'InsertionFailedError';
  }
}

export class InsertionTimeoutError extends InsertionFailedError {
  declare readonly code: 'unsupported';
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, 'unsupported', options);
    this.name = 'InsertionTimeoutError';
  }
}

export class ClipboardError extends InfraError {
  declare readonly code: 'write_failed';
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, 'write_failed', options);
    this.name = 'ClipboardError';
  }
}

/** Classifies a failure of the insertion commands by its words; the message stays the host's. */
export function mapError(error: unknown): InsertionFailedError {
  const message = describeError(error);
  const lower = message.toLowerCase();
  if (lower.includes('timeout') || lower.includes('caret')) return new InsertionTimeoutError(message, { cause: error });
  if (lower.includes('permission') || lower.includes('accessibility')) {
    return new InsertionFailedError(message, 'permission_denied', { cause: error });
  }
  return new InsertionFailedError(message, 'invoke_failed', { cause: error });
}

/**
 * The text as it may be typed: line breaks become "\n", and every other
 * control character except tab is dropped, so a text from the speech
 * service, the model or a snippet cannot send stray keys.
 */
export function sanitizeInsertionText(text: string): string {
  // C0 except tab and line feed, DEL, and C1.
  return text.replace(/\r\n?/g, '\n').replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g, '');
}

/**
 * One insertion as the host knows it: `ticket` lets it be called off (the
 * host then sends none of its keys), `onWaiting` hears the host wait for the
 * keyboard (true) and go on (false).
 */
export interface KeyDelivery {
  ticket: string;
  onWaiting?: (waiting: boolean) => void;
}

function deliveryArgs(delivery: KeyDelivery | undefined) {
  if (!delivery) return {};
  const { onWaiting } = delivery;
  const progress = onWaiting ? createChannel<{ phase?: string }>((m) => onWaiting(m.phase === 'waiting')) : undefined;
  return { ticket: delivery.ticket, ...(progress ? { progress } : {}) };
}

/** Types `text` at the cursor (after `sanitizeInsertionText`). */
export async function insertAtCursor(text: string, options: { timeoutMs?: number; delivery?: KeyDelivery } = {}): Promise<void> {
  try {
    markStep('insertion-sent');
    await invoke('insertion_insert_at_cursor', {
      text: sanitizeInsertionText(text),
      timeoutMs: options.timeoutMs ?? DEFAULT_TIMEOUT_MS,
      ...deliveryArgs(options.delivery),
    });
  } catch (error) {
    throw mapError(error);
  }
}

/** Control+V in the focused application. */
export async function simulatePaste(delivery?: KeyDelivery): Promise<void> {
  try {
    await invoke('insertion_simulate_paste', deliveryArgs(delivery));
  } catch (error) {
    throw mapError(error);
  }
}

/** The host sends none of that insertion's keys from now on. */
function callOff(ticket: string): void {
  invoke('insertion_call_off', { ticket }).catch(() => {});
}

/** The host sent nothing, and a paste would fare no better (called off, quitting, the shortcut still held). */
function notTyped(error: unknown): boolean {
  return hostErrorOf(error)?.code === 'not_typed';
}

/** Whether the focus is a password field; an unanswered question counts as no. */
export async function isSecureField(): Promise<boolean> {
  try {
    return (await invoke<boolean>('platform_is_secure_field')) === true;
  } catch {
    return false;
  }
}

export async function writeClipboard(text: string): Promise<void> {
  try {
    await writeText(text);
  } catch (error) {
    throw new ClipboardError(describeError(error), { cause: error });
  }
}

/** `writeClipboard`, tracked: resolves to the id `waitServed` asks about. */
async function writeClipboardTracked(text: string): Promise<number> {
  try {
    return await writeTracked(text);
  } catch (error) {
    throw new ClipboardError(describeError(error), { cause: error });
  }
}

/**
 * How many characters (code points) of `sent` went out before typing failed,
 * from the host's `partly_typed` failure and its {typed, total}. Zero when the
 * failure does not say, or says it about another text.
 */
export function typedBeforeFailure(error: unknown, sent: string): number {
  const host = hostErrorOf(error);
  if (host?.code !== 'partly_typed') return 0;
  const { typed, total } = (host.data ?? {}) as { typed?: unknown; total?: unknown };
  if (!Number.isSafeInteger(typed) || !Number.isSafeInteger(total)) return 0;
  if (total !== countCodePoints(sent) || (typed as number) > total || (typed as number) < 0) return 0;
  return typed as number;
}

function countCodePoints(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

function abortedError(): Error {
  return new Error('Insertion aborted');
}

/**
 * The actor's insertion port: type, else paste through the clipboard.
 * A failure part-way through typing pastes only what did not go out, so the
 * user never gets the text twice. A paste counts once the focused application
 * has read the text; the clipboard keeps it afterwards, so a paste nobody
 * read can still be made by hand.
 */
export class FallbackTextInsertionAdapter implements InsertionPort {
  constructor(private readonly readLimitMs = PASTE_READ_LIMIT_MS) {}

  lookAhead(): InsertionLookAhead {
    return { secureField: isSecureField() };
  }

  /** The host connects its keyboard synthesizer while the tail is captured. */
  prepare(): void {
    invoke('insertion_prepare').catch(() => {});
  }

  async insertAtCursor(
    text: string,
    signal: AbortSignal,
    ahead?: InsertionLookAhead,
    onWaiting?: (waiting: boolean) => void,
  ): Promise<{ method: InsertMethod }> {
    if (signal.aborted) throw abortedError();
    // Given up here, the text must not arrive later: the host is told.
    const delivery: KeyDelivery = { ticket: crypto.randomUUID(), onWaiting };
    const forget = () => callOff(delivery.ticket);
    signal.addEventListener('abort', forget, { once: true });
    try {
      return await this.insert(sanitizeInsertionText(text), signal, delivery, ahead);
    } finally {
      signal.removeEventListener('abort', forget);
    }
  }

  private async insert(
    clean: string,
    signal: AbortSignal,
    delivery: KeyDelivery,
    ahead?: InsertionLookAhead,
  ): Promise<{ method: InsertMethod }> {
    if (await (ahead?.secureField ?? isSecureField())) {
      if (signal.aborted) throw abortedError();
      return this.insertViaClipboard(clean, delivery);
    }
    if (signal.aborted) throw abortedError();
    try {
      await insertAtCursor(clean, { delivery });
      return { method: 'keyboard' };
    } catch (error) {
      if (signal.aborted) throw abortedError();
      if (notTyped(error)) throw mapError(error);
      const rest = Array.from(clean).slice(typedBeforeFailure(error, clean)).join('');
      // Everything went out; only the end of the task failed.
      if (rest === '' && clean !== '') return { method: 'keyboard' };
      return this.insertViaClipboard(rest, delivery);
    }
  }

  private async insertViaClipboard(text: string, delivery?: KeyDelivery): Promise<{ method: InsertMethod }> {
    const write = await writeClipboardTracked(text);
    await simulatePaste(delivery);
    const taken = await this.pasteRead(write);
    if (taken === 'served') return { method: 'clipboard' };
    if (taken === 'replaced') {
      // Whatever owns the clipboard now is what the target would paste.
      throw new InsertionFailedError('the clipboard changed before the focused application read the pasted text');
    }
    throw new InsertionFailedError(
      `the focused application did not read the pasted text within ${Math.round(this.readLimitMs / 1000)} s`,
    );
  }

  private async pasteRead(write: number): Promise<ClipboardTaken> {
    try {
      return await waitServed(write, this.readLimitMs);
    } catch (error) {
      throw mapError(error);
    }
  }
}

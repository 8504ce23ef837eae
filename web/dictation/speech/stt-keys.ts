// Short-lived Soniox keys: minted from the user's own key through the Soniox
// REST endpoint ("byok"), or by the backend when the user has none
// ("discovery"). The outcome of the last choice is remembered for the stream
// publisher and the outbox.
import { describeError } from '@/app/errors';
import { buildSettings } from '@/shell/core';
import { checkServiceUrl } from './endpoints';
import { SonioxMintError } from './errors';
import { getSecret } from './secrets-cache';

/** Why a mint failed; the island shows it as what stops the dictation. */
export type SttFailureClass = 'invalid_key' | 'no_credit' | 'provider_down' | 'network';
/**
 * What is recorded beside the source: a mint's failure, or that the key store
 * could not be read (a locked keyring), so the backend minted in its place.
 */
export type SttKeyFailure = SttFailureClass | 'key_store_unreadable';
export type SttSource = 'byok' | 'discovery';

export interface SttKey {
  apiKey: string;
  expiresAt: Date;
}

export interface SonioxTempKey {
  apiKey: string;
  /** As the service sent it. */
  expiresAt: string;
}

export interface MintSonioxTempKeyInput {
  apiKey: string;
  userId: string;
  expiresInSeconds?: number;
}

export interface MintTransport {
  fetch?: typeof fetch;
  /** Defaults to the build's Soniox REST base. */
  baseUrl?: string;
  /** A request that gets no answer by then fails like a dropped connection. */
  timeoutMs?: number;
}

export const TEMP_KEY_PATH = '/v1/auth/temporary-api-key';
export const DEFAULT_TEMP_KEY_LIFETIME_S = 3600;
const MINT_TIMEOUT_MS = 15000;

export async function mintSonioxTempKey(input: MintSonioxTempKeyInput, transport: MintTransport = {}): Promise<SonioxTempKey> {
  const base = checkServiceUrl(transport.baseUrl ?? buildSettings().sonioxRest, 'https:');
  const url = new URL(TEMP_KEY_PATH, base);
  const doFetch = transport.fetch ?? globalThis.fetch.bind(globalThis);
  const response = await doFetch(url.toString(), {
    method: 'POST',
    headers: { Authorization: `Bearer ${input.apiKey}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({
      usage_type: 'transcribe_websocket',
      expires_in_seconds: input.expiresInSeconds || DEFAULT_TEMP_KEY_LIFETIME_S,
      client_reference_id: input.userId,
    }),
    signal: AbortSignal.timeout(transport.timeoutMs ?? MINT_TIMEOUT_MS),
  });
  if (response.status < 200 || response.status > 299) {
    let body = '';
    try {
      body = await response.text();
    } catch {
      body = '';
    }
    throw new SonioxMintError(response.status, body);
  }
  const parsed = (await response.json()) as { api_key?: unknown; expires_at?: unknown } | null;
  if (!parsed || typeof parsed.api_key !== 'string' || !parsed.api_key || typeof parsed.expires_at !== 'string') {
    // The body holds a key when it is half right: never quote it.
    throw new SonioxMintError(response.status, 'response without api_key and expires_at');
  }
  return { apiKey: parsed.api_key, expiresAt: parsed.expires_at };
}

export const KEY_CHECK_REFERENCE = 'key-validation';
export const KEY_CHECK_LIFETIME_S = 60;

/** The API-keys page's check of a Soniox key: a one-minute temporary key. */
export async function checkSonioxKey(
  apiKey: string,
  transport: MintTransport = {},
): Promise<{ ok: true } | { ok: false; failure: SttFailureClass; error: unknown }> {
  try {
    await mintSonioxTempKey({ apiKey, userId: KEY_CHECK_REFERENCE, expiresInSeconds: KEY_CHECK_LIFETIME_S }, transport);
    return { ok: true };
  } catch (error) {
    return { ok: false, failure: classifySonioxFailure(error), error };
  }
}

const NO_CREDIT_WORDS = /credit|quota|insufficient|balance/i;

export function classifySonioxFailure(error: unknown): SttFailureClass {
  if (!(error instanceof SonioxMintError)) return 'network';
  if (error.statusCode === 401 || error.statusCode === 403) return 'invalid_key';
  if (error.statusCode === 402 || NO_CREDIT_WORDS.test(error.body)) return 'no_credit';
  return 'provider_down';
}

// ---- last outcome

let lastSource: SttSource = 'discovery';
let lastFailure: SttKeyFailure | null = null;

export function recordSttMintOutcome(source: SttSource, failure: SttKeyFailure | null): void {
  lastSource = source;
  lastFailure = failure;
}

export function getLastSttSource(): SttSource {
  return lastSource;
}

export function getLastSttFailure(): SttKeyFailure | null {
  return lastFailure;
}

/** Only a failed mint: an unreadable store did not stop the backend's key. */
export function getLastSttMintFailure(): SttFailureClass | null {
  return lastFailure === 'key_store_unreadable' ? null : lastFailure;
}

// ---- choosing the source

/** The backend's `sttCredentials.mintTempKey` query. */
export type BackendKeyMinter = () => Promise<{ apiKey: string; expiresAt: Date | string }>;

interface SttKeysConfig {
  mintBackendKey: BackendKeyMinter;
  transport: MintTransport;
}

// The backend client is loaded on first use, so this module stays usable
// (and testable) without it.
const backendMinter: BackendKeyMinter = async () => {
  const { rpcClient } = await import('@/app/backend');
  return rpcClient.sttCredentials.mintTempKey.query();
};

const config: SttKeysConfig = { mintBackendKey: backendMinter, transport: {} };

/** Tests point these at stand-ins; the app uses the defaults. */
export function configureSttKeys(options: { mintBackendKey?: BackendKeyMinter | null; transport?: MintTransport }): void {
  if (options.mintBackendKey !== undefined) config.mintBackendKey = options.mintBackendKey ?? backendMinter;
  if (options.transport !== undefined) config.transport = options.transport;
}

function toDate(value: Date | string): Date {
  return value instanceof Date ? value : new Date(value);
}

export async function mintSttKey(userId: string): Promise<SttKey> {
  let userKey: string | null = null;
  let storeUnreadable = false;
  try {
    userKey = await getSecret('soniox');
  } catch (error) {
    // A keyring left locked by an automatic login must not stop dictation:
    // a key that cannot be read counts as none, and the backend mints one.
    storeUnreadable = true;
    console.warn('[stt-keys] the key store could not be read, minting through the backend:', describeError(error));
  }

  if (userKey) {
    try {
      const minted = await mintSonioxTempKey({ apiKey: userKey, userId }, config.transport);
      recordSttMintOutcome('byok', null);
      return { apiKey: minted.apiKey, expiresAt: toDate(minted.expiresAt) };
    } catch (error) {
      recordSttMintOutcome('byok', classifySonioxFailure(error));
      throw error;
    }
  }

  recordSttMintOutcome('discovery', storeUnreadable ? 'key_store_unreadable' : null);
  const minted = await (config.mintBackendKey ?? backendMinter)();
  return { apiKey: minted.apiKey, expiresAt: toDate(minted.expiresAt) };
}

/** Test isolation only. */
export function resetSttKeysForTests(): void {
  lastSource = 'discovery';
  lastFailure = null;
  config.mintBackendKey = backendMinter;
  config.transport = {};
}

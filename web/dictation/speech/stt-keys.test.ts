// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServer } from 'node:net';
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { checkServiceUrl } from './endpoints';
import { SonioxMintError } from './errors';
import { resetSecretsCacheForTests, deleteSecret } from './secrets-cache';
import {
  checkSonioxKey,
  classifySonioxFailure,
  configureSttKeys,
  getLastSttFailure,
  getLastSttMintFailure,
  getLastSttSource,
  mintSonioxTempKey,
  mintSttKey,
  resetSttKeysForTests,
} from './stt-keys';
import { usePeer } from '../testing/peers';

interface RecordedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: Record<string, unknown> | null;
}

const rest = usePeer('soniox-rest');

const script = (...scripts: unknown[]) => rest.control('/__control/script', { scripts });
const requests = async () => (await rest.control<{ requests: RecordedRequest[] }>('/__control/requests')).requests;

async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as { port: number };
  await new Promise<void>((done) => server.close(() => done()));
  return port;
}

describe('mintSonioxTempKey', () => {
  it('posts the key request the service expects and returns the key as sent', async () => {
    const before = Date.now();
    const key = await mintSonioxTempKey({ apiKey: 'sk-user', userId: 'user-1' }, { baseUrl: rest.url });
    const [request] = await requests();
    expect(request.method).toBe('POST');
    expect(request.path).toBe('/v1/auth/temporary-api-key');
    expect(request.headers.authorization).toBe('Bearer sk-user');
    expect(request.headers['content-type']).toBe('application/json');
    expect(request.body).toEqual({ usage_type: 'transcribe_websocket', expires_in_seconds: 3600, client_reference_id: 'user-1' });
    expect(key.apiKey).toMatch(/^temp-[0-9a-f]+$/);
    expect(typeof key.expiresAt).toBe('string');
    expect(Date.parse(key.expiresAt) - before).toBeGreaterThan(3590_000);
  });

  it('sends the key check with its own reference and lifetime', async () => {
    await mintSonioxTempKey({ apiKey: 'sk-user', userId: 'key-validation', expiresInSeconds: 60 }, { baseUrl: rest.url });
    const [request] = await requests();
    expect(request.body).toEqual({ usage_type: 'transcribe_websocket', expires_in_seconds: 60, client_reference_id: 'key-validation' });
  });

  it('checks a key with a one-minute key under the validation reference', async () => {
    await rest.control('/__control/keys', { valid: ['sk-good'] });
    expect(await checkSonioxKey('sk-good', { baseUrl: rest.url })).toEqual({ ok: true });
    expect(await checkSonioxKey('sk-bad', { baseUrl: rest.url })).toMatchObject({ ok: false, failure: 'invalid_key' });
    const bodies = (await requests()).map((r) => r.body);
    expect(bodies).toEqual([
      { usage_type: 'transcribe_websocket', expires_in_seconds: 60, client_reference_id: 'key-validation' },
      { usage_type: 'transcribe_websocket', expires_in_seconds: 60, client_reference_id: 'key-validation' },
    ]);
  });

  it.each([
    { status: 401, body: 'Invalid API key', failure: 'invalid_key' },
    { status: 403, body: 'Forbidden', failure: 'invalid_key' },
    { status: 402, body: '', failure: 'no_credit' },
    { status: 400, body: 'Insufficient balance on the account', failure: 'no_credit' },
    { status: 429, body: 'Monthly QUOTA exceeded', failure: 'no_credit' },
    { status: 500, body: 'internal error', failure: 'provider_down' },
    { status: 400, body: 'usage_type is invalid', failure: 'provider_down' },
  ])('answers $status "$body" with a mint error classed $failure', async ({ status, body, failure }) => {
    await script({ kind: 'status', status, body });
    const error = await mintSonioxTempKey({ apiKey: 'sk', userId: 'u' }, { baseUrl: rest.url }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SonioxMintError);
    const mintError = error as SonioxMintError;
    expect(mintError.name).toBe('SonioxMintError');
    expect(mintError.statusCode).toBe(status);
    expect(mintError.body).toBe(body);
    expect(mintError.message).toBe(`Soniox temp key mint failed (${status}): ${body}`);
    expect(classifySonioxFailure(mintError)).toBe(failure);
  });

  it('keeps an empty body when the error answer breaks off', async () => {
    await script({ kind: 'cut', status: 503 });
    const error = (await mintSonioxTempKey({ apiKey: 'sk', userId: 'u' }, { baseUrl: rest.url }).catch((e) => e)) as SonioxMintError;
    expect(error).toBeInstanceOf(SonioxMintError);
    expect(error.body).toBe('');
    expect(error.message).toBe('Soniox temp key mint failed (503): ');
    expect(classifySonioxFailure(error)).toBe('provider_down');
  });

  it('truncates a long echoed body in the message but keeps it whole', async () => {
    const page = 'x'.repeat(5000);
    await script({ kind: 'status', status: 502, body: page });
    const error = (await mintSonioxTempKey({ apiKey: 'sk', userId: 'u' }, { baseUrl: rest.url }).catch((e) => e)) as SonioxMintError;
    expect(error.body).toBe(page);
    expect(error.message.length).toBeLessThan(400);
  });

  it.each([
    ['a success whose body breaks off', () => script({ kind: 'cut', status: 200 }), () => rest.url],
    ['a dropped connection', () => script({ kind: 'reset' }), () => rest.url],
    ['a refused connection', async () => {}, async () => `http://127.0.0.1:${await closedPort()}`],
  ])('passes on the transport error for %s (class network)', async (_what, arrange, base) => {
    await arrange();
    const error = await mintSonioxTempKey({ apiKey: 'sk', userId: 'u' }, { baseUrl: await base() }).catch((e) => e);
    expect(error).not.toBeInstanceOf(SonioxMintError);
    expect(classifySonioxFailure(error)).toBe('network');
  });

  it('gives up on an endpoint that never answers', async () => {
    await script({ kind: 'hang' });
    const error = await mintSonioxTempKey({ apiKey: 'sk', userId: 'u' }, { baseUrl: rest.url, timeoutMs: 200 }).catch((e) => e);
    expect(classifySonioxFailure(error)).toBe('network');
  });
});

describe('checkServiceUrl', () => {
  it.each([
    ['wss://stt-rt.example.com/transcribe-websocket', 'wss:', false, true],
    ['ws://127.0.0.1:4000/transcribe-websocket', 'wss:', true, true],
    ['ws://127.0.0.1:4000/transcribe-websocket', 'wss:', false, false],
    ['ws://stt.example.com/transcribe-websocket', 'wss:', true, false],
    ['https://api.example.com', 'https:', false, true],
    ['http://localhost:9000', 'https:', true, true],
    ['http://api.example.com', 'https:', true, false],
    ['not a url', 'https:', true, false],
  ] as const)('%s for %s (dev %s) → allowed %s', (url, scheme, dev, allowed) => {
    const run = () => checkServiceUrl(url, scheme, dev);
    if (allowed) expect(run().href).toBe(new URL(url).href);
    else expect(run).toThrow();
  });
});

describe('mintSttKey', () => {
  let shell: FakeShell;
  let stored: string | null;
  let backendCalls: number;

  beforeEach(() => {
    resetSecretsCacheForTests();
    resetSttKeysForTests();
    stored = null;
    backendCalls = 0;
    shell = installFakeShell();
    shell.handle('secrets_get', () => stored);
    shell.handle('secrets_delete', () => {
      stored = null;
      return null;
    });
    configureSttKeys({
      transport: { baseUrl: rest.url },
      mintBackendKey: async () => {
        backendCalls += 1;
        return { apiKey: 'backend-temp', expiresAt: new Date('2030-01-01T00:00:00Z') };
      },
    });
  });
  afterEach(() => {
    uninstallFakeShell();
    vi.restoreAllMocks();
  });

  it('mints from the stored key and records byok', async () => {
    stored = 'sk-own';
    const key = await mintSttKey('user-7');
    expect(key.apiKey).toMatch(/^temp-[0-9a-f]+$/);
    expect(key.expiresAt).toBeInstanceOf(Date);
    expect(backendCalls).toBe(0);
    const [request] = await requests();
    expect(request.headers.authorization).toBe('Bearer sk-own');
    expect(request.body?.client_reference_id).toBe('user-7');
    expect([getLastSttSource(), getLastSttFailure()]).toEqual(['byok', null]);
  });

  it.each([
    ['no stored key', null],
    ['an empty stored key', ''],
  ])('uses the backend with %s and records discovery', async (_what, value) => {
    stored = value;
    const key = await mintSttKey('user-7');
    expect(key).toEqual({ apiKey: 'backend-temp', expiresAt: new Date('2030-01-01T00:00:00Z') });
    expect(backendCalls).toBe(1);
    expect(await requests()).toEqual([]);
    expect([getLastSttSource(), getLastSttFailure()]).toEqual(['discovery', null]);
  });

  it('records the failure class and rethrows the same error; a later run without the key goes to the backend', async () => {
    stored = 'sk-broke';
    await script({ kind: 'status', status: 402, body: '' });
    const error = await mintSttKey('u').catch((e) => e);
    expect(error).toBeInstanceOf(SonioxMintError);
    expect((error as SonioxMintError).statusCode).toBe(402);
    expect([getLastSttSource(), getLastSttFailure()]).toEqual(['byok', 'no_credit']);

    await deleteSecret('soniox');
    await mintSttKey('u');
    expect([getLastSttSource(), getLastSttFailure()]).toEqual(['discovery', null]);
  });

  it('mints through the backend when the key store cannot be read, and says why', async () => {
    stored = 'sk-own';
    shell.fail('secrets_get', 'keyring: the keyring holding the secret is locked');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const key = await mintSttKey('u');
    expect(key.apiKey).toBe('backend-temp');
    expect(backendCalls).toBe(1);
    expect(await requests()).toEqual([]);
    expect([getLastSttSource(), getLastSttFailure()]).toEqual(['discovery', 'key_store_unreadable']);
    // The backend's key works: nothing for the island to show as blocked.
    expect(getLastSttMintFailure()).toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0].join(' ')).toContain('could not be read');
    expect(warn.mock.calls[0].join(' ')).toContain('locked');

    // Once the keyring opens, the own key is used and the reason is gone.
    shell.clearFailure('secrets_get');
    await mintSttKey('u');
    expect([getLastSttSource(), getLastSttFailure()]).toEqual(['byok', null]);
    expect(backendCalls).toBe(1);
  });

  it('keeps the unreadable store on record when the backend then fails too', async () => {
    shell.fail('secrets_get', 'keyring: the keyring holding the secret is locked');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failure = new Error('backend down');
    configureSttKeys({ mintBackendKey: async () => Promise.reject(failure) });
    await expect(mintSttKey('u')).rejects.toBe(failure);
    expect([getLastSttSource(), getLastSttFailure(), getLastSttMintFailure()]).toEqual(['discovery', 'key_store_unreadable', null]);
  });

  it('passes a backend failure on unchanged with the discovery record', async () => {
    const failure = new Error('backend down');
    configureSttKeys({ mintBackendKey: async () => Promise.reject(failure) });
    await expect(mintSttKey('u')).rejects.toBe(failure);
    expect([getLastSttSource(), getLastSttFailure()]).toEqual(['discovery', null]);
  });
});

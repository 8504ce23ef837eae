// @vitest-environment node
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';
import Anthropic, {
  AuthenticationError,
  BadRequestError,
  InternalServerError,
  NotFoundError,
  OverloadedError,
  PermissionDeniedError,
  RateLimitError,
} from '@anthropic-ai/sdk';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEFAULT_MODELS, startAnthropicPeer } from './main.mjs';

const run = resolve(__dirname, '../run');

function start() {
  const child = spawn(run, ['anthropic'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = new Promise((done) => createInterface({ input: child.stdout }).once('line', (line) => done(line.trim())));
  return { child, base };
}

it('prints its 127.0.0.1 address first, answers preflights and stops on SIGTERM', async () => {
  const { child, base: pending } = start();
  const base = await pending;
  expect(base).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);

  const preflight = await fetch(`${base}/v1/messages`, {
    method: 'OPTIONS',
    headers: {
      origin: 'http://127.0.0.1:5173',
      'access-control-request-method': 'POST',
      'access-control-request-headers': 'x-api-key,anthropic-version,x-stainless-os',
    },
  });
  expect(preflight.status).toBe(204);
  expect(preflight.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:5173');
  expect(preflight.headers.get('access-control-allow-headers')).toBe('x-api-key,anthropic-version,x-stainless-os');

  // A hanging answer must not keep the stand-in from stopping.
  await fetch(`${base}/__control/script`, { method: 'POST', body: JSON.stringify({ scripts: [{ kind: 'hang' }] }) });
  const request = { model: 'claude-haiku-4-5', max_tokens: 16, messages: [{ role: 'user', content: 'x' }] };
  const hung = fetch(`${base}/v1/messages`, { method: 'POST', headers: { 'x-api-key': 'k' }, body: JSON.stringify(request) }).then((r) => r.body?.getReader().read()).catch(() => 'closed');
  await new Promise((r) => setTimeout(r, 100));
  const exited = new Promise((done) => child.once('exit', (code) => done(code)));
  child.kill('SIGTERM');
  expect(await exited).toBe(0);
  await hung;
});

// The vendor's own library against the stand-in: its errors must come out as
// the classes and types the library makes of the real API's answers.
describe("the vendor's client library", () => {
  let peer;
  beforeAll(async () => {
    peer = await startAnthropicPeer();
  });
  afterAll(() => peer?.close());

  const control = (name, body) =>
    fetch(`${peer.url}/__control/${name}`, { method: 'POST', body: JSON.stringify(body ?? {}) }).then((r) => r.json());
  // As the program sets it up: the key as x-api-key, not as a bearer token.
  const client = () =>
    new Anthropic({
      apiKey: 'sk-ant-contract',
      baseURL: peer.url,
      maxRetries: 0,
      defaultHeaders: { 'x-api-key': 'sk-ant-contract', Authorization: null },
    });
  const ask = (model = 'claude-haiku-4-5') =>
    client().messages.create({ model, max_tokens: 16, messages: [{ role: 'user', content: 'salut' }] });

  it.each([
    [400, BadRequestError, 'invalid_request_error'],
    [401, AuthenticationError, 'authentication_error'],
    [403, PermissionDeniedError, 'permission_error'],
    [404, NotFoundError, 'not_found_error'],
    [429, RateLimitError, 'rate_limit_error'],
    [500, InternalServerError, 'api_error'],
    [529, OverloadedError, 'overloaded_error'],
  ])('a %i answer raises %o with its type and the request id', async (status, ErrorClass, type) => {
    await control('reset');
    await control('script', { scripts: [{ kind: 'status', status }] });
    const error = await ask().catch((e) => e);
    expect(error).toBeInstanceOf(ErrorClass);
    expect(error.status).toBe(status);
    expect(error.type).toBe(type);
    expect(error.requestID).toMatch(/^req_\w+$/);
    expect(error.error).toMatchObject({ type: 'error', error: { type }, request_id: error.requestID });
  });

  it('answers every model the program uses, and 404 not_found_error for any other', async () => {
    await control('reset');
    for (const model of DEFAULT_MODELS) expect((await ask(model)).model).toBe(model);
    const unknown = await ask('claude-none-1').catch((e) => e);
    expect(unknown).toBeInstanceOf(NotFoundError);
    expect(unknown.type).toBe('not_found_error');
    await control('models', { known: ['claude-none-1'] });
    expect((await ask('claude-none-1')).model).toBe('claude-none-1');
    expect(await ask().catch((e) => e)).toBeInstanceOf(NotFoundError);
  });
});

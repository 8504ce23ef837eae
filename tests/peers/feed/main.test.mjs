// @vitest-environment node
// The feed stand-in's releases are what the updater's tests trust: a valid
// one verifies in both signature forms and each fault breaks what it names.
import { createHash, createPublicKey, verify } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFeedPeer } from './main.mjs';

let peer;
beforeAll(async () => {
  peer = await startFeedPeer();
});
afterAll(() => peer?.close());

const control = async (name, body) =>
  (await fetch(`${peer.url}/__control/${name}`, { method: body === undefined ? 'GET' : 'POST', body: body && JSON.stringify(body) })).json();
beforeEach(() => control('reset', {}));

const CONTENT = Buffer.from('#!/bin/sh\necho new\n');

function publicKey() {
  const line = Buffer.from(peer.pubkey, 'base64').toString().split('\n')[1];
  const raw = Buffer.from(line, 'base64');
  // Ed25519 SPKI: a fixed 12-byte prefix and the 32-byte key.
  const spki = Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), raw.subarray(10)]);
  return { keyId: raw.subarray(2, 10), key: createPublicKey({ key: spki, format: 'der', type: 'spki' }) };
}

/** What the updater checks, done here with node's own crypto. */
async function inspect(spec) {
  await control('release', { version: '0.9.0', content: CONTENT.toString('base64'), ...spec });
  const feed = await (await fetch(`${peer.url}/linux/x86_64/0.8.1`)).json();
  const bytes = Buffer.from(await (await fetch(feed.url)).arrayBuffer());
  const [, sigLine, commentLine, globalLine] = Buffer.from(feed.signature, 'base64').toString().split('\n');
  const sig = Buffer.from(sigLine, 'base64');
  const comment = commentLine.replace('trusted comment: ', '');
  const { keyId, key } = publicKey();
  const message = sig.subarray(0, 2).toString() === 'ED' ? createHash('blake2b512').update(bytes).digest() : bytes;
  return {
    form: sig.subarray(0, 2).toString(),
    sameKey: sig.subarray(2, 10).equals(keyId),
    fileOk: verify(null, message, key, sig.subarray(10)),
    commentOk: verify(null, Buffer.concat([sig.subarray(10), Buffer.from(comment)]), key, Buffer.from(globalLine, 'base64')),
    comment,
  };
}

describe('feed stand-in', () => {
  it.each([
    [{ form: 'Ed' }, { form: 'Ed', sameKey: true, fileOk: true, commentOk: true }],
    [{ form: 'ED' }, { form: 'ED', sameKey: true, fileOk: true, commentOk: true }],
    [{ fault: 'tampered' }, { sameKey: true, fileOk: false, commentOk: true }],
    [{ fault: 'wrong-key' }, { sameKey: false }],
    [{ fault: 'tampered-comment' }, { sameKey: true, fileOk: true, commentOk: false }],
    [{ fault: 'other-version' }, { sameKey: true, fileOk: true, commentOk: true }],
  ])('%j', async (spec, want) => {
    expect(await inspect(spec)).toMatchObject(want);
  });

  it('names the file and the version in the trusted comment', async () => {
    expect((await inspect({})).comment).toMatch(/\tfile:sorvel-0\.9\.0-linux-x86_64\tversion:0\.9\.0$/);
    expect((await inspect({ fault: 'other-version' })).comment).toMatch(/version:0\.0\.1$/);
  });

  it('holds checks until the next mode, which answers them', async () => {
    await control('answer', { mode: 'hold' });
    let settled = false;
    const asked = fetch(`${peer.url}/linux/x86_64/0.8.1`).then((r) => ((settled = true), r.status));
    await expect.poll(async () => (await control('requests')).length).toBe(1);
    expect(settled).toBe(false);
    await control('answer', { mode: 'none' });
    expect(await asked).toBe(204);
  });

  it('answers each check `delayMs` later, in the mode set', async () => {
    await control('answer', { mode: 'none', delayMs: 300 });
    const started = Date.now();
    expect((await fetch(`${peer.url}/linux/x86_64/0.8.1`)).status).toBe(204);
    expect(Date.now() - started).toBeGreaterThanOrEqual(300);
  });

  it.each([
    ['none', 204],
    ['error', 500],
  ])('answer %s → %d', async (mode, status) => {
    await control('answer', { mode });
    expect((await fetch(`${peer.url}/linux/x86_64/0.8.1`)).status).toBe(status);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { SecretsStoreError } from './errors';
import {
  deleteSecret,
  getSecret,
  getSonioxKeyGeneration,
  hasSonioxKey,
  resetSecretsCacheForTests,
  setSecret,
} from './secrets-cache';

let shell: FakeShell;
let store: Map<string, string>;

const commandCount = (name: string) => shell.calls.filter((call) => call.cmd === name).length;

beforeEach(() => {
  resetSecretsCacheForTests();
  store = new Map();
  shell = installFakeShell();
  shell.handle('secrets_get', ({ provider }) => store.get(provider as string) ?? null);
  shell.handle('secrets_set', ({ provider, value }) => {
    store.set(provider as string, value as string);
    return null;
  });
  shell.handle('secrets_delete', ({ provider }) => {
    store.delete(provider as string);
    return null;
  });
});
afterEach(() => uninstallFakeShell());

describe('secrets cache', () => {
  it('reads an unset provider once and answers null from memory afterwards', async () => {
    expect(await getSecret('anthropic')).toBeNull();
    expect(await getSecret('anthropic')).toBeNull();
    expect(await getSecret('anthropic')).toBeNull();
    expect(commandCount('secrets_get')).toBe(1);
    expect(shell.calls.find((c) => c.cmd === 'secrets_get')?.args).toEqual({ provider: 'anthropic' });
  });

  it('answers the new value or null after a store or delete, without reading', async () => {
    store.set('soniox', 'old');
    expect(await getSecret('soniox')).toBe('old');
    await setSecret('soniox', 'new');
    expect(await getSecret('soniox')).toBe('new');
    await deleteSecret('soniox');
    expect(await getSecret('soniox')).toBeNull();
    expect(commandCount('secrets_get')).toBe(1);
    expect(store.has('soniox')).toBe(false);
  });

  it.each([
    ['secrets_get', () => getSecret('soniox')],
    ['secrets_set', () => setSecret('soniox', 'sk-secret-value')],
    ['secrets_delete', () => deleteSecret('soniox')],
  ] as const)('turns a failing %s into an invoke_failed error and keeps the map', async (command, run) => {
    store.set('soniox', 'kept');
    expect(await getSecret('soniox')).toBe('kept');
    resetSecretsCacheForTests();
    store.set('soniox', 'kept');
    shell.fail(command, 'keyring: Cannot create an item in a locked collection', 1);
    const error = await run().catch((e) => e);
    expect(error).toBeInstanceOf(SecretsStoreError);
    expect(error.name).toBe('SecretsStoreError');
    expect(error.code).toBe('invoke_failed');
    expect(error.message).toBe(`${command} failed: keyring: Cannot create an item in a locked collection`);
    expect(error.message).not.toContain('sk-secret-value');
    expect(getSonioxKeyGeneration()).toBe(0);
    // Nothing was cached by the failure: the next read asks the host.
    const readsBefore = commandCount('secrets_get');
    expect(await getSecret('soniox')).toBe('kept');
    expect(commandCount('secrets_get')).toBe(readsBefore + 1);
  });

  it.each([
    ['answered', (held: { resolve(v: unknown): void }) => held.resolve('old')],
    ['refused (the keyring was locked then)', (held: { reject(e: unknown): void }) => held.reject('keyring: the keyring is locked')],
  ] as const)('keeps a newer store when an older read is %s after it', async (_name, answer) => {
    store.set('soniox', 'old');
    const gate = shell.gate('secrets_get');
    const read = getSecret('soniox');
    const held = await gate.next();
    await setSecret('soniox', 'new');
    answer(held);
    // The read reports what the store holds now, and the cache keeps it.
    expect(await read).toBe('new');
    expect(await getSecret('soniox')).toBe('new');
    gate.release();
  });

  it('changes the Soniox key generation only when that key is stored or removed', async () => {
    await setSecret('anthropic', 'a');
    await deleteSecret('anthropic');
    expect(getSonioxKeyGeneration()).toBe(0);
    await setSecret('soniox', 's');
    await deleteSecret('soniox');
    expect(getSonioxKeyGeneration()).toBe(2);
  });

  it.each([
    ['a stored key', 'sk', true],
    ['an empty stored text', '', false],
    ['nothing stored', null, false],
  ])('hasSonioxKey with %s is %s', async (_what, value, expected) => {
    if (value !== null) store.set('soniox', value);
    expect(await hasSonioxKey()).toBe(expected);
  });

  it('hasSonioxKey counts a store failure as no key', async () => {
    shell.fail('secrets_get', 'keyring: no bus');
    expect(await hasSonioxKey()).toBe(false);
  });
});

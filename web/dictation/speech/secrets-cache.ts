// The main window's copy of each provider's stored key, over the host's secret
// store. Filled lazily, replaced on every store or delete made here.
import { describeError } from '@/app/errors';
import { invoke, type InvokeCall } from '@/shell/core';
import { SecretsStoreError } from './errors';

export type SecretProvider = 'soniox' | 'anthropic' | (string & {});

const cache = new Map<string, string | null>();
// Stores and deletes per provider, so a read that was answered after a later
// write (replies out of order) cannot put the old value back.
const writes = new Map<string, number>();
// Bumped whenever the stored Soniox key changes, so the speech client stops
// reusing a short-lived key minted from the old one.
let sonioxGeneration = 0;

async function run<T>(...call: InvokeCall): Promise<T> {
  const [command] = call;
  try {
    return await invoke<T>(...call);
  } catch (error) {
    // Only the command name and the host's text: never the arguments.
    throw new SecretsStoreError(`${command} failed: ${describeError(error)}`, { cause: error });
  }
}

export async function getSecret(provider: SecretProvider): Promise<string | null> {
  if (cache.has(provider)) return cache.get(provider) ?? null;
  const writesBefore = writes.get(provider) ?? 0;
  const written = () => (writes.get(provider) ?? 0) !== writesBefore;
  let value: string | null;
  try {
    value = await run<string | null>('secrets_get', { provider });
  } catch (error) {
    // A read that failed while a store or delete went through: that answer is known.
    if (written()) return cache.get(provider) ?? null;
    throw error;
  }
  if (written()) return cache.get(provider) ?? null;
  const stored = typeof value === 'string' ? value : null;
  cache.set(provider, stored);
  return stored;
}

export async function setSecret(provider: SecretProvider, value: string): Promise<void> {
  await run<null>('secrets_set', { provider, value });
  writes.set(provider, (writes.get(provider) ?? 0) + 1);
  cache.set(provider, value);
  if (provider === 'soniox') sonioxGeneration += 1;
}

export async function deleteSecret(provider: SecretProvider): Promise<void> {
  await run<null>('secrets_delete', { provider });
  writes.set(provider, (writes.get(provider) ?? 0) + 1);
  cache.set(provider, null);
  if (provider === 'soniox') sonioxGeneration += 1;
}

/** True when a non-empty Soniox key is stored (the same rule dictation uses). */
export async function hasSonioxKey(): Promise<boolean> {
  try {
    const key = await getSecret('soniox');
    return typeof key === 'string' && key.length > 0;
  } catch {
    return false;
  }
}

/** Changes whenever the stored Soniox key is replaced or removed through this cache. */
export function getSonioxKeyGeneration(): number {
  return sonioxGeneration;
}

/** Test isolation only: the page never clears the cache. */
export function resetSecretsCacheForTests(): void {
  cache.clear();
  writes.clear();
  sonioxGeneration = 0;
}

// The two keys the product runs on: each checked with its provider before it
// is stored, kept only in the system keyring, with a status and the time of
// the last good check in the `apiKeys` preferences for display.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { toast } from 'sonner';
import { describeError } from '@/app/errors';
import { hostErrorOf } from '@/shell/core';
import { loadPreferences, setPreferenceSection, type Preferences } from '@/app/preferences-store';
import { checkSonioxKey, deleteSecret, getSecret, setSecret } from '@/dictation/speech';
import { checkAnthropicKey } from '@/dictation/text-refinement';
import { useCopy } from '@/i18n/i18n';
import { API_KEYS_COPY } from '@/i18n/copy/api-keys';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ apiKeys: API_KEYS_COPY });

export type KeyProvider = 'soniox' | 'anthropic';
export type KeyStatus = 'absent' | 'valid' | 'error';
/** "unverified": the check could not run (no network, 429, 5xx), so it says nothing about the key. */
export type KeyCheck = 'valid' | 'invalid' | 'unverified';

export interface KeyEntryState {
  status: KeyStatus;
  validatedAt: string | null;
  /** Null exactly when no key is stored. */
  masked: string | null;
  busy: boolean;
  /** Until the keyring has answered once. */
  loading: boolean;
  /** The keyring could not be read: what is stored is unknown. */
  unreadable: string | null;
  /**
   * Unreadable because a keyring is locked (the host's `keyring_locked`), the
   * user's to unlock: 'entry' when our entry is seen there, locked; 'keyring'
   * when none is seen, so a save may still go through the keyring's unlock;
   * null otherwise. Every answer of the keyring sets it anew.
   */
  keyringLocked: 'entry' | 'keyring' | null;
  /** Outcome of the last failed save, for the mark under the field. */
  mark: 'invalid' | 'unverified' | null;
}

export interface KeyEntry extends KeyEntryState {
  provider: KeyProvider;
  /** True when the trimmed text passed its check and is stored. */
  save: (text: string) => Promise<boolean>;
  /** True when the stored key passed its check. */
  test: () => Promise<boolean>;
  /** True when the key is gone from the keyring. */
  remove: () => Promise<boolean>;
  clearMark: () => void;
  reload: () => Promise<void>;
}

export interface UseApiKeys {
  soniox: KeyEntry;
  anthropic: KeyEntry;
}

export const INITIAL_STATE: Readonly<KeyEntryState> = Object.freeze({
  status: 'absent',
  validatedAt: null,
  masked: null,
  busy: false,
  loading: false,
  unreadable: null,
  keyringLocked: null,
  mark: null,
});

export const VALIDATION_KEY_TTL_SECONDS = 60;

/** For API keys only: a 5-7 character secret would show almost whole. */
export function maskKey(key: string): string {
  if (key.length <= 4) return '…';
  return `${key.slice(0, 3)}…${key.slice(-4)}`;
}

export const VALIDATORS: Readonly<Record<KeyProvider, (key: string) => Promise<KeyCheck>>> = {
  soniox: async (key) => {
    const answer = await checkSonioxKey(key);
    if (answer.ok) return 'valid';
    return answer.failure === 'invalid_key' || answer.failure === 'no_credit' ? 'invalid' : 'unverified';
  },
  anthropic: (key) => checkAnthropicKey(key),
};

type Recorded = Preferences['apiKeys'];

function recordFields(provider: KeyProvider, status: KeyStatus, validatedAt: string | null): Partial<Recorded> {
  return provider === 'soniox'
    ? { sonioxStatus: status, sonioxValidatedAt: validatedAt }
    : { anthropicStatus: status, anthropicValidatedAt: validatedAt };
}

// The keyring is the truth for "stored"; the record only feeds the display,
// so a failed write is logged and the card keeps showing the keyring's state.
async function record(provider: KeyProvider, status: KeyStatus, validatedAt: string | null): Promise<void> {
  try {
    await setPreferenceSection('apiKeys', recordFields(provider, status, validatedAt));
  } catch (error) {
    console.warn(`[api-keys] recording the ${provider} status failed:`, describeError(error));
  }
}

/** Which lock made the keyring unreadable, from the host's code and its data. */
function lockOf(reason: unknown): Pick<KeyEntryState, 'keyringLocked'> {
  const host = hostErrorOf(reason);
  if (host?.code !== 'keyring_locked') return { keyringLocked: null };
  return { keyringLocked: (host.data as { entry?: unknown } | null)?.entry === true ? 'entry' : 'keyring' };
}

/** What the keyring holds and what was recorded, as one entry state. */
export async function loadKeyState(provider: KeyProvider): Promise<KeyEntryState> {
  const [secret, prefs] = await Promise.allSettled([getSecret(provider), loadPreferences()]);
  if (secret.status === 'rejected') {
    return { ...INITIAL_STATE, unreadable: describeError(secret.reason), ...lockOf(secret.reason) };
  }
  const key = secret.value;
  if (!key) return { ...INITIAL_STATE };
  const recorded = prefs.status === 'fulfilled' ? prefs.value.apiKeys : null;
  const status = provider === 'soniox' ? recorded?.sonioxStatus : recorded?.anthropicStatus;
  const validatedAt = provider === 'soniox' ? recorded?.sonioxValidatedAt : recorded?.anthropicValidatedAt;
  return {
    ...INITIAL_STATE,
    // A key stored without a status of its own counts as valid.
    status: status === 'error' ? 'error' : 'valid',
    validatedAt: typeof validatedAt === 'string' ? validatedAt : null,
    masked: maskKey(key),
  };
}

function useApiKeyEntry(provider: KeyProvider): KeyEntry {
  const copy = useCopy();
  const texts = copy.apiKeys.toasts;
  const [state, setState] = useState<KeyEntryState>({ ...INITIAL_STATE, loading: true });
  const mounted = useRef(true);
  const busy = useRef(false);
  // Bumped by every save, test and removal: a keyring read begun before one
  // answers for a keyring that has changed since, and is not shown.
  const changes = useRef(0);

  const patch = useCallback((next: Partial<KeyEntryState>) => {
    if (mounted.current) setState((previous) => ({ ...previous, ...next }));
  }, []);

  const reload = useCallback(async () => {
    patch({ loading: true });
    const before = changes.current;
    const loaded = await loadKeyState(provider);
    patch(changes.current === before ? { ...loaded, loading: false } : { loading: false });
  }, [provider, patch]);

  useEffect(() => {
    mounted.current = true;
    void reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  const save = useCallback(
    async (text: string) => {
      const key = text.trim();
      if (!key || busy.current) return false;
      busy.current = true;
      patch({ mark: null, busy: true });
      try {
        const check = await VALIDATORS[provider](key);
        if (check !== 'valid') {
          patch({ mark: check });
          return false;
        }
        try {
          await setSecret(provider, key);
        } catch (error) {
          toast.error(texts.storeFailed, { description: describeError(error) });
          return false;
        }
        changes.current += 1;
        const now = new Date().toISOString();
        patch({ status: 'valid', validatedAt: now, masked: maskKey(key), unreadable: null, keyringLocked: null, loading: false });
        await record(provider, 'valid', now);
        toast.success(texts.saved);
        return true;
      } finally {
        busy.current = false;
        patch({ busy: false });
      }
    },
    [provider, patch, texts],
  );

  const test = useCallback(async () => {
    if (busy.current) return false;
    let key: string | null;
    try {
      key = await getSecret(provider);
    } catch (error) {
      toast.error(texts.storeFailed, { description: describeError(error) });
      return false;
    }
    if (!key) {
      toast.error(texts.testFailed);
      return false;
    }
    busy.current = true;
    patch({ busy: true });
    try {
      const check = await VALIDATORS[provider](key);
      if (check === 'unverified') {
        // Says nothing about the key: the status stays as it was.
        toast.error(texts.testUnverified);
        return false;
      }
      const now = check === 'valid' ? new Date().toISOString() : null;
      const status: KeyStatus = check === 'valid' ? 'valid' : 'error';
      changes.current += 1;
      patch({ status, validatedAt: now });
      await record(provider, status, now);
      if (check === 'valid') toast.success(texts.testOk);
      else toast.error(texts.testFailed);
      return check === 'valid';
    } finally {
      busy.current = false;
      patch({ busy: false });
    }
  }, [provider, patch, texts]);

  const remove = useCallback(async () => {
    try {
      await deleteSecret(provider);
    } catch (error) {
      toast.error(texts.storeFailed, { description: describeError(error) });
      return false;
    }
    changes.current += 1;
    patch({ ...INITIAL_STATE, loading: false });
    await record(provider, 'absent', null);
    toast.info(texts.removed);
    return true;
  }, [provider, patch, texts]);

  const clearMark = useCallback(() => patch({ mark: null }), [patch]);

  return useMemo(
    () => ({ ...state, provider, save, test, remove, clearMark, reload }),
    [state, provider, save, test, remove, clearMark, reload],
  );
}

/** Each call holds its own entries; one page (or one onboarding step) calls it once. */
export function useApiKeys(): UseApiKeys {
  const soniox = useApiKeyEntry('soniox');
  const anthropic = useApiKeyEntry('anthropic');
  return useMemo(() => ({ soniox, anthropic }), [soniox, anthropic]);
}

// Whether a dictation is polished: a profile asks for it, and a key for the
// language model is stored.
import { toast } from 'sonner';
import { describeError } from '@/app/errors';
import { getCurrentCopy } from '@/i18n';
import { getSecret } from './speech/secrets-cache';
import { loadClaudeLibrary } from './text-refinement';
import type { DictationProfile } from './ports';

export interface PolishAvailabilityOptions {
  readAnthropicKey(): Promise<string | null>;
  /** Told the first time a profile asks for polishing without a key. */
  onFirstDisabled(): void;
  /** Told when this dictation will be polished, while the user still speaks. */
  onPolishAhead?(): void;
}

/**
 * Turns polishing off for a profile that asks for it while no Anthropic key
 * is stored (an unreadable store counts as none). The user is told once per
 * page life, not at every dictation.
 */
export function createPolishAvailability(options: PolishAvailabilityOptions): (profile: DictationProfile) => Promise<DictationProfile> {
  let told = false;
  return async (profile) => {
    if (!profile.cleanupEnabled) return profile;
    let key: string | null = null;
    try {
      key = await options.readAnthropicKey();
    } catch (error) {
      console.warn('[dictation] reading the Anthropic key failed:', describeError(error));
    }
    if (key) {
      options.onPolishAhead?.();
      return profile;
    }
    if (!told) {
      told = true;
      try {
        options.onFirstDisabled();
      } catch (error) {
        console.error('[dictation] could not show the polish toast:', error);
      }
    }
    return { ...profile, cleanupEnabled: false };
  };
}

export const resolvePolishAvailability = createPolishAvailability({
  readAnthropicKey: () => getSecret('anthropic'),
  onFirstDisabled: () => toast.warning(getCurrentCopy().toasts.dictation.polishDisabled),
  // The polishing library loads while the user speaks, not after the release.
  onPolishAhead: () => void loadClaudeLibrary().catch(() => {}),
});

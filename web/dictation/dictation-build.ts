// One user's dictation actor over the real adapters, with its live server lists.
import type { QueryClient } from '@tanstack/react-query';
import { queryClient as windowQueryClient } from '@/app/backend';
import { getCachedPreferences } from '@/app/preferences-store';
import { NativeAudioCaptureAdapter } from '@/audio/audio-capture';
import { createDictationActor } from './dictation-actor';
import { waitFor } from './dictation-helpers';
import { PlatformFocusedAppAdapter } from './focused-app';
import { ApiProfileResolverAdapter } from './profile-matching';
import { SonioxClient } from './speech/soniox-client';
import { mintSttKey } from './speech/stt-keys';
import { SonioxTranscriptionAdapter } from './speech/transcription-adapter';
import { FallbackTextInsertionAdapter } from './text-insertion';
import { AnthropicTextRefinementAdapter } from './text-refinement';
import { type DictationActor, type DictationProfile } from './ports';
import { resolvePolishAvailability } from './polish-availability';
import {
  defaultLanguagesFrom,
  setupServerListCaches,
  snippetsForProfile,
  windowServerLists,
  type ServerLists,
} from './dictation-server-lists';

/** What `buildDictationRuntime` makes: the actor and what the runtime reads of its profile and caches. */
export interface DictationRuntimeRecord {
  actor: DictationActor;
  getProfileName(): string | null;
  clearProfileName(): void;
  /** Releases the cache observers. */
  dispose(): void;
}

export interface BuildDictationRuntimeOptions {
  queryClient?: QueryClient;
  lists?: ServerLists;
  polish?: (profile: DictationProfile) => Promise<DictationProfile>;
}

/** The actor for one user over the real adapters, and its live server lists. */
export async function buildDictationRuntime(userId: string, options: BuildDictationRuntimeOptions = {}): Promise<DictationRuntimeRecord> {
  const soniox = new SonioxClient({ mint: () => mintSttKey(userId) });
  soniox.warmUp();
  const audio = new NativeAudioCaptureAdapter();
  const transcription = new SonioxTranscriptionAdapter(soniox);
  const refinement = new AnthropicTextRefinementAdapter();
  const insertion = new FallbackTextInsertionAdapter();
  const focusedApp = new PlatformFocusedAppAdapter();

  const caches = await setupServerListCaches(options.queryClient ?? windowQueryClient, options.lists ?? windowServerLists());
  const polish = options.polish ?? resolvePolishAvailability;
  let profileName: string | null = null;
  const resolver = new ApiProfileResolverAdapter(caches.profiles, (name) => {
    profileName = name;
  });

  const actor = createDictationActor({
    userId,
    audio,
    transcription,
    refinement,
    insertion,
    platform: {
      getFocusedApp: (signal) => focusedApp.getFocusedApp(signal),
      resolveProfile: async (targetApp, signal) => polish(await resolver.resolveProfile(targetApp, signal)),
      loadDictionary: () => caches.dictionary(),
      loadSnippets: (profileId) => snippetsForProfile(caches.snippets(), profileId),
      loadDefaultLanguages: () => defaultLanguagesFrom(getCachedPreferences()),
      wait: waitFor,
    },
  });

  return {
    actor,
    getProfileName: () => profileName,
    clearProfileName: () => {
      profileName = null;
    },
    dispose: () => caches.dispose(),
  };
}

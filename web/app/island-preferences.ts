// The island's view of the preferences: read once, then kept current by the
// main window's "preferences:changed" broadcasts.
import { onPreferencesStream } from '@/app/broadcast-channels';
import { DEFAULT_PREFERENCES, loadPreferences, mergeSection, PREFERENCE_SECTIONS, type PreferenceSection, type Preferences } from '@/app/preferences-store';

function isSection(value: unknown): value is PreferenceSection {
  return typeof value === 'string' && (PREFERENCE_SECTIONS as string[]).includes(value);
}

/**
 * Calls `onChange` with the whole preferences after the first read and after
 * every broadcast. A broadcast that arrives while the read is still running
 * wins over the read for its section, since it is newer.
 */
export function followPreferences(onChange: (preferences: Preferences) => void): () => void {
  let current: Preferences = DEFAULT_PREFERENCES;
  let stopped = false;
  let off: (() => void) | null = null;
  const changedDuringLoad = new Set<PreferenceSection>();
  let loading = true;

  onPreferencesStream((message) => {
    if (stopped || !isSection(message?.section)) return;
    if (loading) changedDuringLoad.add(message.section);
    current = { ...current, [message.section]: mergeSection(message.section, message.values) };
    onChange(current);
  }).then(
    (unlisten) => {
      if (stopped) unlisten();
      else off = unlisten;
    },
    (error: unknown) => console.error('[island] preferences stream failed:', error),
  );

  loadPreferences()
    .catch((error: unknown) => {
      console.error('[island] preferences load failed', error);
      return DEFAULT_PREFERENCES;
    })
    .then((loaded) => {
      loading = false;
      if (stopped) return;
      const next = { ...loaded } as Record<PreferenceSection, unknown>;
      for (const section of changedDuringLoad) next[section] = current[section];
      changedDuringLoad.clear();
      current = next as unknown as Preferences;
      onChange(current);
    });

  return () => {
    stopped = true;
    off?.();
  };
}

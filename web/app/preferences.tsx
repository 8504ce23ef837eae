// Page-side access to the preferences (through the query cache) and the
// effects every write has in the main window.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect } from 'react';
import { publishPreferencesStream } from '@/app/broadcast-channels';
import {
  DEFAULT_PREFERENCES,
  loadPreferences,
  setPreferenceSection,
  subscribePreferences,
  type PreferenceSection,
  type Preferences,
} from '@/app/preferences-store';
import { setDockIconVisible } from '@/app/window-helpers';

export const PREFERENCES_QUERY_KEY = ['preferences'] as const;

interface UpdateVars {
  section: PreferenceSection;
  values: Record<string, unknown>;
}

export interface UsePreferences {
  preferences: Preferences;
  /** Until the first answer (or failure) of the store: the values shown are the defaults, not the user's. */
  isLoading: boolean;
  error: Error | null;
  /** Starts a write; does not wait and reports no failure. */
  update: <S extends PreferenceSection>(section: S, values: Partial<Preferences[S]>) => void;
  isUpdating: boolean;
}

export function usePreferences(): UsePreferences {
  const client = useQueryClient();
  // The host's store answers whether or not the network is up.
  const query = useQuery({ queryKey: PREFERENCES_QUERY_KEY, queryFn: loadPreferences, networkMode: 'always' });
  const mutation = useMutation({
    mutationFn: ({ section, values }: UpdateVars) => setPreferenceSection(section, values as Partial<Preferences[PreferenceSection]>),
    onSuccess: (next, { section }) => {
      client.setQueryData<Preferences>(PREFERENCES_QUERY_KEY, (previous) => ({ ...(previous ?? DEFAULT_PREFERENCES), [section]: next }));
    },
    onError: (error) => console.error('[preferences] update failed:', error),
  });
  const { mutate } = mutation;
  const update = useCallback(
    <S extends PreferenceSection>(section: S, values: Partial<Preferences[S]>) => mutate({ section, values: values as Record<string, unknown> }),
    [mutate],
  );
  return {
    preferences: query.data ?? DEFAULT_PREFERENCES,
    // Pending, not loading: an entry emptied and not yet asked again holds no values either.
    isLoading: query.isPending,
    error: query.error,
    update,
    isUpdating: mutation.isPending,
  };
}

/** Every write is broadcast to the other window; a behavior write also sets the dock icon. */
export function bindLivePreferenceEffects(): () => void {
  return subscribePreferences((section, values) => {
    publishPreferencesStream({ section, values: values as Record<string, unknown> });
    if (section === 'behavior') {
      const { hideDockIcon } = values as Preferences['behavior'];
      void setDockIconVisible(!hideDockIcon).catch(() => {});
    }
  });
}

export function PreferencesBoot(): null {
  useEffect(() => bindLivePreferenceEffects(), []);
  return null;
}

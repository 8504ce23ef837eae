// State behind the General page's rows: one write state per row, the debounced
// duck slider, launch at login and the version.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { PREFERENCES_QUERY_KEY } from '@/app/preferences';
import { DEFAULT_PREFERENCES, setPreferenceSection, type PreferenceSection, type Preferences } from '@/app/preferences-store';
import { useUpdater, type UpdaterStateKind } from '@/app/updater/use-updater';
import { invoke } from '@/shell/core';
import appConfig from '../../../config/app.json';

export const SLIDER_MIN = 0;
export const SLIDER_MAX = 90;
export const SLIDER_STEP = 5;
export const SLIDER_DEBOUNCE_MS = 150;

/**
 * The stored percentage as the slider can show it: clamped to its range and
 * rounded to its step, so the slider never shows a value ducking does not use.
 */
export function readDuckPercent(stored: unknown): number {
  const value = typeof stored === 'number' && Number.isFinite(stored) ? stored : DEFAULT_PREFERENCES.audio.duckPercent;
  const stepped = Math.round(value / SLIDER_STEP) * SLIDER_STEP;
  return Math.min(SLIDER_MAX, Math.max(SLIDER_MIN, stepped));
}

interface WriteVars {
  section: PreferenceSection;
  values: Record<string, unknown>;
}

/**
 * One row's writes (rows that share a section's keys share one). The cache
 * takes the section the store returns, so controls flip only once stored.
 */
export function usePreferenceWrite() {
  const client = useQueryClient();
  const mutation = useMutation({
    mutationFn: ({ section, values }: WriteVars) => setPreferenceSection(section, values as Partial<Preferences[PreferenceSection]>),
    onSuccess: (next, { section }) => {
      client.setQueryData<Preferences>(PREFERENCES_QUERY_KEY, (previous) => ({ ...(previous ?? DEFAULT_PREFERENCES), [section]: next }));
    },
    onError: (error) => console.error('[general] preference write failed:', error),
  });
  const { mutateAsync } = mutation;
  const write = useCallback(
    <S extends PreferenceSection>(section: S, values: Partial<Preferences[S]>) =>
      mutateAsync({ section, values: values as Record<string, unknown> }),
    [mutateAsync],
  );
  return { write, pending: mutation.isPending };
}

/**
 * A list setting written as it is changed. Changes made while a write runs
 * are merged into the next write instead of being replaced by the answer of
 * the one before. While writes run the list shows what the user asked for;
 * once they settle, what was stored (a failed write drops what it carried).
 */
export function useMergedListWrite(stored: readonly string[], write: (next: string[]) => Promise<unknown>) {
  const [asked, setAsked] = useState<string[] | null>(null);
  const queue = useRef<{ running: boolean; next: string[] | null }>({ running: false, next: null });
  const writeRef = useRef(write);
  writeRef.current = write;
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const change = useCallback((next: string[]) => {
    setAsked(next);
    queue.current.next = next;
    if (queue.current.running) return;
    queue.current.running = true;
    void (async () => {
      try {
        while (queue.current.next !== null) {
          const value = queue.current.next;
          queue.current.next = null;
          await writeRef.current(value);
        }
      } catch {
        queue.current.next = null;
      } finally {
        queue.current.running = false;
        if (alive.current) setAsked(null);
      }
    })();
  }, []);

  return { value: asked ?? stored, change, pending: asked !== null };
}

/**
 * The slider's own value: follows the stored one, writes when the pointer
 * rests for SLIDER_DEBOUNCE_MS and at once on release (or a key press).
 */
export function useDebouncedPercent(stored: number, write: (value: number) => void) {
  const [value, setValue] = useState(stored);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const writeRef = useRef(write);
  writeRef.current = write;

  useEffect(() => setValue(stored), [stored]);

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(() => cancel, []);

  const move = useCallback((next: number) => {
    setValue(next);
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      writeRef.current(next);
    }, SLIDER_DEBOUNCE_MS);
  }, []);

  const commit = useCallback((next: number) => {
    cancel();
    setValue(next);
    writeRef.current(next);
  }, []);

  return { value, move, commit };
}

export const AUTOSTART_QUERY_KEY = ['autostart'] as const;

/** Launch at login: what the host answers, re-read after each change; failures keep the last answer. */
export function useAutostart() {
  const client = useQueryClient();
  const query = useQuery({
    queryKey: AUTOSTART_QUERY_KEY,
    queryFn: () => invoke<boolean>('launch_is_enabled'),
    retry: false,
    staleTime: Infinity,
  });
  const toggle = useMutation({
    mutationFn: async (enabled: boolean) => {
      await invoke('launch_set', { enabled });
      return invoke<boolean>('launch_is_enabled');
    },
    onSuccess: (answer) => client.setQueryData(AUTOSTART_QUERY_KEY, answer === true),
    onError: (error) => console.warn('[general] launch at login:', error),
  });
  const { mutateAsync } = toggle;
  const set = useCallback((enabled: boolean) => mutateAsync(enabled).then(() => undefined, () => undefined), [mutateAsync]);
  return { enabled: query.data === true, busy: query.isLoading || toggle.isPending, set };
}

export const APP_VERSION_QUERY_KEY = ['app-version'] as const;

/** The host's answer, else the version this bundle was built for. */
export function useAppVersion(): string | null {
  const query = useQuery({
    queryKey: APP_VERSION_QUERY_KEY,
    queryFn: async () => {
      try {
        const answer = await invoke<string>('app|version');
        if (typeof answer === 'string' && answer) return answer;
      } catch {
        // Not answered by this shell yet: the build's own number is the same one.
      }
      return appConfig.version;
    },
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
  });
  return query.data ?? null;
}

export type UpdateKind = UpdaterStateKind;

export function updateStatusHint(
  kind: UpdateKind,
  texts: {
    statusChecking: string;
    statusUpToDate: string;
    statusAvailable: string;
    statusDownloading: string;
    statusError: string;
    statusDefault: string;
    statusNotConfigured: string;
  },
  configured = true,
): string {
  if (!configured) return texts.statusNotConfigured;
  switch (kind) {
    case 'checking':
      return texts.statusChecking;
    case 'up_to_date':
      return texts.statusUpToDate;
    case 'available':
      return texts.statusAvailable;
    case 'downloading':
      return texts.statusDownloading;
    case 'error':
      return texts.statusError;
    default:
      return texts.statusDefault;
  }
}

/** The updater's state, as the version row's hint reads it, and whether this build can update at all. */
export function useUpdateKind(): { kind: UpdateKind; configured: boolean } {
  const { state, configured } = useUpdater();
  return { kind: state.kind, configured };
}

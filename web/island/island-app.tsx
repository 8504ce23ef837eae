// The island page's root: one runtime for the page's life, the wiring that
// feeds it, the streams from the main window, and the pill.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useI18n } from '@/i18n';
import { writeText } from '@/shell/clipboard';
import type { HistoryItem, IslandState, IslandView } from './island-model';
import { isIslandInteractiveView, isIslandUpdateBadgeVisible, toIslandView } from './island-model';
import { createIslandRuntime, type IslandActions, type IslandRuntime } from './island-runtime';
import { IslandShell } from './island-shell';
import { smokeHistory, smokeScene, useIslandSmoke } from './island-smoke';
import { useIslandDictationStream, useIslandUpdaterStream } from './island-streams';
import { createLevelFeed, type LevelFeed } from './island-waveform';
import { hideIslandWindow, IDLE_MIC_LEVEL, showIslandWindow, useIslandInteraction, useIslandShape, type MicLevel } from './island-window';
import { defaultWiringDeps, startIslandWiring } from './island-wiring';
import { ISLAND_COPY } from '@/i18n/copy/island';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ island: ISLAND_COPY });

function loadRecentHistory(): Promise<readonly HistoryItem[]> {
  if (smokeScene() !== null) return Promise.resolve(smokeHistory(Date.now()));
  return import('./island-history').then((m) => m.loadRecentIslandHistory());
}

/** A runtime bound to this page's window, clipboard and backend. */
export function createIslandPageRuntime(): IslandRuntime {
  return createIslandRuntime({
    showWindow: showIslandWindow,
    hideWindow: hideIslandWindow,
    now: () => Date.now(),
    schedule: (callback, delayMs) => setTimeout(callback, delayMs),
    cancelSchedule: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    requestFrame: (callback) => requestAnimationFrame(() => callback()),
    cancelFrame: (handle) => cancelAnimationFrame(handle as number),
    copyText: writeText,
    loadRecentHistory,
    reportError: (action, error) => console.error(`[island] ${action} failed`, error),
  });
}

export const islandRuntime: IslandRuntime = createIslandPageRuntime();

export const islandActions: IslandActions = islandRuntime.actions;

/** The latest microphone reading, where the waveforms read it. */
export const islandLevel = createLevelFeed(IDLE_MIC_LEVEL);

export interface UseIsland {
  state: IslandState;
  view: IslandView;
  actions: IslandActions;
}

export function useIsland(runtime: IslandRuntime = islandRuntime): UseIsland {
  const state = useSyncExternalStore(runtime.subscribe, runtime.getSnapshot, runtime.getSnapshot);
  const view = useMemo(() => toIslandView(state), [state]);
  return { state, view, actions: runtime.actions };
}

/** Starts the island's wiring for as long as the page is mounted. */
export function useIslandWiring(actions: IslandActions, level: LevelFeed & { set(level: MicLevel): void }): LevelFeed {
  useEffect(() => {
    let stop: (() => void) | null = null;
    let unmounted = false;
    const deps = defaultWiringDeps(actions);
    // A smoke scene drives the island alone: the stored preference must not undo it.
    if (smokeScene() !== null) deps.followPreferences = () => () => {};
    startIslandWiring((reading) => level.set(reading), deps).then(
      (off) => {
        if (unmounted) off();
        else stop = off;
      },
      (error: unknown) => console.error('[island] wiring failed', error),
    );
    return () => {
      unmounted = true;
      stop?.();
    };
  }, [actions, level]);
  return level;
}

export interface IslandAppProps {
  runtime?: IslandRuntime;
  level?: LevelFeed & { set(level: MicLevel): void };
}

export function IslandApp({ runtime = islandRuntime, level = islandLevel }: IslandAppProps) {
  const { lang, t } = useI18n();
  const { state, view, actions } = useIsland(runtime);
  useIslandWiring(actions, level);
  const recover = useIslandDictationStream(actions);
  const restart = useIslandUpdaterStream(actions);

  const badgeShown = isIslandUpdateBadgeVisible(state);
  const interactive = isIslandInteractiveView(view);
  const [pill, setPill] = useState<HTMLElement | null>(null);
  const [badge, setBadge] = useState<HTMLButtonElement | null>(null);
  useIslandInteraction(interactive ? pill : badge, interactive || badgeShown, pill);
  useIslandShape(pill);
  useIslandSmoke(actions, level);

  return (
    <IslandShell
      view={view}
      copy={t.island}
      lang={lang}
      level={level}
      pillRef={setPill}
      badgeRef={setBadge}
      badgeShown={badgeShown}
      onRecover={() => void recover()}
      onPointerEnter={actions.openHistory}
      onPointerLeave={actions.closeHistory}
      onCopyHistory={actions.copyHistory}
      onMoveHistory={actions.moveHistory}
      onRestart={restart}
    />
  );
}

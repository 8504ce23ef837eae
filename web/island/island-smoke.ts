// A developer mode that plays the island's scenes without a main window:
// island.html?sorvel-smoke=island&island-state=<scene>. Only in development
// builds, or in a plain browser tab where there is no host to reach.
import { useEffect } from 'react';
import { isDesktopShell, shellMeta } from '@/shell/core';
import type { HistoryItem } from './island-model';
import type { IslandActions } from './island-runtime';
import type { MicLevel } from './island-window';

export const SMOKE_RECOVERY_TEXT = 'Bonjour, voici le texte complet à récupérer.';
export const SMOKE_CYCLE_MS = 10_500;

export function smokeScene(search: string = typeof location === 'undefined' ? '' : location.search): string | null {
  const params = new URLSearchParams(search);
  if (params.get('sorvel-smoke') !== 'island') return null;
  try {
    if (isDesktopShell() && !shellMeta().devBuild) return null;
  } catch {
    return null;
  }
  return params.get('island-state') ?? 'recording';
}

/** What the history strip lists in smoke mode. */
export function smokeHistory(nowMs: number): HistoryItem[] {
  return [
    { id: 'smoke-1', text: 'Ship the release notes before the stand-up, and ping Léa about the icons.', startedAtMs: nowMs - 4 * 60_000 },
    { id: 'smoke-2', text: 'Thanks, that works for me.', startedAtMs: nowMs - 52 * 60_000 },
    { id: 'smoke-3', text: 'Rendez-vous jeudi à 14 h.', startedAtMs: nowMs - 3 * 3600_000 },
  ];
}

export interface SmokeTarget {
  set(level: MicLevel): void;
}

/** Plays a scene; returns the function that stops every timer it started. */
export function playSmokeScene(scene: string, actions: IslandActions, level: SmokeTarget, now: () => number = Date.now): () => void {
  const timers: Array<ReturnType<typeof setTimeout>> = [];
  const intervals: Array<ReturnType<typeof setInterval>> = [];
  const later = (ms: number, fn: () => void) => timers.push(setTimeout(fn, ms));
  const every = (ms: number, fn: () => void) => {
    fn();
    intervals.push(setInterval(fn, ms));
  };
  const animate = () => {
    const start = now();
    intervals.push(
      setInterval(() => {
        const wave = (Math.sin((now() - start) / 300) + 1) / 2;
        level.set({ rms: 0.02 + wave * 0.14, peak: 0.05 + wave * 0.3 });
      }, 33),
    );
  };

  switch (scene) {
    case 'ambient':
      actions.setAlwaysVisible(true);
      break;
    case 'processing':
      actions.setDictationState('refining', 'Slack');
      break;
    case 'success':
      every(1500, () => actions.setDictationInserted(42, now()));
      break;
    case 'update-ready':
      actions.setUpdateReady(true);
      actions.setDictationState('recording', 'Slack');
      animate();
      break;
    case 'recovery':
      actions.setDictationInsertFailed(SMOKE_RECOVERY_TEXT, 8, now());
      break;
    case 'copied':
      every(1500, () => {
        actions.setDictationInsertFailed(SMOKE_RECOVERY_TEXT, 8, now());
        void actions.recoverText();
      });
      break;
    case 'stt-blocked':
      every(4000, () => actions.setDictationSttBlocked('no_credit'));
      break;
    case 'history':
      actions.setAlwaysVisible(true);
      later(50, () => actions.openHistory());
      break;
    case 'cycle':
      animate();
      every(SMOKE_CYCLE_MS, () => {
        actions.setAlwaysVisible(false);
        actions.setDictationState('recording', 'Slack');
        later(3200, () => actions.setDictationState('refining', 'Slack'));
        later(6000, () => {
          actions.setDictationState('completed', 'Slack');
          actions.setDictationInserted(42, now());
        });
        later(7500, () => actions.setAlwaysVisible(true));
      });
      break;
    default:
      actions.setDictationState('recording', 'Slack');
      animate();
  }

  return () => {
    timers.forEach(clearTimeout);
    intervals.forEach(clearInterval);
  };
}

export function useIslandSmoke(actions: IslandActions, level: SmokeTarget): void {
  useEffect(() => {
    const scene = smokeScene();
    return scene === null ? undefined : playSmokeScene(scene, actions, level);
  }, [actions, level]);
}

// The walk-through's steps: the names the backend stores, the routes that
// show them, and the progress pips.

export type ServerStep = 'microphone' | 'screen_recording' | 'accessibility' | 'hotkey' | 'notifications' | 'soniox_key' | 'completed';

export const WINDOWS_PROGRESS_STEPS = ['microphone', 'hotkey', 'notifications', 'soniox-key'] as const;
export const MAC_PROGRESS_STEPS = ['microphone', 'screen-recording', 'accessibility', 'hotkey', 'notifications', 'soniox-key'] as const;

/** A level above this from the test stream means the user was heard. */
export const SPEAK_DETECTION_THRESHOLD = 0.08;
/** The hotkey step's pause between "Nailed it." and the next step. */
export const ADVANCE_DELAY_MS = 800;
export const COUNTDOWN_START = 2;
export const COUNTDOWN_TICK_MS = 900;

export const FIRST_STEP_PATH = '/onboarding/microphone';

export function listOnboardingProgressSteps(isMac: boolean): readonly string[] {
  return isMac ? MAC_PROGRESS_STEPS : WINDOWS_PROGRESS_STEPS;
}

const STEP_PATHS: Record<string, string> = {
  microphone: '/onboarding/microphone',
  hotkey: '/onboarding/hotkey',
  notifications: '/onboarding/notifications',
  soniox_key: '/onboarding/soniox-key',
  completed: '/history',
};

/**
 * The route that resumes a stored step. A fresh account may carry no step,
 * and another build may store one we do not know: both start at the beginning.
 */
export function getOnboardingPath(step: string | null | undefined, isMac: boolean): string {
  if (step === 'screen_recording' || step === 'accessibility') {
    return isMac ? `/onboarding/${step.replace('_', '-')}` : '/onboarding/hotkey';
  }
  return (step && Object.hasOwn(STEP_PATHS, step) ? STEP_PATHS[step] : undefined) ?? FIRST_STEP_PATH;
}

export type PipState = 'done' | 'active' | 'todo';

/** The position of the path's step among the progress steps, or -1. */
export function progressIndex(pathname: string, isMac: boolean): number {
  const prefix = '/onboarding/';
  if (!pathname.startsWith(prefix)) return -1;
  const segment = pathname.slice(prefix.length).replace(/\/$/, '').split('/').pop() ?? '';
  return listOnboardingProgressSteps(isMac).indexOf(segment);
}

export function pipStates(pathname: string, isMac: boolean): PipState[] {
  const index = progressIndex(pathname, isMac);
  return listOnboardingProgressSteps(isMac).map((_, i) => (index < 0 || i > index ? 'todo' : i < index ? 'done' : 'active'));
}

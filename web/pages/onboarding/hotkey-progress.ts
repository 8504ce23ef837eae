// The hotkey step's three latches. "Release" counts only a dictation that
// finished after the key went down in this visit: an entry already in the
// history, or one that lands while the key is still held, must not finish
// the step.
import type { DictationView } from '@/dictation/use-dictation';

export interface HotkeyProgress {
  hold: boolean;
  speak: boolean;
  release: boolean;
  /** The newest finished dictation when the key went down. */
  headAtHold: string | null;
}

export const INITIAL_HOTKEY_PROGRESS: HotkeyProgress = Object.freeze({ hold: false, speak: false, release: false, headAtHold: null });

type ViewPart = Pick<DictationView, 'status' | 'transcript' | 'history'>;

export function nextHotkeyProgress(progress: HotkeyProgress, view: ViewPart): HotkeyProgress {
  const head = view.history[0] ?? null;
  let next = progress;
  if (!next.hold && view.status === 'recording') next = { ...next, hold: true, headAtHold: head?.sessionId ?? null };
  if (!next.speak && next.hold && view.transcript.trim() !== '') next = { ...next, speak: true };
  if (!next.release && next.hold && view.status !== 'recording' && head && head.sessionId !== next.headAtHold) {
    // A transcript that only arrived with the final answer still means the user spoke.
    next = { ...next, release: true, speak: next.speak || head.finalText.trim() !== '' };
  }
  return next;
}

export function isHotkeyDone(progress: HotkeyProgress): boolean {
  return progress.hold && progress.speak && progress.release;
}

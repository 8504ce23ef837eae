// The latest dictation's steps as User Timing marks named "dictation:<step>",
// one of each name kept, so `make bench` can tell where the time after a
// press and after a release goes. Marking costs microseconds and never throws.
export type DictationStep =
  | 'press'
  | 'socket-asked'
  | 'socket-open'
  | 'start-sent'
  | 'first-chunk'
  | 'first-audio-sent'
  | 'audio-ended'
  | 'end-of-audio-sent'
  | 'final-tokens'
  | 'transformed'
  | 'insertion-sent';

export function markStep(step: DictationStep): void {
  if (typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  const name = `dictation:${step}`;
  try {
    performance.clearMarks(name);
    performance.mark(name);
  } catch {
    // A page without User Timing has no figures; the dictation goes on.
  }
}

// The pages' view of the dictation. The runtime provides the source (its
// snapshot and change notifications); until then the view is the initial one.
import { useMemo, useSyncExternalStore } from 'react';

import { INITIAL_DICTATION_SNAPSHOT, type CompletionSnapshot, type DictationSnapshot, type DictationState } from './ports';

export interface DictationView {
  status: DictationState;
  sessionId?: string;
  /** Empty once the session has ended, so a page never shows a stale live transcript. */
  transcript: string;
  cleanedPreview: string;
  error?: string;
  history: readonly CompletionSnapshot[];
}

export interface DictationSource {
  subscribe(listener: () => void): () => void;
  /** The same value until the next notification. */
  getSnapshot(): DictationSnapshot;
}

const ENDED: ReadonlySet<DictationState> = new Set(['completed', 'cancelled', 'failed']);

export function toDictationView(snapshot: DictationSnapshot): DictationView {
  const view: DictationView = { status: snapshot.state } as DictationView;
  if (snapshot.sessionId !== undefined) view.sessionId = snapshot.sessionId;
  view.transcript = ENDED.has(snapshot.state) ? '' : snapshot.transcript;
  view.cleanedPreview = snapshot.refinementPreview;
  if (snapshot.error) view.error = snapshot.error.message;
  view.history = snapshot.history;
  return view;
}

const NO_SOURCE: DictationSource = {
  subscribe: () => () => {},
  getSnapshot: () => INITIAL_DICTATION_SNAPSHOT,
};

let source: DictationSource = NO_SOURCE;
// Views mounted before the runtime's script loaded (a window restored at the
// onboarding's shortcut step) must follow the runtime once it appears.
const sourceChanged = new Set<() => void>();

/** The runtime hands its snapshot and notifications in once; null goes back to the initial view. */
export function provideDictationSource(next: DictationSource | null): void {
  const replacement = next ?? NO_SOURCE;
  if (replacement === source) return;
  source = replacement;
  for (const notify of [...sourceChanged]) notify();
}

function subscribe(listener: () => void): () => void {
  let current = source;
  let unsubscribe = current.subscribe(listener);
  const follow = () => {
    if (current === source) return;
    unsubscribe();
    current = source;
    unsubscribe = current.subscribe(listener);
    listener();
  };
  sourceChanged.add(follow);
  // Swapped between the render and this subscription.
  follow();
  return () => {
    sourceChanged.delete(follow);
    unsubscribe();
  };
}

const getSnapshot = (): DictationSnapshot => source.getSnapshot();

export function useDictation(): DictationView {
  const snapshot = useSyncExternalStore(subscribe, getSnapshot, getSnapshot);
  return useMemo(() => toDictationView(snapshot), [snapshot]);
}

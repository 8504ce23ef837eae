import { act, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { INITIAL_DICTATION_SNAPSHOT, type DictationSnapshot, type DictationState } from './ports';
import { provideDictationSource, toDictationView, useDictation, type DictationSource } from './use-dictation';

/** A runtime stand-in: a current snapshot and change notifications. */
function fakeSource(initial: DictationSnapshot = INITIAL_DICTATION_SNAPSHOT) {
  let current = initial;
  const listeners = new Set<() => void>();
  const source: DictationSource = {
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => current,
  };
  return {
    source,
    set(next: DictationSnapshot) {
      current = next;
      for (const l of [...listeners]) l();
    },
  };
}

const history = [{ sessionId: 's0', finalText: 'avant', rawTranscript: 'avant', cleanupApplied: false, insertMethod: 'keyboard' as const, completedAt: new Date(0) }];
const snap = (state: DictationState, fields: Partial<DictationSnapshot> = {}): DictationSnapshot => ({
  state,
  sessionId: 's1',
  transcript: 'bonjour à tous',
  refinementPreview: 'Bonjour à tous.',
  history,
  ...fields,
});

afterEach(() => provideDictationSource(null));

describe('toDictationView', () => {
  it.each<[DictationState, string]>([
    ['preparing', 'bonjour à tous'],
    ['recording', 'bonjour à tous'],
    ['finalizing', 'bonjour à tous'],
    ['refining', 'bonjour à tous'],
    ['inserting', 'bonjour à tous'],
    ['cancelling', 'bonjour à tous'],
    ['completed', ''],
    ['cancelled', ''],
    ['failed', ''],
  ])('in "%s" the transcript reads %j while the preview stays', (state, transcript) => {
    const view = toDictationView(snap(state));
    expect(view).toMatchObject({ status: state, sessionId: 's1', transcript, cleanedPreview: 'Bonjour à tous.', history });
  });

  it('gives the error as its message, and leaves out what the snapshot lacks', () => {
    expect(toDictationView(snap('failed', { error: { reason: 'start_failed', message: 'no microphone' } })).error).toBe('no microphone');
    expect(Object.keys(toDictationView(INITIAL_DICTATION_SNAPSHOT))).toEqual(['status', 'transcript', 'cleanedPreview', 'history']);
  });
});

describe('useDictation', () => {
  it('shows the initial dictation while no runtime provides one', () => {
    const { result } = renderHook(() => useDictation());
    expect(result.current).toEqual({ status: 'idle', transcript: '', cleanedPreview: '', history: [] });
  });

  it('re-renders on every change of the runtime', () => {
    const runtime = fakeSource(snap('recording'));
    provideDictationSource(runtime.source);
    function Probe() {
      const view = useDictation();
      return <p>{`${view.status}:${view.transcript}`}</p>;
    }
    const { container } = render(<Probe />);
    expect(container.textContent).toBe('recording:bonjour à tous');

    act(() => runtime.set(snap('completed')));
    expect(container.textContent).toBe('completed:');

    // The runtime stopped: back to the initial snapshot.
    act(() => runtime.set(INITIAL_DICTATION_SNAPSHOT));
    expect(container.textContent).toBe('idle:');
  });

  it('a view mounted before the runtime appeared follows it, and goes back when it stops', () => {
    function Probe() {
      const view = useDictation();
      return <p>{`${view.status}:${view.transcript}`}</p>;
    }
    const { container } = render(<Probe />);
    expect(container.textContent).toBe('idle:');

    const runtime = fakeSource(snap('preparing'));
    act(() => provideDictationSource(runtime.source));
    expect(container.textContent).toBe('preparing:bonjour à tous');
    act(() => runtime.set(snap('recording', { transcript: 'salut' })));
    expect(container.textContent).toBe('recording:salut');

    act(() => provideDictationSource(null));
    expect(container.textContent).toBe('idle:');
    // The old runtime is no longer heard.
    act(() => runtime.set(snap('recording', { transcript: 'encore' })));
    expect(container.textContent).toBe('idle:');
  });

  it('keeps the same view object while the snapshot is the same', () => {
    const runtime = fakeSource(snap('recording'));
    provideDictationSource(runtime.source);
    const { result, rerender } = renderHook(() => useDictation());
    const first = result.current;
    rerender();
    expect(result.current).toBe(first);
  });
});

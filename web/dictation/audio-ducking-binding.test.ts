import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DEFAULT_PREFERENCES, type Preferences, type PreferencesListener } from '@/app/preferences-store';
import { APPLY_DEBOUNCE_MS, bindAudioDucking, type DuckingPorts } from './audio-ducking-binding';
import { INITIAL_DICTATION_SNAPSHOT, type DictationActor, type DictationSnapshot, type DictationState } from './ports';
import { createDeferred } from './testing/deferred';

function fakeActor() {
  const listeners = new Set<(s: DictationSnapshot) => void>();
  const actor = {
    subscribe(listener: (s: DictationSnapshot) => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => INITIAL_DICTATION_SNAPSHOT,
  } as unknown as DictationActor;
  const publish = (state: DictationState) => {
    for (const l of [...listeners]) l({ ...INITIAL_DICTATION_SNAPSHOT, state });
  };
  return { actor, publish };
}

function harness(audio: Partial<Preferences['audio']> = {}) {
  const calls: string[] = [];
  const prefListeners: PreferencesListener[] = [];
  const prefs = structuredClone(DEFAULT_PREFERENCES) as Preferences;
  Object.assign(prefs.audio, { duckOtherApps: true }, audio);
  const ports: DuckingPorts = {
    apply: async (percent) => void calls.push(`apply ${percent} at ${Date.now()}`),
    restore: async () => void calls.push(`restore at ${Date.now()}`),
    loadPreferences: async () => prefs,
    subscribePreferences: (listener) => {
      prefListeners.push(listener);
      return () => prefListeners.splice(prefListeners.indexOf(listener), 1);
    },
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const writeAudio = (values: Partial<Preferences['audio']>) => {
    Object.assign(prefs.audio, values);
    for (const l of prefListeners) l('audio', { ...prefs.audio });
  };
  return { calls, ports, writeAudio };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe('bindAudioDucking', () => {
  it('ducks 30 ms after the last recording snapshot and restores on leaving', async () => {
    const { actor, publish } = fakeActor();
    const h = harness({ duckPercent: 40 });
    await bindAudioDucking(actor, h.ports);
    for (let t = 0; t <= 100; t += 10) {
      publish('recording');
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(h.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(APPLY_DEBOUNCE_MS);
    expect(h.calls).toEqual([`apply 40 at ${110 + APPLY_DEBOUNCE_MS - 10}`]);
    publish('finalizing');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.at(-1)).toBe(`restore at ${110 + APPLY_DEBOUNCE_MS}`);
  });

  it('leaving recording before the wait ends neither ducks nor restores', async () => {
    const { actor, publish } = fakeActor();
    const h = harness();
    await bindAudioDucking(actor, h.ports);
    publish('recording');
    await vi.advanceTimersByTimeAsync(20);
    publish('finalizing');
    await vi.advanceTimersByTimeAsync(100);
    expect(h.calls).toEqual([]);
  });

  it('follows duckOtherApps while recording', async () => {
    const { actor, publish } = fakeActor();
    const h = harness({ duckOtherApps: false });
    await bindAudioDucking(actor, h.ports);
    publish('recording');
    await vi.advanceTimersByTimeAsync(100);
    expect(h.calls).toEqual([]);
    h.writeAudio({ duckOtherApps: true });
    await vi.advanceTimersByTimeAsync(APPLY_DEBOUNCE_MS);
    expect(h.calls).toEqual([`apply 50 at ${100 + APPLY_DEBOUNCE_MS}`]);
    h.writeAudio({ duckOtherApps: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.at(-1)).toBe(`restore at ${100 + APPLY_DEBOUNCE_MS}`);
  });

  it('unbind restores even when it never ducked, and a failure there is only logged', async () => {
    const { actor } = fakeActor();
    const h = harness();
    h.ports.restore = async () => {
      h.calls.push('restore');
      throw new Error('audio_ducking_restore failed: no server');
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const unbind = await bindAudioDucking(actor, h.ports);
    expect(() => unbind()).not.toThrow();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toEqual(['restore']);
    expect(warn).toHaveBeenCalledWith('[audio-ducking] restore failed', expect.stringContaining('no server'));
    warn.mockRestore();
  });

  it('a restore is sent only after the apply before it has answered', async () => {
    const { actor, publish } = fakeActor();
    const h = harness();
    const applied = createDeferred<void>();
    h.ports.apply = async () => {
      h.calls.push('apply sent');
      await applied.promise;
      h.calls.push('apply answered');
    };
    h.ports.restore = async () => void h.calls.push('restore sent');
    await bindAudioDucking(actor, h.ports);
    publish('recording');
    await vi.advanceTimersByTimeAsync(APPLY_DEBOUNCE_MS);
    publish('finalizing');
    await vi.advanceTimersByTimeAsync(10);
    expect(h.calls).toEqual(['apply sent']);
    applied.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toEqual(['apply sent', 'apply answered', 'restore sent']);
  });
});

// Lowers other applications' sound while the user dictates: 30 ms after the
// actor settles in "recording" (each live-transcript snapshot restarts the
// wait), and back when recording ends. Calls are chained, so a restore is
// never sent before an apply asked for earlier has answered.
import { InfraError, describeError } from '@/app/errors';
import { DEFAULT_PREFERENCES, loadPreferences, subscribePreferences, type Preferences } from '@/app/preferences-store';
import { invoke } from '@/shell/core';
import type { DictationActor, DictationState } from './ports';

export const APPLY_DEBOUNCE_MS = 30;

export class AudioDuckingError extends InfraError {
  declare readonly code: 'apply_failed' | 'restore_failed';
  constructor(message: string, code: 'apply_failed' | 'restore_failed', options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'AudioDuckingError';
  }
}

export async function applyAudioDucking(percent: number): Promise<void> {
  try {
    await invoke('audio_ducking_apply', { percent });
  } catch (error) {
    throw new AudioDuckingError(`audio_ducking_apply failed: ${describeError(error)}`, 'apply_failed', { cause: error });
  }
}

export async function restoreAudioDucking(): Promise<void> {
  try {
    await invoke('audio_ducking_restore');
  } catch (error) {
    throw new AudioDuckingError(`audio_ducking_restore failed: ${describeError(error)}`, 'restore_failed', { cause: error });
  }
}

export interface DuckingPorts {
  apply(percent: number): Promise<void>;
  restore(): Promise<void>;
  loadPreferences(): Promise<Preferences>;
  subscribePreferences: typeof subscribePreferences;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** Resolves to the unbind, which always restores (and logs a failure instead of throwing). */
export async function bindAudioDucking(actor: DictationActor, ports: DuckingPorts = windowDuckingPorts()): Promise<() => void> {
  let audio: Preferences['audio'] = structuredClone(DEFAULT_PREFERENCES.audio);
  try {
    audio = (await ports.loadPreferences()).audio;
  } catch (error) {
    console.warn('[audio-ducking] preferences unreadable, using the defaults:', describeError(error));
  }
  let status: DictationState = 'idle';
  let pendingApply: unknown = null;
  let wasDuckingActive = false;
  let chain: Promise<void> = Promise.resolve();

  // One call after another, in the order asked.
  const queue = (call: () => Promise<void>, failure: string): Promise<void> => {
    const next = chain.then(call).catch((error: unknown) => console.warn(failure, describeError(error)));
    chain = next;
    return next;
  };
  const cancelPending = () => {
    if (pendingApply !== null) ports.clearTimeout(pendingApply);
    pendingApply = null;
  };

  function evaluate(): void {
    if (status === 'recording' && audio.duckOtherApps) {
      cancelPending();
      pendingApply = ports.setTimeout(() => {
        pendingApply = null;
        wasDuckingActive = true;
        const percent = audio.duckPercent;
        void queue(() => ports.apply(percent), '[audio-ducking] apply failed');
      }, APPLY_DEBOUNCE_MS);
      return;
    }
    cancelPending();
    if (wasDuckingActive) {
      wasDuckingActive = false;
      void queue(() => ports.restore(), '[audio-ducking] restore failed');
    }
  }

  const releaseActor = actor.subscribe((snapshot) => {
    status = snapshot.state;
    evaluate();
  });
  const releasePrefs = ports.subscribePreferences((section, values) => {
    if (section !== 'audio') return;
    audio = values as Preferences['audio'];
    evaluate();
  });

  return () => {
    releaseActor();
    releasePrefs();
    cancelPending();
    wasDuckingActive = false;
    void queue(() => ports.restore(), '[audio-ducking] restore failed');
  };
}

function windowDuckingPorts(): DuckingPorts {
  return {
    apply: applyAudioDucking,
    restore: restoreAudioDucking,
    loadPreferences,
    subscribePreferences,
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

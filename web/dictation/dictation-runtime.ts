// The window's dictation runtime: the controller (dictation-runtime-controller.ts)
// over this window's outbox, island stream, quit probe, dictation key and
// Escape, building each user's actor with dictation-build.ts. DictationBoot
// starts it for the signed-in user and stops it at sign-out; starts and stops
// run one after another, in the order they were asked for.
import { toast } from 'sonner';
import { rpcClient } from '@/app/backend';
import { describeError } from '@/app/errors';
import { loadPreferences } from '@/app/preferences-store';
import { registerSessionProbe } from '@/app/session-probes';
import { sessionStore } from '@/app/auth/session-state';
import { getCurrentCopy } from '@/i18n';
import { bindAudioDucking } from './audio-ducking-binding';
import { bindDictationIndicators } from './dictation-indicators';
import { createEndSessionSync, dictationOutbox } from './dictation-outbox';
import {
  bindDictationShortcuts,
  onOnlineEvent,
  onSessionAnswered,
  rebindWhenOnline,
  syncEscBinding,
  unbindDictationShortcuts,
} from './dictation-shortcuts';
import { createDictationStreamPublisher, listenDictationActions } from './dictation-stream';
import { getLastSttMintFailure } from './speech/stt-keys';
import { provideDictationSource } from './use-dictation';
import type { DictationSnapshot } from './ports';
import { buildDictationRuntime } from './dictation-build';
import { createDictationRuntimeController, type BootStep } from './dictation-runtime-controller';

type Release = () => void;
const noop = () => {};

function showBootFailure(error: unknown, step: BootStep): void {
  // The shortcut module has already named the combination it could not bind.
  if (step === 'shortcut') return;
  const texts = getCurrentCopy().toasts.dictation;
  toast.error(texts.startFailed, { description: describeError(error) });
}

function listenOnline(listener: () => void): Release {
  if (typeof window === 'undefined') return noop;
  window.addEventListener('online', listener);
  return () => window.removeEventListener('online', listener);
}

const runtime = createDictationRuntimeController({
  build: (userId) => buildDictationRuntime(userId),
  outbox: dictationOutbox,
  sync: createEndSessionSync(rpcClient),
  publisher: createDictationStreamPublisher(),
  listenActions: listenDictationActions,
  listenOnline,
  loadPreferences,
  bindIndicators: ({ actor }) => bindDictationIndicators(actor),
  bindDucking: ({ actor }) => bindAudioDucking(actor),
  registerProbe: registerSessionProbe,
  shortcuts: {
    bind: (handlers) => bindDictationShortcuts(handlers),
    rebindLater: () => rebindWhenOnline([onOnlineEvent, onSessionAnswered(sessionStore)]),
    unbind: unbindDictationShortcuts,
    syncEscape: syncEscBinding,
  },
  getLastSttFailure: getLastSttMintFailure,
  reportBootFailure: showBootFailure,
  now: () => Date.now(),
});

export const startDictationRuntime = (userId: string): Promise<void> => runtime.start(userId);
export const stopDictationRuntime = (): Promise<void> => runtime.stop();
export const subscribeDictation = (listener: () => void): (() => void) => runtime.subscribe(listener);
export const getDictationSnapshot = (): DictationSnapshot => runtime.getSnapshot();
export const dismissInsertionResult = (occurredAtMs: number): void => runtime.dismissInsertionResult(occurredAtMs);
export const resumeOutboxDrain = (): void => runtime.resumeDrain();

provideDictationSource({ subscribe: subscribeDictation, getSnapshot: getDictationSnapshot });

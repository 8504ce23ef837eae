// The named channels the two windows talk through, over the shell's global
// event bus. A publish reaches every listener of every window, the sender's
// own included; nothing is acknowledged and channels are not ordered
// against each other.
import { emit, listen } from '@/shell/core';

export const CHANNELS = {
  dictationStream: 'dictation:stream',
  dictationActions: 'dictation:actions',
  preferencesChanged: 'preferences:changed',
  updaterStream: 'updater:stream',
  updaterActions: 'updater:actions',
  captureStream: 'meetings:capture-stream',
  captureActions: 'meetings:capture-actions',
} as const;

export type ChannelName = (typeof CHANNELS)[keyof typeof CHANNELS];

export interface ReplayRequest {
  kind: 'request-replay';
}

export const REPLAY_REQUEST: ReplayRequest = { kind: 'request-replay' };

export function isReplayRequest(message: unknown): message is ReplayRequest {
  return typeof message === 'object' && message !== null && (message as { kind?: unknown }).kind === 'request-replay';
}

export type Unlisten = () => void;

/** Fire and forget: a failed publish is dropped. */
export function publish(channel: ChannelName, message: unknown): void {
  try {
    void emit(channel, message).catch(() => {});
  } catch {
    // no bridge: nobody to tell
  }
}

/** Resolves to an unlisten function once the subscription is in place; the listener gets the payload only. */
export async function subscribe<T>(channel: ChannelName, listener: (message: T) => void): Promise<Unlisten> {
  const off = await listen<T>(channel, (event) => listener(event.payload));
  return () => {
    void off().catch(() => {});
  };
}

// Message shapes belong to the modules that publish them; these stay generic.
export const publishDictationStream = <T>(message: T) => publish(CHANNELS.dictationStream, message);
export const onDictationStream = <T>(listener: (message: T) => void) => subscribe(CHANNELS.dictationStream, listener);
export const publishDictationAction = <T>(message: T | ReplayRequest) => publish(CHANNELS.dictationActions, message);
export const onDictationAction = <T>(listener: (message: T | ReplayRequest) => void) => subscribe(CHANNELS.dictationActions, listener);

export interface PreferencesChangedMessage {
  section: string;
  values: Record<string, unknown>;
}
export const publishPreferencesStream = (message: PreferencesChangedMessage) => publish(CHANNELS.preferencesChanged, message);
export const onPreferencesStream = (listener: (message: PreferencesChangedMessage) => void) =>
  subscribe(CHANNELS.preferencesChanged, listener);

export const publishUpdaterStream = <T>(message: T) => publish(CHANNELS.updaterStream, message);
export const onUpdaterStream = <T>(listener: (message: T) => void) => subscribe(CHANNELS.updaterStream, listener);
export const publishUpdaterAction = <T>(message: T | ReplayRequest) => publish(CHANNELS.updaterActions, message);
export const onUpdaterAction = <T>(listener: (message: T | ReplayRequest) => void) => subscribe(CHANNELS.updaterActions, listener);

export const publishCaptureStream = <T>(message: T) => publish(CHANNELS.captureStream, message);
export const onCaptureStream = <T>(listener: (message: T) => void) => subscribe(CHANNELS.captureStream, listener);
export const publishCaptureAction = <T>(message: T | ReplayRequest) => publish(CHANNELS.captureActions, message);
export const onCaptureAction = <T>(listener: (message: T | ReplayRequest) => void) => subscribe(CHANNELS.captureActions, listener);

const STREAM_PAIRS = {
  dictation: [CHANNELS.dictationStream, CHANNELS.dictationActions],
  updater: [CHANNELS.updaterStream, CHANNELS.updaterActions],
  capture: [CHANNELS.captureStream, CHANNELS.captureActions],
} as const;

export type StreamPair = keyof typeof STREAM_PAIRS;

export interface ReplaySubscription {
  /** Resolves true once listening and the replay was asked for; false if stopped first or the listen failed. */
  ready: Promise<boolean>;
  stop(): void;
}

/**
 * Follows a stream channel and asks its publisher for the current state,
 * only once the listen is in place so the answer cannot be missed. Stopped
 * before that, it unlistens as soon as it can and asks nothing.
 */
export function subscribeWithReplay<T>(pair: StreamPair, listener: (message: T) => void): ReplaySubscription {
  const [stream, actions] = STREAM_PAIRS[pair];
  let stopped = false;
  let off: Unlisten | null = null;
  const ready = subscribe<T>(stream, (message) => {
    if (!stopped) listener(message);
  }).then(
    (unlisten) => {
      if (stopped) {
        unlisten();
        return false;
      }
      off = unlisten;
      publish(actions, REPLAY_REQUEST);
      return true;
    },
    (error: unknown) => {
      console.error(`[broadcast] listen on ${stream} failed:`, error);
      return false;
    },
  );
  return {
    ready,
    stop() {
      if (stopped) return;
      stopped = true;
      off?.();
      off = null;
    },
  };
}

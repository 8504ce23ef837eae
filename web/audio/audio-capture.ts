// The front end's access to native capture: the dictation microphone, the
// capture mix, and the wrappers of the permission and watcher commands.
import { describeError, InfraError } from '@/app/errors';
import { DEFAULT_PREFERENCES, getCachedPreferences, type Preferences } from '@/app/preferences-store';
import type { CommandArgs, CommandName } from '@/shell/commands';
import { createChannel, hostErrorCode, invoke, listen, type InvokeCall, type ShellChannel, type UnlistenFn } from '@/shell/core';
import { createByteStreamBridge, type ByteStreamBridge, type ChunkPusher, type EndSignal } from './byte-stream-bridge';

export { createAsyncQueue, type AsyncQueue } from './async-queue';
export { createByteStreamBridge, DEFAULT_DRAIN_MS, type ByteStreamBridge, type ByteStreamBridgeOptions } from './byte-stream-bridge';

export const DEFAULT_SAMPLE_RATE = 16000;

export type PermissionStatus = 'granted' | 'denied' | 'not_determined';

/** Invokes `cmd`; a refusal becomes the area's own error, named after the command. */
async function invokeOr<T = unknown, N extends CommandName = CommandName>(
  cmd: N,
  args: CommandArgs[N] | undefined,
  failure: (message: string, cause: unknown) => Error,
): Promise<T> {
  try {
    return await invoke<T>(...([cmd, args] as InvokeCall));
  } catch (error) {
    throw failure(`${cmd} failed: ${describeError(error)}`, error);
  }
}

// ---------------------------------------------------------------- microphone

export type MicrophoneErrorCode =
  | 'permission_denied'
  | 'device_not_found'
  | 'no_device'
  | 'already_running'
  | 'config_unsupported'
  | 'invoke_failed';

export class MicrophoneError extends InfraError {
  declare readonly code: MicrophoneErrorCode;
  constructor(message: string, code: MicrophoneErrorCode, options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'MicrophoneError';
  }
}

/**
 * Classifies a native microphone failure: by the host's code when it gave one,
 * else (an error event's text) by the words the text holds; the message stays
 * the native text. "device not found: <label>" is recognised by its prefix
 * first, so a device named e.g. "Config Mic" is not taken for a config error.
 */
export function mapInvokeError(failure: unknown): MicrophoneError {
  const text = describeError(failure);
  const cause = typeof failure === 'string' ? undefined : { cause: failure };
  if (hostErrorCode(failure) === 'already_running') return new MicrophoneError(text, 'already_running', cause);
  const lower = text.toLowerCase();
  let code: MicrophoneErrorCode = 'invoke_failed';
  if (lower.startsWith('device not found: ')) code = 'device_not_found';
  else if (lower.includes('permission')) code = 'permission_denied';
  else if (lower.includes('device not found')) code = 'device_not_found';
  else if (lower.includes('no device') || lower.includes('no input')) code = 'no_device';
  else if (lower.includes('already')) code = 'already_running';
  else if (lower.includes('unsupported') || lower.includes('config')) code = 'config_unsupported';
  return new MicrophoneError(text, code, cause);
}

export interface CaptureOptions {
  sampleRate?: number;
  deviceLabel?: string | null;
  keepWarm?: boolean;
}

/** A channel message: a chunk's bytes, or the marker the host sends after a stop's last chunk. */
type MicrophoneMessage = ArrayLike<number> | { end: true };

const isEndMarker = (message: MicrophoneMessage): message is { end: true } =>
  !!message && typeof message === 'object' && (message as { end?: unknown }).end === true;

const channelHandler = (push: ChunkPusher, end: EndSignal) => (message: MicrophoneMessage) => {
  if (isEndMarker(message)) end();
  else push(message);
};

/** 16-bit little-endian mono PCM chunks from the native microphone worker. */
export function captureMicrophone(options: CaptureOptions = {}): ByteStreamBridge {
  const sampleRate = options.sampleRate ?? DEFAULT_SAMPLE_RATE;
  const deviceLabel = options.deviceLabel ?? null;
  const keepWarm = options.keepWarm ?? true;
  // One channel per capture; the page keeps each until it is closed.
  let channel: ShellChannel<MicrophoneMessage> | null = null;
  const close = () => {
    channel?.close();
    channel = null;
  };
  return createByteStreamBridge({
    start: async (push, end) => {
      // No chunk follows the end marker.
      channel = createChannel<MicrophoneMessage>(channelHandler(push, () => {
        end();
        close();
      }));
      await invoke('microphone_start', { sampleRate, deviceLabel, channel });
    },
    stop: (until) => invoke('microphone_stop', until === undefined ? { keepWarm } : { keepWarm, until }),
    stopsAtTime: true,
    listenError: (onError) => listen<string>('microphone:error', (event) => onError(String(event.payload))),
    mapError: (text, failure) => mapInvokeError(failure ?? text),
    // Another page's capture is delivering: stopping it would cut that one off.
    foreignCapture: (_mapped, failure) => hostErrorCode(failure) === 'already_running',
    released: close,
  });
}

export type AudioPreferences = Preferences['audio'];

export interface NativeAudioCaptureOptions {
  /** The cached audio preferences; defaults to the preferences store's cache. */
  readPreferences?: () => AudioPreferences | null | undefined;
}

/** The dictation's audio source: each start uses the current device and keep-warm preferences. */
export class NativeAudioCaptureAdapter {
  private readonly readPreferences: () => AudioPreferences | null | undefined;

  constructor(options: NativeAudioCaptureOptions = {}) {
    this.readPreferences = options.readPreferences ?? (() => getCachedPreferences()?.audio);
  }

  start(options: { deviceLabel?: string | null; sampleRate?: number } = {}): ByteStreamBridge {
    const audio = this.readPreferences() ?? DEFAULT_PREFERENCES.audio;
    const deviceLabel = options.deviceLabel ?? audio.inputDeviceLabel ?? null;
    return captureMicrophone({
      sampleRate: options.sampleRate ?? DEFAULT_SAMPLE_RATE,
      deviceLabel,
      keepWarm: audio.keepWarm ?? DEFAULT_PREFERENCES.audio.keepWarm,
    });
  }
}

const microphoneFailure = (message: string, cause: unknown) => new MicrophoneError(message, 'invoke_failed', { cause });

export async function setMicrophoneMuted(muted: boolean): Promise<void> {
  await invokeOr('microphone_set_muted', { muted }, microphoneFailure);
}

export async function requestMicrophonePermission(): Promise<'granted' | 'denied'> {
  const answer = await invokeOr('microphone_request_permission', undefined, microphoneFailure);
  return answer === 'granted' ? 'granted' : 'denied';
}

export async function checkMicrophonePermission(): Promise<PermissionStatus> {
  const answer = await invokeOr('microphone_check_permission', undefined, microphoneFailure);
  if (answer === 'granted' || answer === 'denied') return answer;
  return 'not_determined';
}

// ---------------------------------------------------------------- capture mix and system audio

export type AudioMixErrorCode =
  | 'unsupported_os'
  | 'permission_denied'
  | 'microphone_failed'
  | 'system_audio_failed'
  | 'already_running'
  | 'invoke_failed';

export class AudioMixError extends InfraError {
  declare readonly code: AudioMixErrorCode;
  constructor(message: string, code: AudioMixErrorCode, options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'AudioMixError';
  }
}

export type SystemAudioErrorCode = 'invoke_failed';

export class SystemAudioError extends InfraError {
  declare readonly code: SystemAudioErrorCode;
  constructor(message: string, code: SystemAudioErrorCode, options?: { cause?: unknown }) {
    super(message, code, options);
    this.name = 'SystemAudioError';
  }
}

export const SYSTEM_AUDIO_UNSUPPORTED = 'unsupported: system audio capture is macOS only';

/**
 * Classifies a capture-mix failure: by the host's code when it gave one, else
 * by its text. The platform refusal is matched first as a whole, so
 * microphone failures whose cause says "unsupported" (a device
 * configuration) stay microphone failures.
 */
export function mapMixInvokeError(failure: unknown): AudioMixError {
  const text = describeError(failure);
  const cause = typeof failure === 'string' ? undefined : { cause: failure };
  if (hostErrorCode(failure) === 'already_running') return new AudioMixError(text, 'already_running', cause);
  const lower = text.toLowerCase();
  let code: AudioMixErrorCode = 'invoke_failed';
  if (lower.startsWith('unsupported: system audio')) code = 'unsupported_os';
  else if (lower.includes('permission')) code = 'permission_denied';
  else if (lower.startsWith('microphone ')) code = 'microphone_failed';
  else if (lower.includes('unsupported')) code = 'unsupported_os';
  else if (lower.includes('microphone')) code = 'microphone_failed';
  else if (lower.includes('system audio')) code = 'system_audio_failed';
  else if (lower.includes('already')) code = 'already_running';
  return new AudioMixError(text, code, cause);
}

/** 100 ms frames (3200 bytes) of the default microphone at 16 kHz, over "capture:chunk". */
export function captureMix(options: { microphoneOnly?: boolean } = {}): ByteStreamBridge {
  const microphoneOnly = options.microphoneOnly ?? false;
  return createByteStreamBridge({
    start: () => invoke('start_capture_mix', { microphoneOnly }),
    stop: () => invoke('stop_capture_mix'),
    listenChunk: (push) => listen<number[]>('capture:chunk', (event) => push(event.payload)),
    listenError: (onError) => listen<string>('capture:error', (event) => onError(String(event.payload))),
    mapError: (text, failure) => mapMixInvokeError(failure ?? text),
  });
}

const systemAudioFailure = (message: string, cause: unknown) => new SystemAudioError(message, 'invoke_failed', { cause });

async function systemAudioPermission(cmd: 'system_audio_check_permission' | 'system_audio_request_permission'): Promise<'granted' | 'denied'> {
  const answer = await invokeOr(cmd, undefined, systemAudioFailure);
  return answer === 'granted' ? 'granted' : 'denied';
}

export function checkScreenRecordingPermission(): Promise<'granted' | 'denied'> {
  return systemAudioPermission('system_audio_check_permission');
}

export function requestScreenRecordingPermission(): Promise<'granted' | 'denied'> {
  return systemAudioPermission('system_audio_request_permission');
}

export async function openScreenRecordingSettings(): Promise<void> {
  await invokeOr('system_audio_open_settings', undefined, systemAudioFailure);
}

export function setMicWatcherEnabled(enabled: boolean): Promise<unknown> {
  return invoke('mic_watcher_set_enabled', { enabled });
}

export interface MicUsageChange {
  inUse: boolean;
  [key: string]: unknown;
}

/** Never fires on this platform; kept so callers subscribe the same way everywhere. */
export function onMicUsageChanged(listener: (change: MicUsageChange) => void): Promise<UnlistenFn> {
  return listen<MicUsageChange>('mic-usage-changed', (event) => listener(event.payload));
}

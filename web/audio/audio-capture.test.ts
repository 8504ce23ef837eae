import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { hostFailure } from '@/shell/host-error';
import {
  AudioMixError,
  captureMicrophone,
  captureMix,
  checkMicrophonePermission,
  checkScreenRecordingPermission,
  mapInvokeError,
  mapMixInvokeError,
  MicrophoneError,
  DEFAULT_DRAIN_MS,
  NativeAudioCaptureAdapter,
  onMicUsageChanged,
  openScreenRecordingSettings,
  requestMicrophonePermission,
  requestScreenRecordingPermission,
  setMicrophoneMuted,
  setMicWatcherEnabled,
  SYSTEM_AUDIO_UNSUPPORTED,
  SystemAudioError,
} from './audio-capture';
import { InfraError } from '@/app/errors';
import { collect } from './testing';

describe('mapInvokeError', () => {
  it.each([
    ['already running', 'already_running'],
    ['Already Running', 'already_running'],
    ['no input device', 'no_device'],
    ['no input device: Connection refused', 'no_device'],
    ['device not found: USB Mic', 'device_not_found'],
    ['device not found: Config Mic', 'device_not_found'],
    ['device not found: Permission Test', 'device_not_found'],
    ['config unsupported: Invalid argument', 'config_unsupported'],
    ['unsupported sample format I24', 'config_unsupported'],
    ['worker thread died before ack', 'invoke_failed'],
    ['microphone worker did not start in time', 'invoke_failed'],
    ['stream play failed: Bad state', 'invoke_failed'],
    ['stream error: Entity killed', 'invoke_failed'],
    ['resampler: bad block', 'invoke_failed'],
    ['enumerate devices failed: Connection terminated', 'invoke_failed'],
    ['resampler init failed: sample rate must be above zero', 'invoke_failed'],
    ['build input stream failed: Timeout', 'invoke_failed'],
    ['stream play failed: permission denied by policy', 'permission_denied'],
    ['build input stream failed: permission and config', 'permission_denied'],
    ['stream error: bad config', 'config_unsupported'],
  ])('%s → %s', (text, code) => {
    const error = mapInvokeError(text);
    expect(error).toBeInstanceOf(MicrophoneError);
    expect(error).toBeInstanceOf(InfraError);
    expect(error.name).toBe('MicrophoneError');
    expect(error.code).toBe(code);
    expect(error.message).toBe(text);
  });
});

describe('mapMixInvokeError', () => {
  it.each([
    [SYSTEM_AUDIO_UNSUPPORTED, 'unsupported_os'],
    ['microphone start failed: config unsupported: x', 'microphone_failed'],
    ['microphone start failed: unsupported sample format I24', 'microphone_failed'],
    ['microphone start failed: device not found: x', 'microphone_failed'],
    ['microphone worker died before ack', 'microphone_failed'],
    ['already running', 'already_running'],
    ['audio mix state lock poisoned', 'invoke_failed'],
    ['stream error: Entity killed', 'invoke_failed'],
    ['system audio tap failed', 'system_audio_failed'],
    ['screen recording permission missing', 'permission_denied'],
  ])('%s → %s', (text, code) => {
    const error = mapMixInvokeError(text);
    expect(error).toBeInstanceOf(AudioMixError);
    expect(error.code).toBe(code);
    expect(error.message).toBe(text);
  });

  it('the platform refusal is exactly 47 characters', () => {
    expect(SYSTEM_AUDIO_UNSUPPORTED).toHaveLength(47);
  });
});

describe('captureMicrophone over the shell', () => {
  let shell: FakeShell;
  let channelRef: unknown;
  beforeEach(() => {
    shell = installFakeShell();
    shell.handle('microphone_start', (args) => {
      channelRef = args.channel;
      return null;
    });
    shell.handle('microphone_stop', () => null);
  });
  afterEach(() => {
    vi.useRealTimers();
    uninstallFakeShell();
  });

  it('starts with the rate, label and a channel, and turns channel messages into chunks', async () => {
    const stream = captureMicrophone({ deviceLabel: 'USB Mic', keepWarm: false });
    await flush(5);
    expect(shell.callsOf('microphone_start')).toEqual([{ sampleRate: 16000, deviceLabel: 'USB Mic', channel: expect.stringMatching(/^__sorvel_channel__:\d+$/) }]);
    await shell.sendOnChannel(channelRef, [1, 0, 254, 255]);
    const reading = collect(stream);
    await stream.stop();
    expect(shell.callsOf('microphone_stop')).toEqual([{ keepWarm: false }]);
    expect(await reading).toEqual({ chunks: [[1, 0, 254, 255]], error: undefined });
    expect(shell.listenerCount('microphone:error')).toBe(0);
  });

  it('a stop whose host sends the tail and the end marker ends at once, with the tail and no marker as a chunk', async () => {
    vi.useFakeTimers();
    shell.handle('microphone_stop', async () => {
      await shell.sendOnChannel(channelRef, [9, 0]);
      await shell.sendOnChannel(channelRef, { end: true });
      return null;
    });
    const stream = captureMicrophone();
    await vi.advanceTimersByTimeAsync(0);
    void shell.sendOnChannel(channelRef, [1, 0]);
    await vi.advanceTimersByTimeAsync(0);
    const reading = collect(stream);
    let ended = false;
    void stream.stop().then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS / 10);
    expect(ended).toBe(true);
    expect(await reading).toEqual({ chunks: [[1, 0], [9, 0]], error: undefined });
  });

  // The page keeps a channel until it is closed: one left open per dictation
  // keeps that capture's whole stream for as long as the app runs.
  it.each([
    ['its end marker arrives', true],
    ['its stop has drained without one', false],
  ])('the capture lets its channel go once %s', async (_case, marker) => {
    shell.handle('microphone_stop', async () => {
      if (marker) await shell.sendOnChannel(channelRef, { end: true });
      return null;
    });
    const stream = captureMicrophone();
    await flush(5);
    const reading = collect(stream);
    await shell.sendOnChannel(channelRef, [1, 0]);
    expect(shell.channel(channelRef).closed).toBe(false);
    await stream.stop();
    await vi.waitFor(() => expect(shell.channel(channelRef).closed).toBe(true));
    await shell.sendOnChannel(channelRef, [2, 0]);
    expect(await reading).toEqual({ chunks: [[1, 0]], error: undefined });
  });

  it('a refused start lets its channel go too', async () => {
    shell.handle('microphone_start', (args) => {
      channelRef = args.channel;
      throw new Error('device not found: Gone Mic');
    });
    const stream = captureMicrophone({ deviceLabel: 'Gone Mic' });
    expect((await collect(stream)).error).toBeInstanceOf(MicrophoneError);
    await vi.waitFor(() => expect(shell.channel(channelRef).closed).toBe(true));
  });

  it('defaults to 16 kHz, the default device and keep-warm', async () => {
    const stream = captureMicrophone();
    await flush(5);
    expect(shell.callsOf('microphone_start')[0]).toMatchObject({ sampleRate: 16000, deviceLabel: null });
    await stream.stop();
    expect(shell.callsOf('microphone_stop')).toEqual([{ keepWarm: true }]);
  });

  it('a stop with a tail hands its end to the host', async () => {
    shell.handle('microphone_stop', async () => {
      await shell.sendOnChannel(channelRef, { end: true });
      return null;
    });
    const stream = captureMicrophone({ keepWarm: true });
    await flush(5);
    await stream.stop(1_700_000_000_300);
    expect(shell.callsOf('microphone_stop')).toEqual([{ keepWarm: true, until: 1_700_000_000_300 }]);
  });

  it('a "microphone:error" fails the stream with the classified error', async () => {
    const stream = captureMicrophone();
    await flush(5);
    await shell.sendOnChannel(channelRef, [7, 0]);
    await shell.hostEmit('microphone:error', 'stream error: Entity killed');
    const { chunks, error } = await collect(stream);
    expect(chunks).toEqual([[7, 0]]);
    expect(error).toBeInstanceOf(MicrophoneError);
    expect((error as MicrophoneError).code).toBe('invoke_failed');
    expect((error as MicrophoneError).message).toBe('stream error: Entity killed');
    await stream.stop();
  });

  it('a failed start fails with the native text and stops the worker itself', async () => {
    shell.fail('microphone_start', 'device not found: Gone Mic');
    const stream = captureMicrophone({ deviceLabel: 'Gone Mic' });
    const { error } = await collect(stream);
    expect((error as MicrophoneError).code).toBe('device_not_found');
    expect(shell.callsOf('microphone_stop')).toHaveLength(1);
  });

  it('"already running" never stops the capture that is running', async () => {
    shell.fail('microphone_start', hostFailure('already_running', 'already running'));
    const stream = captureMicrophone();
    const { error } = await collect(stream);
    expect((error as MicrophoneError).code).toBe('already_running');
    await stream.stop();
    expect(shell.callsOf('microphone_stop')).toHaveLength(0);
  });

  it('the host\'s code decides whose capture it is, whatever its text says', async () => {
    shell.fail('microphone_start', hostFailure('already_running', 'capture busy: permission config'));
    const stream = captureMicrophone();
    const { error } = await collect(stream);
    expect([(error as MicrophoneError).code, (error as MicrophoneError).message]).toEqual(['already_running', 'capture busy: permission config']);
    await stream.stop();
    expect(shell.callsOf('microphone_stop')).toHaveLength(0);
  });
});

describe('NativeAudioCaptureAdapter', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.handle('microphone_start', () => null);
    shell.handle('microphone_stop', () => null);
  });
  afterEach(() => uninstallFakeShell());

  const run = async (adapter: NativeAudioCaptureAdapter, options?: { deviceLabel?: string | null; sampleRate?: number }) => {
    const stream = adapter.start(options);
    await flush(5);
    await stream.stop();
    const [start] = shell.callsOf('microphone_start').slice(-1);
    const [stop] = shell.callsOf('microphone_stop').slice(-1);
    return { start, stop };
  };

  it.each([
    { name: 'nothing cached: defaults', prefs: null, options: undefined, label: null, keepWarm: true, rate: 16000 },
    { name: 'preferred label', prefs: { inputDeviceLabel: 'USB Mic', keepWarm: true }, options: undefined, label: 'USB Mic', keepWarm: true, rate: 16000 },
    { name: 'option label wins', prefs: { inputDeviceLabel: 'USB Mic', keepWarm: true }, options: { deviceLabel: 'Headset' }, label: 'Headset', keepWarm: true, rate: 16000 },
    { name: 'keep-warm off from preferences', prefs: { inputDeviceLabel: null, keepWarm: false }, options: undefined, label: null, keepWarm: false, rate: 16000 },
    { name: 'rate passed through', prefs: null, options: { sampleRate: 48000 }, label: null, keepWarm: true, rate: 48000 },
  ])('$name', async ({ prefs, options, label, keepWarm, rate }) => {
    const adapter = new NativeAudioCaptureAdapter({
      readPreferences: () => (prefs ? { duckOtherApps: false, duckPercent: 50, ...prefs } : null),
    });
    const { start, stop } = await run(adapter, options);
    expect(start).toMatchObject({ sampleRate: rate, deviceLabel: label });
    expect(stop).toEqual({ keepWarm });
  });

  it('reads the preferences at every start', async () => {
    let keepWarm = true;
    const adapter = new NativeAudioCaptureAdapter({
      readPreferences: () => ({ duckOtherApps: false, duckPercent: 50, inputDeviceLabel: null, keepWarm }),
    });
    expect((await run(adapter)).stop).toEqual({ keepWarm: true });
    keepWarm = false;
    expect((await run(adapter)).stop).toEqual({ keepWarm: false });
  });
});

describe('permission, mute and watcher wrappers', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(() => uninstallFakeShell());

  it.each([
    ['granted', 'granted', 'granted'],
    ['denied', 'denied', 'denied'],
    ['restricted', 'denied', 'not_determined'],
  ])('answer %s: request → %s, check → %s', async (answer, requested, checked) => {
    shell.handle('microphone_request_permission', () => answer);
    shell.handle('microphone_check_permission', () => answer);
    expect(await requestMicrophonePermission()).toBe(requested);
    expect(await checkMicrophonePermission()).toBe(checked);
  });

  it('failures become MicrophoneError with the command name', async () => {
    shell.fail('microphone_set_muted', 'no bridge');
    shell.fail('microphone_check_permission', 'no bridge');
    await expect(setMicrophoneMuted(true)).rejects.toMatchObject({ name: 'MicrophoneError', code: 'invoke_failed', message: 'microphone_set_muted failed: no bridge' });
    await expect(checkMicrophonePermission()).rejects.toMatchObject({ message: 'microphone_check_permission failed: no bridge' });
  });

  it('mute sends the flag', async () => {
    shell.handle('microphone_set_muted', () => null);
    await setMicrophoneMuted(true);
    expect(shell.callsOf('microphone_set_muted')).toEqual([{ muted: true }]);
  });

  it('screen-recording permission is "denied" unless granted, and failures are SystemAudioError', async () => {
    shell.handle('system_audio_check_permission', () => 'denied');
    shell.handle('system_audio_request_permission', () => 'granted');
    expect(await checkScreenRecordingPermission()).toBe('denied');
    expect(await requestScreenRecordingPermission()).toBe('granted');
    shell.fail('system_audio_open_settings', 'boom');
    const failure = await openScreenRecordingSettings().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SystemAudioError);
    expect(failure).toMatchObject({ code: 'invoke_failed', message: 'system_audio_open_settings failed: boom' });
  });

  it('the watcher passes its promise through and its event is subscribed by name', async () => {
    shell.handle('mic_watcher_set_enabled', () => null);
    await expect(setMicWatcherEnabled(true)).resolves.toBeNull();
    expect(shell.callsOf('mic_watcher_set_enabled')).toEqual([{ enabled: true }]);
    const seen: unknown[] = [];
    const off = await onMicUsageChanged((c) => seen.push(c));
    await shell.hostEmit('mic-usage-changed', { inUse: true });
    expect(seen).toEqual([{ inUse: true }]);
    await off();
  });
});

describe('captureMix over the shell', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.handle('stop_capture_mix', () => null);
  });
  afterEach(() => uninstallFakeShell());

  it('by default asks for system audio and fails as unsupported', async () => {
    shell.handle('start_capture_mix', (args) => {
      if (!args.microphoneOnly) throw SYSTEM_AUDIO_UNSUPPORTED;
      return null;
    });
    const { error } = await collect(captureMix());
    expect(error).toBeInstanceOf(AudioMixError);
    expect((error as AudioMixError).code).toBe('unsupported_os');
    expect(shell.callsOf('start_capture_mix')).toEqual([{ microphoneOnly: false }]);
  });

  it('microphone-only streams the "capture:chunk" frames', async () => {
    shell.handle('start_capture_mix', () => null);
    const stream = captureMix({ microphoneOnly: true });
    await flush(5);
    await shell.hostEmit('capture:chunk', [1, 2, 3, 4]);
    const reading = collect(stream);
    await stream.stop();
    expect(await reading).toEqual({ chunks: [[1, 2, 3, 4]], error: undefined });
    expect(shell.callsOf('stop_capture_mix')).toHaveLength(1);
    expect(shell.listenerCount('capture:chunk')).toBe(0);
  });
});

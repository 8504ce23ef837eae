import { act, render, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';

const toastError = vi.hoisted(() => vi.fn());
vi.mock('sonner', () => ({ toast: { error: toastError } }));

import { listInputDevices, useInputDevices, useMicrophonePermission, useMicrophoneTest } from './input-device-hooks';
import { computeBars, Waveform, WAVEFORM_FFT_SIZE } from './waveform';

// The web view's media devices as the tests script them.
class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}
class FakeStream {
  readonly tracks = [new FakeTrack()];
  constructor(readonly constraints: unknown) {}
  getTracks() {
    return this.tracks;
  }
  get stopped() {
    return this.tracks.every((t) => t.stopped);
  }
}
class FakeMedia extends EventTarget {
  granted = false;
  devices: Array<{ deviceId: string; label: string; kind: string }> = [];
  enumerations = 0;
  opened: FakeStream[] = [];
  refuse: Error | null = null;
  hold: ReturnType<typeof deferred<void>> | null = null;
  // With `holdAnswers`, each enumeration reads the devices when asked and answers when the test says.
  holdAnswers = false;
  answers: Array<ReturnType<typeof deferred<void>>> = [];
  async enumerateDevices() {
    this.enumerations += 1;
    const listed = this.devices.map((d) => ({ ...d, label: this.granted ? d.label : '', groupId: '', toJSON() {} }));
    if (this.holdAnswers) {
      const answer = deferred<void>();
      this.answers.push(answer);
      await answer.promise;
    }
    return listed;
  }
  async getUserMedia(constraints: unknown) {
    if (this.hold) await this.hold.promise;
    if (this.refuse) throw this.refuse;
    this.granted = true;
    const s = new FakeStream(constraints);
    this.opened.push(s);
    return s as unknown as MediaStream;
  }
}

let fakeMedia: FakeMedia;
let shell: FakeShell;

beforeEach(() => {
  fakeMedia = new FakeMedia();
  Object.defineProperty(navigator, 'mediaDevices', { value: fakeMedia, configurable: true });
  shell = installFakeShell();
  shell.handle('microphone_check_permission', () => 'granted');
  shell.handle('microphone_request_permission', () => 'granted');
  toastError.mockReset();
});
afterEach(() => {
  uninstallFakeShell();
  Reflect.deleteProperty(navigator, 'mediaDevices');
});

describe('listInputDevices', () => {
  it('primes blank labels with one throw-away capture, then lists inputs only', async () => {
    fakeMedia.devices = [
      { deviceId: 'a', label: 'TestVirtualMic', kind: 'audioinput' },
      { deviceId: 'v', label: 'Camera', kind: 'videoinput' },
      { deviceId: 'b', label: '   ', kind: 'audioinput' },
    ];
    const list = await listInputDevices();
    expect(list).toEqual([
      { deviceId: 'a', label: 'TestVirtualMic' },
      { deviceId: 'b', label: 'Microphone' },
    ]);
    expect(fakeMedia.opened).toHaveLength(1);
    expect(fakeMedia.opened[0].stopped).toBe(true);
    expect(fakeMedia.enumerations).toBe(2);
  });

  it('skips priming when every label is readable, and survives a refusal', async () => {
    fakeMedia.granted = true;
    fakeMedia.devices = [{ deviceId: 'a', label: ' USB Mic ', kind: 'audioinput' }];
    expect(await listInputDevices()).toEqual([{ deviceId: 'a', label: 'USB Mic' }]);
    expect(fakeMedia.opened).toHaveLength(0);

    fakeMedia.granted = false;
    fakeMedia.refuse = new Error('NotAllowedError');
    expect(await listInputDevices()).toEqual([{ deviceId: 'a', label: 'Microphone' }]);
  });
});

describe('useInputDevices', () => {
  it('lists once granted and refreshes on devicechange; nothing while not granted', async () => {
    fakeMedia.granted = true;
    fakeMedia.devices = [{ deviceId: 'a', label: 'Built-in', kind: 'audioinput' }];
    const { result, rerender } = renderHook(({ p }) => useInputDevices(p), { initialProps: { p: 'not_determined' as const } as { p: 'granted' | 'not_determined' } });
    await flush();
    expect(result.current).toEqual([]);
    expect(fakeMedia.enumerations).toBe(0);
    rerender({ p: 'granted' });
    await waitFor(() => expect(result.current).toHaveLength(1));
    fakeMedia.devices.push({ deviceId: 'b', label: 'USB Mic', kind: 'audioinput' });
    act(() => void fakeMedia.dispatchEvent(new Event('devicechange')));
    await waitFor(() => expect(result.current.map((d) => d.label)).toEqual(['Built-in', 'USB Mic']));
    rerender({ p: 'not_determined' });
    fakeMedia.devices.pop();
    act(() => void fakeMedia.dispatchEvent(new Event('devicechange')));
    await flush();
    expect(result.current).toHaveLength(2); // the last list is kept
  });
  it('a slow refresh that answers after a newer one never puts back the older list', async () => {
    fakeMedia.granted = true;
    fakeMedia.holdAnswers = true;
    fakeMedia.devices = [{ deviceId: 'a', label: 'Built-in', kind: 'audioinput' }];
    const { result } = renderHook(() => useInputDevices('granted'));
    await waitFor(() => expect(fakeMedia.answers).toHaveLength(1));
    // A microphone is plugged in while the first list is still being read.
    fakeMedia.devices.push({ deviceId: 'b', label: 'USB Mic', kind: 'audioinput' });
    act(() => void fakeMedia.dispatchEvent(new Event('devicechange')));
    await waitFor(() => expect(fakeMedia.answers).toHaveLength(2));
    await act(async () => {
      fakeMedia.answers[1].resolve();
      await flush();
    });
    expect(result.current.map((d) => d.label)).toEqual(['Built-in', 'USB Mic']);
    await act(async () => {
      fakeMedia.answers[0].resolve();
      await flush();
    });
    expect(result.current.map((d) => d.label)).toEqual(['Built-in', 'USB Mic']);
  });
});

describe('useMicrophonePermission', () => {
  it('starts not determined, follows the check and re-checks on focus', async () => {
    let answer = 'granted';
    shell.handle('microphone_check_permission', () => answer);
    const { result } = renderHook(() => useMicrophonePermission());
    expect(result.current.permission).toBe('not_determined');
    await waitFor(() => expect(result.current.permission).toBe('granted'));
    answer = 'denied';
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(result.current.permission).toBe('denied'));
    shell.fail('microphone_check_permission', 'bridge gone');
    act(() => void window.dispatchEvent(new Event('focus')));
    await flush();
    expect(result.current.permission).toBe('denied'); // a failed check changes nothing
  });

  it('request asks, then checks again', async () => {
    const { result } = renderHook(() => useMicrophonePermission());
    await act(() => result.current.request());
    expect(shell.callsOf('microphone_request_permission')).toHaveLength(1);
    expect(result.current.permission).toBe('granted');
  });
});

describe('useMicrophoneTest', () => {
  it('opens the chosen device, stops the previous stream on restart and on unmount', async () => {
    const { result, unmount } = renderHook(() => useMicrophoneTest());
    await act(() => result.current.start('dev-1'));
    expect(fakeMedia.opened[0].constraints).toEqual({ audio: { deviceId: { exact: 'dev-1' } } });
    expect(result.current.stream).toBe(fakeMedia.opened[0]);
    await act(() => result.current.start());
    expect(fakeMedia.opened[0].stopped).toBe(true);
    expect(fakeMedia.opened[1].constraints).toEqual({ audio: true });
    act(() => result.current.stop());
    expect(result.current.stream).toBeNull();
    expect(fakeMedia.opened[1].stopped).toBe(true);
    await act(() => result.current.start());
    unmount();
    expect(fakeMedia.opened[2].stopped).toBe(true);
  });

  it('a capture that opens after a newer start is closed at once', async () => {
    const { result } = renderHook(() => useMicrophoneTest());
    fakeMedia.hold = deferred<void>();
    let first!: Promise<void>;
    act(() => {
      first = result.current.start('slow');
    });
    act(() => result.current.stop());
    fakeMedia.hold.resolve();
    fakeMedia.hold = null;
    await act(() => first);
    expect(fakeMedia.opened[0].stopped).toBe(true);
    expect(result.current.stream).toBeNull();
  });

  it('a refused capture shows the error toast with the reason', async () => {
    fakeMedia.refuse = new Error('Permission denied');
    const { result } = renderHook(() => useMicrophoneTest());
    await act(() => result.current.start());
    expect(result.current.stream).toBeNull();
    expect(toastError).toHaveBeenCalledWith('Could not access microphone', { description: 'Permission denied' });
  });
});

describe('Waveform', () => {
  it.each([
    { bars: 24, window: 42 },
    { bars: 12, window: 85 },
  ])('$bars bars use windows of $window samples', ({ bars, window }) => {
    const samples = new Uint8Array(WAVEFORM_FFT_SIZE).fill(128);
    // Full scale only in the last window's last sample and in the unused tail.
    samples[bars * window - 1] = 255;
    for (let i = bars * window; i < WAVEFORM_FFT_SIZE; i += 1) samples[i] = 0;
    const frame = computeBars(samples, bars, 56);
    expect(frame.heights.slice(0, -1).every((h) => h === 6)).toBe(true);
    const level = Math.min(1, Math.sqrt(((127 / 128) ** 2) / window) * 2.8);
    expect(frame.heights[bars - 1]).toBeCloseTo(6 + level * 50, 6);
    expect(frame.peak).toBeCloseTo(level, 6);
  });

  it('silence keeps every bar at 6 px, idle, with a peak of 0; loud input is capped at the height', () => {
    const silent = computeBars(new Uint8Array(WAVEFORM_FFT_SIZE).fill(128), 24, 56);
    expect(silent.heights.every((h) => h === 6)).toBe(true);
    expect(silent.active.every((a) => !a)).toBe(true);
    expect(silent.peak).toBe(0);
    const loud = computeBars(new Uint8Array(WAVEFORM_FFT_SIZE).fill(0), 24, 56);
    expect(loud.heights.every((h) => h === 56)).toBe(true);
    expect(loud.active.every((a) => a)).toBe(true);
    expect(loud.peak).toBe(1);
  });

  it('paints from the analyser on animation frames and closes its context when the stream goes', async () => {
    const closed: number[] = [];
    let frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => {
      frames = [];
    });
    class FakeContext {
      createAnalyser() {
        return { fftSize: 0, getByteTimeDomainData: (a: Uint8Array) => a.fill(0) };
      }
      createMediaStreamSource() {
        return { connect() {}, disconnect() {} };
      }
      close() {
        closed.push(1);
        return Promise.resolve();
      }
    }
    vi.stubGlobal('AudioContext', FakeContext);
    const peaks: number[] = [];
    const stream = {} as MediaStream;
    const { container, rerender } = render(<Waveform stream={stream} bars={4} height={20} onPeak={(p) => peaks.push(p)} />);
    const bars = container.querySelectorAll('span');
    expect(bars).toHaveLength(4);
    act(() => frames.shift()!(0));
    expect(peaks).toEqual([1]);
    expect((bars[0] as HTMLElement).style.height).toBe('20px');
    rerender(<Waveform stream={null} bars={4} height={20} />);
    expect(closed).toHaveLength(1);
    expect((bars[0] as HTMLElement).style.height).toBe('6px');
    vi.unstubAllGlobals();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, type Deferred } from '@/shell/fake';
import { createByteStreamBridge, DEFAULT_DRAIN_MS, type ByteStreamBridgeOptions, type ChunkPusher, type EndSignal } from './byte-stream-bridge';
import { collect } from './testing';

// A scripted native side: each step is a deferred the test settles.
function nativeSide(overrides: Partial<ByteStreamBridgeOptions> = {}) {
  const log: string[] = [];
  const state = {
    push: null as ChunkPusher | null,
    end: null as EndSignal | null,
    onError: null as ((text: string) => void) | null,
    start: null as Deferred<void> | null,
    chunkSub: null as Deferred<() => void> | null,
    errorSub: null as Deferred<() => void> | null,
    holdSubscriptions: false,
    holdStart: false,
  };
  const options: ByteStreamBridgeOptions = {
    start: (push, end) => {
      log.push('start');
      state.push = push;
      state.end = end;
      if (!state.holdStart) return Promise.resolve();
      state.start = deferred<void>();
      return state.start.promise;
    },
    stop: (until) => {
      log.push(until === undefined ? 'stop' : `stop until ${until}`);
      return Promise.resolve();
    },
    listenChunk: (push) => {
      log.push('listen chunk');
      state.push = push;
      const off = () => void log.push('unlisten chunk');
      if (!state.holdSubscriptions) return Promise.resolve(off);
      state.chunkSub = deferred<() => void>();
      return state.chunkSub.promise.then(() => off);
    },
    listenError: (onError) => {
      log.push('listen error');
      state.onError = onError;
      const off = () => void log.push('unlisten error');
      if (!state.holdSubscriptions) return Promise.resolve(off);
      state.errorSub = deferred<() => void>();
      return state.errorSub.promise.then(() => off);
    },
    mapError: (text) => new Error(`mapped: ${text}`),
    ...overrides,
  };
  return { log, state, options };
}

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe('createByteStreamBridge', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('turns each payload into a chunk and ends after stop and the drain', async () => {
    const { log, state, options } = nativeSide();
    const bridge = createByteStreamBridge(options);
    await settle();
    state.push!([1, 2]);
    state.push!(new Uint8Array([3]));
    const reading = collect(bridge);
    const stopped = bridge.stop();
    await settle();
    expect(log).toEqual(['listen chunk', 'listen error', 'start', 'stop']);
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS);
    await stopped;
    expect(await reading).toEqual({ chunks: [[1, 2], [3]], error: undefined });
    expect(log.slice(-2).sort()).toEqual(['unlisten chunk', 'unlisten error']);
  });

  it('asks for the listeners and the start in one turn, without waiting for the listeners', () => {
    const { log, state, options } = nativeSide();
    state.holdSubscriptions = true;
    createByteStreamBridge(options);
    expect(log).toEqual(['listen chunk', 'listen error', 'start']);
  });

  it('stop before the subscriptions complete: stops after the start, releases each listener once they answer', async () => {
    const { log, state, options } = nativeSide();
    state.holdSubscriptions = true;
    const bridge = createByteStreamBridge(options);
    const stopped = bridge.stop();
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS);
    await stopped;
    state.chunkSub!.resolve(() => {});
    await settle();
    expect(log.filter((l) => l.startsWith('unlisten'))).toEqual([]);
    state.errorSub!.resolve(() => {});
    await settle();
    expect(log.filter((l) => l === 'start' || l === 'stop')).toEqual(['start', 'stop', 'stop']);
    expect(log.filter((l) => l.startsWith('unlisten')).sort()).toEqual(['unlisten chunk', 'unlisten error']);
    expect(await collect(bridge)).toEqual({ chunks: [], error: undefined });
  });

  it('a refused subscription fails the stream, stops the capture and releases the one that answered', async () => {
    const { log, options } = nativeSide({
      listenError: () => {
        log.push('listen error');
        return Promise.reject('the host bridge did not become ready');
      },
    });
    const bridge = createByteStreamBridge(options);
    await settle();
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS);
    const { error } = await collect(bridge);
    expect((error as Error).message).toBe('mapped: the host bridge did not become ready');
    expect(log.filter((l) => l === 'start' || l === 'stop')).toEqual(['start', 'stop']);
    expect(log.filter((l) => l.startsWith('unlisten'))).toEqual(['unlisten chunk']);
  });

  it('stop during a pending start: stops at once and again once the start lands', async () => {
    const { log, state, options } = nativeSide();
    state.holdStart = true;
    const bridge = createByteStreamBridge(options);
    await settle();
    expect(log).toContain('start');
    const stopped = bridge.stop();
    await settle();
    expect(log.filter((l) => l === 'stop')).toHaveLength(1);
    state.start!.resolve();
    await settle();
    expect(log.filter((l) => l === 'stop')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS);
    await stopped;
  });

  // A microphone slow to open: the release's stop reaches the host before the
  // start has answered. Sent again, it keeps its tail, or the host cuts it.
  it('a stop with a tail during a pending start goes out again with the same tail', async () => {
    for (const { stopsAtTime, cut, stops } of [
      { stopsAtTime: true, cut: false, stops: ['stop until 5300', 'stop until 5300'] },
      { stopsAtTime: true, cut: true, stops: ['stop until 5300', 'stop', 'stop'] },
      // A source that waits for the tail itself has sent nothing yet: one stop, after the tail.
      { stopsAtTime: false, cut: false, stops: ['stop'] },
    ]) {
      const { log, state, options } = nativeSide({ stopsAtTime });
      // The host answers a stop with a tail once the tail is captured.
      const tailCaptured = deferred<void>();
      options.stop = (until) => {
        log.push(until === undefined ? 'stop' : `stop until ${until}`);
        return until === undefined ? Promise.resolve() : tailCaptured.promise;
      };
      state.holdStart = true;
      vi.setSystemTime(5_000);
      const bridge = createByteStreamBridge(options);
      await settle();
      const stopped = bridge.stop(5_300);
      await settle();
      if (cut) void bridge.stop();
      state.start!.resolve();
      await settle();
      state.end?.();
      await vi.advanceTimersByTimeAsync(300 + DEFAULT_DRAIN_MS);
      await stopped;
      tailCaptured.resolve();
      expect(log.filter((l) => l.startsWith('stop')), JSON.stringify({ stopsAtTime, cut })).toEqual(stops);
    }
  });

  it('keeps chunks that arrive during the drain and drops those after it', async () => {
    const { state, options } = nativeSide();
    const bridge = createByteStreamBridge(options);
    await settle();
    const reading = collect(bridge);
    const stopped = bridge.stop();
    await vi.advanceTimersByTimeAsync(100);
    state.push!([100]);
    let ended = false;
    void stopped.then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(49);
    expect(ended).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(ended).toBe(true);
    await vi.advanceTimersByTimeAsync(10);
    state.push!([160]);
    expect((await reading).chunks).toEqual([[100]]);
  });

  // The host sends the marker after a stop's last chunk; the tail that comes
  // after the stop's answer is still kept, and nothing waits for the drain.
  it.each([
    { name: 'marker after the stop answered, tail in between', tailAfterAnswer: true, markerBeforeStop: false },
    { name: 'tail and marker before the stop answered', tailAfterAnswer: false, markerBeforeStop: false },
    { name: 'marker already in before the stop was asked', tailAfterAnswer: false, markerBeforeStop: true },
  ])('the end marker ends the drain at once without losing the tail: $name', async ({ tailAfterAnswer, markerBeforeStop }) => {
    const answer = deferred<void>();
    const { state, options } = nativeSide({ stop: () => answer.promise });
    const bridge = createByteStreamBridge(options);
    await settle();
    state.push!([1]);
    const reading = collect(bridge);
    if (markerBeforeStop) {
      state.push!([2]);
      state.end!();
    }
    let ended = false;
    const stopped = bridge.stop().then(() => (ended = true));
    await settle();
    if (!markerBeforeStop && !tailAfterAnswer) {
      state.push!([2]);
      state.end!();
    }
    answer.resolve();
    await settle();
    if (tailAfterAnswer) {
      await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS - 20);
      expect(ended).toBe(false);
      state.push!([2]);
      state.end!();
    }
    await settle();
    expect(ended).toBe(true);
    await stopped;
    expect(await reading).toEqual({ chunks: [[1], [2]], error: undefined });
  });

  // The release's tail: the host captures to its end and says where the
  // stream ends; a stop without a tail (an Escape) ends it at once.
  it('a native stop that takes the tail ends the stream at its end marker, before the stop answers', async () => {
    const answer = deferred<void>();
    const { log, state, options } = nativeSide({ stopsAtTime: true });
    options.stop = (until) => {
      log.push(until === undefined ? 'stop' : `stop until ${until}`);
      return until === undefined ? Promise.resolve() : answer.promise;
    };
    const bridge = createByteStreamBridge(options);
    await settle();
    const reading = collect(bridge);
    let ended = false;
    const stopped = bridge.stop(5_300).then(() => (ended = true));
    await settle();
    expect(log.filter((l) => l.startsWith('stop'))).toEqual(['stop until 5300']);
    state.push!([1]);
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS * 4);
    expect(ended).toBe(false);
    void bridge.stop();
    void bridge.stop();
    await settle();
    expect(log.filter((l) => l.startsWith('stop'))).toEqual(['stop until 5300', 'stop']);
    state.push!([2]);
    state.end!();
    await settle();
    expect(ended).toBe(true);
    await stopped;
    expect(await reading).toEqual({ chunks: [[1], [2]], error: undefined });
    answer.resolve();
  });

  it('a native stop without a tail is asked only once the tail has passed, or at once when a stop without one comes', async () => {
    for (const cut of [false, true]) {
      const { log, options } = nativeSide();
      const bridge = createByteStreamBridge(options);
      await settle();
      const stopped = bridge.stop(Date.now() + 300);
      await vi.advanceTimersByTimeAsync(cut ? 100 : 299);
      expect(log.filter((l) => l.startsWith('stop'))).toEqual([]);
      if (cut) void bridge.stop();
      else await vi.advanceTimersByTimeAsync(1);
      await settle();
      expect(log.filter((l) => l.startsWith('stop'))).toEqual(['stop']);
      await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS);
      await stopped;
    }
  });

  it('the end marker alone does not end the stream before the stop', async () => {
    const { state, options } = nativeSide();
    const bridge = createByteStreamBridge(options);
    await settle();
    state.end!();
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS * 2);
    state.push!([5]);
    const reading = collect(bridge);
    await bridge.stop();
    expect(await reading).toEqual({ chunks: [[5]], error: undefined });
  });

  it('a failed start delivers the queued chunks, then the mapped error, and stops by itself', async () => {
    const { log, state, options } = nativeSide();
    state.holdStart = true;
    const bridge = createByteStreamBridge(options);
    await settle();
    state.push!([9]);
    state.start!.reject('device not found: X');
    await settle();
    expect(log).toContain('stop');
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS);
    const { chunks, error } = await collect(bridge);
    expect(chunks).toEqual([[9]]);
    expect((error as Error).message).toBe('mapped: device not found: X');
    expect(log.filter((l) => l.startsWith('unlisten'))).toHaveLength(2);
  });

  it('a foreign capture is never stopped by a bridge whose start was refused', async () => {
    const { log, state, options } = nativeSide({ foreignCapture: (e) => (e as Error).message.includes('already') });
    state.holdStart = true;
    const bridge = createByteStreamBridge(options);
    await settle();
    state.start!.reject(new Error('already running'));
    await settle();
    await bridge.stop();
    expect(log).not.toContain('stop');
    expect(log.filter((l) => l.startsWith('unlisten'))).toHaveLength(2);
    expect(((await collect(bridge)).error as Error).message).toBe('mapped: already running');
  });

  it('a native error fails the stream after earlier chunks but does not stop it', async () => {
    const { log, state, options } = nativeSide();
    const bridge = createByteStreamBridge(options);
    await settle();
    state.push!([1]);
    state.onError!('stream error: Entity killed');
    await settle();
    expect(log).not.toContain('stop');
    const { chunks, error } = await collect(bridge);
    expect(chunks).toEqual([[1]]);
    expect((error as Error).message).toBe('mapped: stream error: Entity killed');
  });

  it('breaking out of for-await stops the capture and releases the listeners', async () => {
    const { log, state, options } = nativeSide();
    const bridge = createByteStreamBridge(options);
    await settle();
    state.push!([1]);
    const loop = (async () => {
      for await (const chunk of bridge) {
        expect(Array.from(chunk)).toEqual([1]);
        break;
      }
    })();
    await settle();
    expect(log).toContain('stop');
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS);
    await loop;
    expect(log.filter((l) => l.startsWith('unlisten'))).toHaveLength(2);
  });

  it('overlapping stops all wait for the one drain', async () => {
    const { log, options } = nativeSide();
    const bridge = createByteStreamBridge(options);
    await settle();
    const done: string[] = [];
    void bridge.stop().then(() => done.push('first'));
    void bridge.stop().then(() => done.push('second'));
    const iterator = bridge[Symbol.asyncIterator]();
    void iterator.return().then(() => done.push('return'));
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS - 1);
    expect(done).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(done.sort()).toEqual(['first', 'return', 'second']);
    expect(log.filter((l) => l === 'stop')).toHaveLength(1);
  });

  it('throw() stops, then rethrows what it was given', async () => {
    const { log, options } = nativeSide();
    const bridge = createByteStreamBridge(options);
    await settle();
    const thrown = bridge[Symbol.asyncIterator]().throw(new Error('consumer gave up'));
    const result = expect(thrown).rejects.toThrow('consumer gave up');
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS);
    await result;
    expect(log).toContain('stop');
  });

  it('a failing native stop still ends the stream', async () => {
    const { options } = nativeSide({ stop: () => Promise.reject('boom') });
    const bridge = createByteStreamBridge(options);
    await settle();
    const stopped = bridge.stop();
    await vi.advanceTimersByTimeAsync(DEFAULT_DRAIN_MS);
    await expect(stopped).resolves.toBeUndefined();
    expect(await collect(bridge)).toEqual({ chunks: [], error: undefined });
  });
});

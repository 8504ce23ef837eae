import { createAsyncQueue } from './async-queue';

/**
 * Longest wait after the native stop, so chunks already on their way still
 * arrive. A source that says where its stream ends cuts it short.
 */
export const DEFAULT_DRAIN_MS = 150;

export type ChunkPusher = (payload: ArrayLike<number>) => void;
/** The native side's word that its last chunk has been sent. */
export type EndSignal = () => void;
export type Unsubscribe = () => void | Promise<void>;

export interface ByteStreamBridgeOptions {
  /** Starts the native capture; chunks go to the pusher, the end of the stream to `end`. */
  start: (push: ChunkPusher, end: EndSignal) => Promise<unknown>;
  /**
   * Stops the native capture. With `until` (when `stopsAtTime`) it goes on
   * capturing until then; a later call without one ends that wait at once.
   */
  stop: (until?: number) => Promise<unknown>;
  /** The native stop takes the time its capture goes on until; without it the bridge waits itself. */
  stopsAtTime?: boolean;
  /** A separate chunk source (events), when chunks do not come through `start`. */
  listenChunk?: (push: ChunkPusher) => Promise<Unsubscribe>;
  /** Error texts from the native side. */
  listenError: (onError: (text: string) => void) => Promise<Unsubscribe>;
  /** Once the stream has ended and its listeners are let go: the chunk source's page end may go too. */
  released?: () => void;
  /** `failure`: what a refused start or stop rejected with (absent for an error event's text). */
  mapError: (text: string, failure?: unknown) => unknown;
  drainMs?: number;
  /**
   * A failed start whose error says the capture belongs to someone else
   * (the host's code `already_running`): the bridge then never sends the
   * native stop, which would stop or park that other capture.
   */
  foreignCapture?: (mapped: unknown, failure: unknown) => boolean;
}

export interface ByteStreamBridge extends AsyncIterable<Uint8Array> {
  /**
   * Stops the native capture, drains and ends the stream, then releases the
   * listeners without waiting for the host's answer. With `until` (wall-clock
   * epoch ms) the capture goes on until then; a later call without one ends
   * it at once. Every call shares one promise.
   */
  stop(until?: number): Promise<void>;
  [Symbol.asyncIterator](): AsyncIterator<Uint8Array> & {
    return(): Promise<IteratorResult<Uint8Array>>;
    throw(error?: unknown): Promise<IteratorResult<Uint8Array>>;
  };
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The promise `run` gives, or its throw as a rejection. */
function attempt<T>(run: () => Promise<T>): Promise<T> {
  try {
    return run();
  } catch (error) {
    return Promise.reject(error);
  }
}

export function createByteStreamBridge(options: ByteStreamBridgeOptions): ByteStreamBridge {
  const queue = createAsyncQueue<Uint8Array>();
  const drainMs = options.drainMs ?? DEFAULT_DRAIN_MS;
  let unsubscribeChunk: Unsubscribe | undefined;
  let unsubscribeError: Unsubscribe | undefined;
  let stopped = false;
  let stopping: Promise<void> | null = null;
  let ownsCapture = true;
  let markEnded: EndSignal = () => {};
  const ended = new Promise<void>((resolve) => (markEnded = resolve));

  const push: ChunkPusher = (payload) => queue.push(new Uint8Array(payload));

  // No chunk follows the end marker, so the drain stops there.
  const drain = () =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, drainMs);
      void ended.then(() => {
        clearTimeout(timer);
        resolve();
      });
    });

  // The listeners and the start are asked for in one turn: the host takes a
  // page's calls in the order they were sent, so its listeners are in place
  // before the capture starts, and the start need not wait for their answers.
  const subscriptions = [
    options.listenChunk ? attempt(() => options.listenChunk!(push)).then((off) => void (unsubscribeChunk = off)) : undefined,
    attempt(() => options.listenError((text) => queue.fail(options.mapError(text)))).then((off) => void (unsubscribeError = off)),
  ];
  const subscribed = Promise.all(subscriptions);
  const starting = attempt(() => options.start(push, markEnded));

  // After the subscriptions have answered, so a stop that came first still releases them.
  const release = async () => {
    await Promise.allSettled(subscriptions);
    const chunk = unsubscribeChunk;
    const error = unsubscribeError;
    unsubscribeChunk = undefined;
    unsubscribeError = undefined;
    await Promise.allSettled([chunk?.(), error?.()]);
    options.released?.();
  };

  // Set while a stop's tail is still being captured: ends it now.
  let cutTail: (() => void) | null = null;
  // The last native stop sent, with its tail's end: a stop that has to be sent
  // again after a late start must not drop the tail (the host would cut it).
  let sentStop: { until?: number } | null = null;

  const stopNative = async (until?: number): Promise<void> => {
    try {
      if (until !== undefined && options.stopsAtTime) {
        cutTail = () => {
          cutTail = null;
          sentStop = {};
          void options.stop().catch(() => {});
        };
        sentStop = { until };
        await options.stop(until);
        return;
      }
      if (until !== undefined) await tailWait(until);
      sentStop = {};
      await options.stop();
    } catch {
      // The stream ends regardless.
    } finally {
      cutTail = null;
    }
  };

  const tailWait = (until: number) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(done, Math.max(0, until - Date.now()));
      function done() {
        clearTimeout(timer);
        cutTail = null;
        resolve();
      }
      cutTail = done;
    });

  const stop = (until?: number): Promise<void> => {
    // One stop for all callers: a second call waits for the same drain, and
    // one without a tail ends a tail still being captured.
    if (stopping) {
      if (until === undefined) cutTail?.();
      return stopping;
    }
    stopped = true;
    stopping = (async () => {
      // The end marker comes after the last chunk: the stream can end there,
      // without waiting for the host's answer to the stop.
      if (ownsCapture) await Promise.race([ended, stopNative(until).then(drain)]);
      // The stream ends first: the reader (the speech session) can send its end
      // of audio now, not after the host has answered the unsubscriptions.
      queue.close();
      void release();
    })();
    return stopping;
  };

  void (async () => {
    const [subscriptions, start] = await Promise.allSettled([subscribed, starting]);
    const failed = start.status === 'rejected' ? start : subscriptions.status === 'rejected' ? subscriptions : null;
    if (!failed) {
      // The first native stop may have reached the host before the start did;
      // one still waiting for its tail goes out after the start anyway.
      const resend = sentStop as { until?: number } | null;
      if (stopped && resend) await options.stop(resend.until).catch(() => {});
      return;
    }
    const mapped = options.mapError(messageOf(failed.reason), failed.reason);
    if (failed === start && options.foreignCapture?.(mapped, failed.reason)) ownsCapture = false;
    queue.fail(mapped);
    if (stopped) {
      await release();
    } else {
      void stop();
    }
  })();

  let reader: AsyncIterator<Uint8Array> | null = null;
  const read = () => (reader ??= queue[Symbol.asyncIterator]());

  return {
    stop,
    [Symbol.asyncIterator]() {
      return {
        next: () => read().next(),
        async return(): Promise<IteratorResult<Uint8Array>> {
          await stop();
          return { value: undefined, done: true };
        },
        async throw(error?: unknown): Promise<IteratorResult<Uint8Array>> {
          await stop();
          throw error;
        },
      };
    },
  };
}

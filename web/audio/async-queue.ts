/**
 * Unbounded first-in first-out stream: a producer pushes, closes or fails it;
 * consumers read it with `for await`. Every iteration is its own reader of the
 * one shared buffer, so two readers split the values between them.
 */
export interface AsyncQueue<T> extends AsyncIterable<T> {
  /** Appends a value; dropped once the queue is closed or failed. */
  push(value: T): void;
  /** Ends the stream after the buffered values; ignored when already ended. */
  close(): void;
  /** Ends the stream with `err` after the buffered values; only the first end counts. */
  fail(err: unknown): void;
  /** True after `close` or `fail`. */
  readonly closed: boolean;
  /** Number of values waiting to be read. */
  readonly size: number;
}

export function createAsyncQueue<T>(): AsyncQueue<T> {
  // A head index instead of Array.shift keeps reads O(1) when a slow reader
  // lets the buffer grow; the consumed prefix is dropped in batches.
  let items: T[] = [];
  let head = 0;
  let closed = false;
  let failed = false;
  let error: unknown;
  let waiters: Array<() => void> = [];

  const wakeAll = () => {
    if (waiters.length === 0) return;
    const woken = waiters;
    waiters = [];
    for (const wake of woken) wake();
  };

  const take = (): T => {
    const value = items[head] as T;
    items[head] = undefined as T;
    head += 1;
    if (head === items.length) {
      items = [];
      head = 0;
    } else if (head >= 1024 && head * 2 >= items.length) {
      items = items.slice(head);
      head = 0;
    }
    return value;
  };

  const next = async (): Promise<IteratorResult<T>> => {
    for (;;) {
      if (head < items.length) return { value: take(), done: false };
      if (failed) throw error;
      if (closed) return { value: undefined, done: true };
      await new Promise<void>((resolve) => waiters.push(resolve));
    }
  };

  return {
    push(value: T) {
      if (closed) return;
      items.push(value);
      wakeAll();
    },
    close() {
      if (closed) return;
      closed = true;
      wakeAll();
    },
    fail(err: unknown) {
      if (closed) return;
      failed = true;
      error = err;
      closed = true;
      wakeAll();
    },
    get closed() {
      return closed;
    },
    get size() {
      return items.length - head;
    },
    [Symbol.asyncIterator](): AsyncIterator<T> {
      return {
        next,
        // Leaving a loop early only stops this reader; the queue stays usable.
        async return(): Promise<IteratorResult<T>> {
          return { value: undefined, done: true };
        },
      };
    },
  };
}

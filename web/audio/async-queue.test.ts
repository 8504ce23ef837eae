import { describe, expect, it } from 'vitest';
import { createAsyncQueue, type AsyncQueue } from './async-queue';

async function drain<T>(q: AsyncIterable<T>): Promise<{ values: T[]; error?: unknown }> {
  const values: T[] = [];
  try {
    for await (const v of q) values.push(v);
    return { values };
  } catch (error) {
    return { values, error };
  }
}

const boom = new Error('boom');

describe('createAsyncQueue', () => {
  const cases: Array<{
    name: string;
    run: (q: AsyncQueue<number>) => void;
    values: number[];
    error?: unknown;
  }> = [
    { name: 'close ends after buffered values', run: (q) => { q.push(1); q.push(2); q.close(); }, values: [1, 2] },
    { name: 'fail after close is ignored', run: (q) => { q.push(1); q.close(); q.fail(boom); }, values: [1] },
    { name: 'close after fail keeps the error', run: (q) => { q.fail(boom); q.close(); }, values: [], error: boom },
    { name: 'push after close is dropped', run: (q) => { q.push(1); q.close(); q.push(2); }, values: [1] },
    { name: 'push after fail is dropped', run: (q) => { q.fail(boom); q.push(2); }, values: [], error: boom },
    { name: 'values before fail come first', run: (q) => { q.push(1); q.push(2); q.fail(boom); }, values: [1, 2], error: boom },
    { name: 'only the first fail counts', run: (q) => { q.fail(boom); q.fail(new Error('second')); }, values: [], error: boom },
    { name: 'non-Error failures are thrown as given', run: (q) => { q.fail('text'); }, values: [], error: 'text' },
  ];

  it.each(cases)('$name', async ({ run, values, error }) => {
    const q = createAsyncQueue<number>();
    run(q);
    expect(q.closed).toBe(true);
    const got = await drain(q);
    expect(got.values).toEqual(values);
    expect(got.error).toBe(error);
  });

  it('wakes a waiting reader on push, close and fail', async () => {
    const q = createAsyncQueue<number>();
    const reader = drain(q);
    await Promise.resolve();
    q.push(1);
    await new Promise((r) => setTimeout(r, 0));
    q.push(2);
    q.fail(boom);
    expect(await reader).toEqual({ values: [1, 2], error: boom });

    const q2 = createAsyncQueue<number>();
    const waiting = drain(q2);
    await new Promise((r) => setTimeout(r, 0));
    q2.close();
    expect(await waiting).toEqual({ values: [] });
  });

  it('a reader that starts after the failure still gets the rest, then the error', async () => {
    const q = createAsyncQueue<number>();
    q.push(7);
    q.fail(boom);
    expect(await drain(q)).toEqual({ values: [7], error: boom });
    // A second late reader finds the buffer empty and only sees the error.
    expect(await drain(q)).toEqual({ values: [], error: boom });
  });

  it('two readers split the values, each exactly once, and both see the end', async () => {
    const q = createAsyncQueue<number>();
    const a = drain(q);
    const b = drain(q);
    for (let i = 0; i < 200; i += 1) {
      q.push(i);
      if (i % 7 === 0) await new Promise((r) => setTimeout(r, 0));
    }
    q.close();
    const [ra, rb] = await Promise.all([a, b]);
    expect(ra.values.length).toBeGreaterThan(0);
    expect(rb.values.length).toBeGreaterThan(0);
    expect([...ra.values, ...rb.values].sort((x, y) => x - y)).toEqual(
      Array.from({ length: 200 }, (_, i) => i),
    );
    // Each reader still sees its own share in order.
    for (const r of [ra, rb]) expect([...r.values].sort((x, y) => x - y)).toEqual(r.values);
  });

  it('keeps order and loses nothing across a large unread backlog', async () => {
    const q = createAsyncQueue<number>();
    const n = 50_000;
    for (let i = 0; i < n; i += 1) q.push(i);
    expect(q.size).toBe(n);
    let expected = 0;
    let outOfOrder = 0;
    for await (const v of q) {
      if (v !== expected) outOfOrder += 1;
      expected += 1;
      if (expected === n / 2) {
        // Interleave pushes with reads while the consumed prefix is compacted.
        for (let i = n; i < n + 10; i += 1) q.push(i);
      }
      if (expected === n + 10) q.close();
    }
    expect(outOfOrder).toBe(0);
    expect(expected).toBe(n + 10);
    expect(q.size).toBe(0);
  });

  it('breaking out of one reader leaves the rest for the next reader', async () => {
    const q = createAsyncQueue<number>();
    [1, 2, 3].forEach((v) => q.push(v));
    q.close();
    for await (const v of q) {
      expect(v).toBe(1);
      break;
    }
    expect(await drain(q)).toEqual({ values: [2, 3] });
  });
});

// The cache defaults, with fake timers: retry timing, freshness, focus.
import { focusManager, MutationObserver, QueryObserver } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createQueryCache } from './query-cache';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('query cache defaults', () => {
  it('retries a failing query three times after 1 s, 2 s and 4 s', async () => {
    const cache = createQueryCache();
    const calledAt: number[] = [];
    const start = Date.now();
    const observer = new QueryObserver(cache, {
      queryKey: ['failing'],
      queryFn: () => {
        calledAt.push(Date.now() - start);
        return Promise.reject(new Error('server error'));
      },
    });
    const unsubscribe = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calledAt).toEqual([0, 1000, 3000, 7000]);
    expect(observer.getCurrentResult().error?.message).toBe('server error');
    unsubscribe();
  });

  it('never retries a mutation', async () => {
    const cache = createQueryCache();
    let calls = 0;
    const observer = new MutationObserver(cache, {
      mutationFn: () => {
        calls += 1;
        return Promise.reject(new Error('refused'));
      },
    });
    await expect(observer.mutate()).rejects.toThrow('refused');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toBe(1);
  });

  it('serves a 10 s old result without a request and refetches after 30 s on mount', async () => {
    const cache = createQueryCache();
    let calls = 0;
    const options = { queryKey: ['list'], queryFn: async () => ++calls };
    const first = new QueryObserver(cache, options);
    const stop = first.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    stop();
    expect(calls).toBe(1);

    await vi.advanceTimersByTimeAsync(10_000);
    const second = new QueryObserver(cache, options);
    const stopSecond = second.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(1);
    expect(second.getCurrentResult().data).toBe(1);
    stopSecond();

    await vi.advanceTimersByTimeAsync(21_000);
    const third = new QueryObserver(cache, options);
    const stopThird = third.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(2);
    stopThird();
  });

  it('refetches nothing when the window regains focus', async () => {
    const cache = createQueryCache();
    let calls = 0;
    const observer = new QueryObserver(cache, { queryKey: ['focus'], queryFn: async () => ++calls });
    const stop = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(60_000);
    focusManager.setFocused(false);
    focusManager.setFocused(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(1);
    stop();
    focusManager.setFocused(undefined);
  });
});

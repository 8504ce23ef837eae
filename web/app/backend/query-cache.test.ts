// The cache defaults, with fake timers: retry timing, freshness, focus.
import { focusManager, MutationObserver, onlineManager, QueryObserver } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';

import { TRPCClientError } from '@trpc/client';
import { createQueryCache, switchCacheUser } from './query-cache';
import { rpc } from './rpc-client';
import { backendUnreachable, resetReachabilityForTests } from './reachability';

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

  it('a query that gets no answer keeps its data and keeps trying, 3 s apart doubling to a minute, until one comes', async () => {
    resetReachabilityForTests();
    const cache = createQueryCache();
    const calledAt: number[] = [];
    const start = Date.now();
    let down = false;
    const observer = new QueryObserver(cache, {
      queryKey: [['history', 'list']],
      queryFn: () => {
        calledAt.push(Date.now() - start);
        return down ? Promise.reject(new TRPCClientError('Failed to fetch')) : Promise.resolve(['kept']);
      },
    });
    const unsubscribe = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    down = true;
    calledAt.length = 0;
    void observer.refetch();
    await vi.advanceTimersByTimeAsync(0);
    expect(backendUnreachable()).toBe(true);
    await vi.advanceTimersByTimeAsync(240_000);
    const gaps = calledAt.slice(1).map((t, i) => t - calledAt[i]);
    expect(gaps.slice(0, 6)).toEqual([3000, 6000, 12_000, 24_000, 48_000, 60_000]);
    expect(observer.getCurrentResult()).toMatchObject({ status: 'success', data: ['kept'] });
    down = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(observer.getCurrentResult()).toMatchObject({ status: 'success', fetchStatus: 'idle', data: ['kept'] });
    expect(backendUnreachable()).toBe(false);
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

describe('the network mode', () => {
  afterEach(() => onlineManager.setOnline(true));

  // A procedure's key starts with its path; the host's entries are named by a word.
  it.each([
    ['the host', ['preferences'], 'runs'],
    ['a backend procedure', rpc.dictionary.list.queryKey(), 'waits'],
  ])('offline, a query of %s %s', async (_who, queryKey, outcome) => {
    onlineManager.setOnline(false);
    const cache = createQueryCache();
    // Mounted as the provider does: that is what resumes paused work when the network is back.
    cache.mount();
    onTestFinished(() => cache.unmount());
    const queryFn = vi.fn(async () => 'answer');
    const observer = new QueryObserver(cache, { queryKey, queryFn });
    const unsubscribe = observer.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(queryFn).toHaveBeenCalledTimes(outcome === 'runs' ? 1 : 0);
    onlineManager.setOnline(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(observer.getCurrentResult().data).toBe('answer');
    unsubscribe();
  });

  it.each([
    ['the host', undefined, 'runs'],
    ['a backend procedure', rpc.dictation.deleteSession.mutationKey(), 'waits'],
  ])('offline, a mutation of %s %s', async (_who, mutationKey, outcome) => {
    onlineManager.setOnline(false);
    const cache = createQueryCache();
    // Mounted as the provider does: that is what resumes paused work when the network is back.
    cache.mount();
    onTestFinished(() => cache.unmount());
    const mutationFn = vi.fn(async () => 'done');
    const observer = new MutationObserver(cache, { mutationKey, mutationFn });
    const done = observer.mutate();
    await vi.advanceTimersByTimeAsync(0);
    expect(mutationFn).toHaveBeenCalledTimes(outcome === 'runs' ? 1 : 0);
    onlineManager.setOnline(true);
    await expect(done).resolves.toBe('done');
  });
});

describe('switchCacheUser', () => {
  // Keys as the RPC builds them (a procedure path first): the user's own data.
  const LIST = [['dictionary', 'list'], { type: 'query' }];
  const OTHER = [['snippets', 'list'], { type: 'query' }];
  /** A list whose answers the test hands out, tagged with the user they were asked for. */
  function heldList() {
    const asked: { user: string; answer: (items: string[]) => void }[] = [];
    let user = 'A';
    return {
      asked,
      setUser: (next: string) => (user = next),
      queryFn: () => new Promise<string[]>((answer) => asked.push({ user, answer })),
    };
  }

  it('drops the previous user’s data and a late answer of theirs; the watched list is fetched for the next user', async () => {
    const cache = createQueryCache();
    const list = heldList();
    cache.setQueryData(OTHER, ['A’s other list']);
    expect(switchCacheUser(cache, 'A')).toBe(false);
    const observer = new QueryObserver(cache, { queryKey: LIST, queryFn: list.queryFn, staleTime: 0 });
    const shown: (string[] | undefined)[] = [];
    const stop = observer.subscribe((result) => shown.push(result.data));
    await vi.waitFor(() => expect(list.asked).toHaveLength(1));
    list.asked[0].answer(['A’s first']);
    await vi.waitFor(() => expect(observer.getCurrentResult().data).toEqual(['A’s first']));

    // A refetch for A is still on its way when B signs in.
    void observer.refetch();
    await vi.waitFor(() => expect(list.asked).toHaveLength(2));
    list.setUser('B');
    expect(switchCacheUser(cache, 'B')).toBe(true);
    expect(observer.getCurrentResult().data).toBeUndefined();
    expect(cache.getQueryData(OTHER)).toBeUndefined();
    await vi.waitFor(() => expect(list.asked).toHaveLength(3));
    expect(list.asked[2].user).toBe('B');

    list.asked[1].answer(['A’s late']);
    await vi.advanceTimersByTimeAsync(10);
    expect(observer.getCurrentResult().data).toBeUndefined();
    list.asked[2].answer(['B’s']);
    await vi.waitFor(() => expect(observer.getCurrentResult().data).toEqual(['B’s']));
    expect(shown.flat()).not.toContain('A’s late');
    stop();
  });

  it('asks nothing for nobody after a sign-out, and keeps everything for the same user', async () => {
    const cache = createQueryCache();
    const list = heldList();
    switchCacheUser(cache, 'A');
    const observer = new QueryObserver(cache, { queryKey: LIST, queryFn: list.queryFn });
    const stop = observer.subscribe(() => {});
    await vi.waitFor(() => expect(list.asked).toHaveLength(1));
    list.asked[0].answer(['A’s']);
    await vi.waitFor(() => expect(observer.getCurrentResult().data).toEqual(['A’s']));
    expect(switchCacheUser(cache, 'A')).toBe(false);
    expect(observer.getCurrentResult().data).toEqual(['A’s']);

    expect(switchCacheUser(cache, null)).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(observer.getCurrentResult().data).toBeUndefined();
    expect(list.asked).toHaveLength(1);
    stop();
  });

  it('keeps what the host answered (preferences, launch at login) across a change of user, and asks it again', async () => {
    const cache = createQueryCache();
    switchCacheUser(cache, 'A');
    let reads = 0;
    const observer = new QueryObserver(cache, { queryKey: ['preferences'], queryFn: async () => ({ updates: { automatic: false }, read: ++reads }) });
    const shown: unknown[] = [];
    const stop = observer.subscribe((result) => shown.push(result.data));
    await vi.waitFor(() => expect(observer.getCurrentResult().data).toEqual({ updates: { automatic: false }, read: 1 }));
    cache.setQueryData(['autostart'], true);
    shown.length = 0;

    for (const next of [null, 'B']) {
      expect(switchCacheUser(cache, next)).toBe(true);
      expect(observer.getCurrentResult().data).toMatchObject({ updates: { automatic: false } });
      expect(cache.getQueryData(['autostart'])).toBe(true);
    }
    await vi.waitFor(() => expect(reads).toBe(3));
    expect(shown.filter((data) => data === undefined)).toEqual([]);
    stop();
  });
});

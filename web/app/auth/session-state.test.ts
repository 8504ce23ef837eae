// When the session is read again: first use, the page becoming visible (at
// most once per 5 s), the network coming back; and what a failed read keeps.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { AuthResult, AuthSession } from './auth-client';
import { SessionStore } from './session-state';

let visibility: DocumentVisibilityState = 'visible';

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const signedIn: AuthResult<AuthSession> = {
  data: { session: { id: 's', userId: 'u1', expiresAt: '' }, user: { id: 'u1', email: 'u1@x.test', name: 'u1' } },
  error: null,
};

function storeWith(answers: AuthResult<AuthSession | null>[]) {
  const read = vi.fn(async () => answers.shift() ?? signedIn);
  const store = new SessionStore(read);
  return { store, read };
}

async function becomeVisible() {
  visibility = 'hidden';
  document.dispatchEvent(new Event('visibilitychange'));
  visibility = 'visible';
  document.dispatchEvent(new Event('visibilitychange'));
  await vi.advanceTimersByTimeAsync(0);
}

describe('SessionStore', () => {
  it('reads on first use, then on visibility at most once per 5 s, and when back online', async () => {
    const { store, read } = storeWith([]);
    const stop = store.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(1);
    expect(store.getSnapshot()).toMatchObject({ isPending: false, error: null });

    await becomeVisible();
    expect(read).toHaveBeenCalledTimes(1); // within 5 s of the first read
    await vi.advanceTimersByTimeAsync(5000);
    await becomeVisible();
    await becomeVisible();
    expect(read).toHaveBeenCalledTimes(2);

    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(3);
    stop();
    store.reset();
  });

  it('keeps the known session when a read fails, and the newest read wins', async () => {
    const { store } = storeWith([signedIn, { data: null, error: { message: 'error sending request: timed out' } }]);
    await store.refetch();
    await store.refetch();
    expect(store.getSnapshot().data?.user.id).toBe('u1');
    expect(store.getSnapshot().error?.message).toBe('error sending request: timed out');

    let release!: (v: AuthResult<AuthSession | null>) => void;
    const slow = new Promise<AuthResult<AuthSession | null>>((r) => (release = r));
    const reads = [() => slow, async () => ({ data: null, error: null })];
    const racing = new SessionStore(() => reads.shift()!());
    const older = racing.refetch();
    await racing.refetch();
    release(signedIn);
    await older;
    expect(racing.getSnapshot().data).toBeNull();
  });
});

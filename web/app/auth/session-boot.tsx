// Drops the previous user's server data and re-runs the route guards when the
// signed-in user changes, so nothing of theirs stays on screen. The first
// answer after start triggers nothing, unless it holds a user the route
// guard decided no one was signed in for (a sign-in finished before this
// mounted).
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useRouter } from '@tanstack/react-router';
import { useEffect, useRef } from 'react';

import { switchCacheUser } from '@/app/backend/query-cache';

import { takeMissedSignIn, type SessionSnapshot } from './session-state';
import { useSession } from './use-auth';

/**
 * Feeds session snapshots; calls `onChange` when the user id changes after
 * the first answer, or for a first answer that `missedSignIn` says the route
 * guard has not seen.
 */
export function createUserChangeTracker(
  onChange: (userId: string | null) => void,
  missedSignIn: (userId: string | null) => boolean = () => false,
) {
  let seen = false;
  let last: string | null = null;
  return (snapshot: Pick<SessionSnapshot, 'isPending' | 'data'>) => {
    if (snapshot.isPending) return;
    const userId = snapshot.data?.user?.id ?? null;
    if (seen && userId === last) return;
    const first = !seen;
    seen = true;
    last = userId;
    if (!first || missedSignIn(userId)) onChange(userId);
  };
}

export function refreshEverything(queryClient: QueryClient, router: { invalidate: () => unknown }, userId: string | null): void {
  // The previous user's data goes before the guards route anyone anywhere;
  // with the same user (a sign-in the guard missed) a refresh is enough.
  if (!switchCacheUser(queryClient, userId)) void queryClient.invalidateQueries();
  void Promise.resolve(router.invalidate()).catch(() => {});
}

export function SessionBoot(): null {
  const session = useSession();
  const queryClient = useQueryClient();
  const router = useRouter();
  const latest = useRef({ queryClient, router });
  latest.current = { queryClient, router };
  const track = useRef<ReturnType<typeof createUserChangeTracker> | null>(null);
  if (!track.current) {
    track.current = createUserChangeTracker(
      (userId) => refreshEverything(latest.current.queryClient, latest.current.router, userId),
      takeMissedSignIn,
    );
  }
  const userId = session.data?.user?.id ?? null;
  useEffect(() => {
    // Only the pending flag and the user id matter, so a refreshed session of the same user triggers nothing.
    track.current?.({ isPending: session.isPending, data: session.data });
  }, [session.isPending, userId]);
  return null;
}

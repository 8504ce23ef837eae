// The matched page, or, when the guard could not reach the backend and there
// is no signed-in user's page to show, a short notice with a retry in its
// place. The chrome and the boots stay mounted. While the backend cannot be
// reached a page keeps what it already holds under a notice, and the guard
// and the failed queries are tried again by themselves, further apart each
// time, until an answer comes.
import { useQueryClient } from '@tanstack/react-query';
import { Outlet, useRouter, useRouterState } from '@tanstack/react-router';
import { lazy, Suspense, useEffect, useRef, useSyncExternalStore } from 'react';
import { watchedByPage } from '@/app/backend/query-cache';
import { backendUnreachable, outageRetryDelay, subscribeReachability } from '@/app/backend/reachability';
import { useI18n } from '@/i18n/i18n';
import { isBarePath } from './app-shell';

// Rarely shown, and it brings the kit's button: not part of the first screen's script.
const GuardFailureView = lazy(() => import('./guard-failure-view').then((m) => ({ default: m.GuardFailureView })));

interface GuardState {
  failure: Error | null;
  signedInBefore: boolean;
}

function useGuardState(): GuardState {
  const failure = useRouterState({
    select: (state) => (state.matches[0]?.context as { guardFailure?: Error | null } | undefined)?.guardFailure ?? null,
  });
  const signedInBefore = useRouterState({
    select: (state) => (state.matches[0]?.context as { signedInBefore?: boolean } | undefined)?.signedInBefore === true,
  });
  return { failure, signedInBefore };
}

function useBackendUnreachable(): boolean {
  return useSyncExternalStore(subscribeReachability, backendUnreachable, backendUnreachable);
}

/** While the backend is out of reach: the guard and the failed queries again, a little later each time. */
function useOutageRecovery(down: boolean): void {
  const router = useRouter();
  const client = useQueryClient();
  const wasDown = useRef(false);
  useEffect(() => {
    if (!down) {
      // Back: what failed or is still waiting out a retry is asked again now.
      if (wasDown.current) void client.invalidateQueries({ predicate: (q) => q.state.status === 'error' || q.state.fetchFailureCount > 0 });
      wasDown.current = false;
      return;
    }
    wasDown.current = true;
    let failures = 0;
    let disposed = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const tryAgain = async () => {
      timer = null;
      failures += 1;
      // The guard asks for the session: its answer says whether the server is back.
      await Promise.resolve(router.invalidate()).catch(() => {});
      if (disposed) return;
      if (backendUnreachable()) {
        await client
          .refetchQueries({ type: 'active', predicate: (q) => q.state.status === 'error' || q.state.fetchFailureCount > 0 })
          .catch(() => {});
      }
      if (!disposed) timer = setTimeout(() => void tryAgain(), outageRetryDelay(failures));
    };
    timer = setTimeout(() => void tryAgain(), outageRetryDelay(0));
    return () => {
      disposed = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [down, router, client]);
}

const fromBackend = (key: readonly unknown[]) => Array.isArray(key[0]);

/**
 * While the backend is out of reach: true when the page on screen asks the
 * backend for something and holds none of it yet (it would only show a
 * skeleton). A page that asks nothing, or holds a result, has something to show.
 * The dictation's own lists are always watched and say nothing about the page.
 */
function useNothingToShow(down: boolean): boolean {
  const client = useQueryClient();
  const read = () => {
    if (!down) return false;
    const asked = client.getQueryCache().findAll({ type: 'active', predicate: (q) => fromBackend(q.queryKey) && watchedByPage(q) });
    return asked.length > 0 && asked.every((q) => q.state.data === undefined);
  };
  return useSyncExternalStore((changed) => client.getQueryCache().subscribe(changed), read, read);
}

function OutageNotice() {
  const { t } = useI18n();
  return (
    <div
      data-slot="outage-notice"
      role="status"
      className="shrink-0 border-b-2 border-border bg-gold/25 px-4 py-1.5 text-sm font-semibold text-foreground"
    >
      {t.nav.outage}
    </div>
  );
}

export function GuardedOutlet() {
  const { failure, signedInBefore } = useGuardState();
  const unreachable = useBackendUnreachable();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const down = unreachable || failure !== null;
  useOutageRecovery(down);
  const nothing = useNothingToShow(down);
  const bare = isBarePath(pathname);
  const retryView = (
    <Suspense fallback={null}>
      <GuardFailureView />
    </Suspense>
  );
  // Nobody known to be signed in: there is no page of theirs to show.
  if (failure && (!signedInBefore || bare)) return retryView;
  // A page with nothing to show yet gives its place to the retry view, but
  // stays mounted out of sight (the same element either way, so it is never
  // remounted): its queries go on trying and it is back the moment one is answered.
  const waiting = down && !bare && nothing;
  return (
    <>
      {down && !bare && !waiting ? <OutageNotice /> : null}
      <div data-slot="page-slot" className={waiting ? 'hidden' : 'contents'}>
        <Outlet />
      </div>
      {waiting ? retryView : null}
    </>
  );
}

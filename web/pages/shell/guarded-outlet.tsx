// The matched page, or, when the guard could not reach the backend, a short
// notice with a retry in its place. The chrome and the boots stay mounted.
import { Outlet, useRouterState } from '@tanstack/react-router';
import { lazy, Suspense } from 'react';

// Rarely shown, and it brings the kit's button: not part of the first screen's script.
const GuardFailureView = lazy(() => import('./guard-failure-view').then((m) => ({ default: m.GuardFailureView })));

function useGuardFailure(): Error | null {
  return useRouterState({
    select: (state) => (state.matches[0]?.context as { guardFailure?: Error | null } | undefined)?.guardFailure ?? null,
  });
}

export function GuardedOutlet() {
  const failure = useGuardFailure();
  return failure ? (
    <Suspense fallback={null}>
      <GuardFailureView />
    </Suspense>
  ) : (
    <Outlet />
  );
}

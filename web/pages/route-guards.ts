// What the router asks before every navigation: is someone signed in, and
// have they finished onboarding. The answers are read fresh each time.
import { redirect } from '@tanstack/react-router';
import { authClient, type AuthResult, type AuthSession } from '@/app/auth/auth-client';
import { noteUserSeenByGuard } from '@/app/auth/session-state';
import { queryClient, switchCacheUser } from '@/app/backend/query-cache';
import { isMacPlatform } from '@/app/desktop-platform';

export interface GuardSources {
  getSession: () => Promise<AuthResult<AuthSession | null>>;
  getOnboardingStatus: () => Promise<{ completed: boolean }>;
  /** Hears who a session answer names before any page is let through; a refused read names nobody. */
  seenUser?: (userId: string | null) => void;
}

// The RPC client is not part of the first screen's script; its fetch starts
// with the session question so a signed-in user does not wait for it after.
const loadRpcClient = () => import('@/app/backend/rpc-client').then((m) => m.rpcClient);

export const liveGuardSources: GuardSources = {
  getSession: () => {
    void loadRpcClient();
    return authClient.getSession();
  },
  // Straight through the client, never the query cache: a finished onboarding
  // must count at the very next navigation.
  getOnboardingStatus: () => loadRpcClient().then((client) => client.onboarding.getStatus.query()),
  // A user who changed behind the session watcher's back (an expired cookie,
  // say) loses the previous one's data here, before their first page.
  seenUser: (userId) => switchCacheUser(queryClient, userId),
};

/** The session or the status could not be read at all; the user is not signed out. */
export class GuardUnavailableError extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause));
    this.name = 'GuardUnavailableError';
  }
}

const SUCCESS_PATH = '/onboarding/success';

// Whether the last answer the guard had named a signed-in user: while the
// backend cannot be reached, that user's pages still show what they hold.
let lastAnswerSignedIn = false;

/** True when the guard's last answer held a signed-in, onboarded user. */
export function guardLastSawSignedIn(): boolean {
  return lastAnswerSignedIn;
}

/** Tests only: a guard that has seen nobody yet. */
export function forgetGuardAnswersForTests(): void {
  lastAnswerSignedIn = false;
}

function isOnboardingPath(path: string): boolean {
  return path === '/onboarding' || path.startsWith('/onboarding/');
}

/**
 * Where a navigation to `path` must go instead, or null when it may proceed.
 * Throws GuardUnavailableError when the backend gave no answer.
 */
export async function guardDestination(path: string, sources: GuardSources = liveGuardSources): Promise<string | null> {
  const session = await sources.getSession();
  // An answer with a status (401, 500…) is a refusal and counts as signed out;
  // no status means the request never got an answer.
  if (session.error && session.error.status === undefined) throw new GuardUnavailableError(session.error.message);
  const userId = session.data?.user?.id ?? null;
  noteUserSeenByGuard(userId);
  // A refusal (a 5xx, say) routes as signed out but says nothing of who is
  // signed in: the session store keeps its user, and so does the cache.
  if (!session.error) sources.seenUser?.(userId);
  if (!session.data?.user) {
    lastAnswerSignedIn = false;
    return path === '/' ? null : '/';
  }

  let status: { completed: boolean };
  try {
    status = await sources.getOnboardingStatus();
  } catch (error) {
    throw new GuardUnavailableError(error);
  }
  // The success step comes after the last step has stored "completed"; it
  // counts down into the history itself.
  lastAnswerSignedIn = status.completed;
  if (status.completed) return path === '/' || (isOnboardingPath(path) && path !== SUCCESS_PATH) ? '/history' : null;
  return isOnboardingPath(path) ? null : '/onboarding/welcome';
}

export async function onboardingGuard(path: string, sources: GuardSources = liveGuardSources): Promise<void> {
  const destination = await guardDestination(path, sources);
  if (destination !== null) throw redirect({ to: destination });
}

/** The macOS-only routes: elsewhere they lead to `fallback`. */
export function guardMacRoute(fallback: string): void {
  if (!isMacPlatform()) throw redirect({ to: fallback });
}

// The account procedures the pages use: the profile, sign-out and the data wipe.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import type { AuthError } from '@/app/auth/auth-client';
import { signOut as signOutSession, useSession } from '@/app/auth/use-auth';
import { sessionStore } from '@/app/auth/session-state';
import { useRpc, type AccountProfile } from '@/app/backend';
import { clearCookies } from '@/shell/http';

/**
 * "refused": the server answered but did not sign out (the session may live on);
 * "unreachable": no answer at all, nothing changed.
 */
export type SignOutOutcome = { ok: true } | { ok: false; reason: 'refused' | 'unreachable'; error: AuthError };

export async function signOutAndReport(): Promise<SignOutOutcome> {
  const answer = await signOutSession();
  if (!answer.error) return { ok: true };
  // The server kept the session or never heard us: this device forgets it anyway.
  const forgotten = await clearCookies().then(
    () => true,
    (error: unknown) => {
      console.error('[account] could not forget the session cookie:', error);
      return false;
    },
  );
  if (forgotten) sessionStore.forget();
  else await sessionStore.refetch();
  return { ok: false, reason: answer.error.status === undefined ? 'unreachable' : 'refused', error: answer.error };
}

export function useAccount() {
  const trpc = useRpc();
  const client = useQueryClient();
  const session = useSession();
  const hasUser = !session.isPending && Boolean(session.data?.user);
  const profile = useQuery({ ...trpc.account.getProfile.queryOptions(), enabled: hasUser });

  const wipe = useMutation(
    trpc.account.wipeUserData.mutationOptions({
      onSuccess: () => client.invalidateQueries(),
    }),
  );
  const { mutateAsync } = wipe;
  const wipeData = useCallback(() => mutateAsync().then(() => undefined), [mutateAsync]);

  return {
    profile: (profile.data ?? null) as AccountProfile | null,
    isLoading: !profile.data,
    signOut: signOutAndReport,
    wipeData,
    isWiping: wipe.isPending,
    wipeError: wipe.error ?? null,
  };
}

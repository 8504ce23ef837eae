// What pages use of the sign-in: the session state and the sign-in actions.
import { useSyncExternalStore } from 'react';

import { authClient } from './auth-client';
import { getEmailVerificationRedirectUrl, getPasswordResetRedirectUrl } from './links';
import { signInWithGoogle } from './google-sign-in';
import { sessionStore, type SessionState } from './session-state';

async function thenRefresh<T>(result: Promise<T>): Promise<T> {
  const answer = await result;
  await sessionStore.refetch();
  return answer;
}

export const signIn = {
  email: (body: { email: string; password: string }) => thenRefresh(authClient.signIn.email(body)),
  social: (body: { provider: 'google'; idToken: { token: string } }) => authClient.signIn.social(body),
};

export function signUpWithEmail(email: string, password: string, lang: string) {
  return thenRefresh(
    authClient.signUp.email({ email, password, name: email, locale: lang, callbackURL: getEmailVerificationRedirectUrl(lang) }),
  );
}

export function signOut() {
  return thenRefresh(authClient.signOut());
}

export function requestPasswordReset(email: string, lang: string) {
  return authClient.requestPasswordReset({ email, redirectTo: getPasswordResetRedirectUrl(lang) });
}

export function requestEmailVerification(email: string, lang: string) {
  return authClient.sendVerificationEmail({ email, callbackURL: getEmailVerificationRedirectUrl(lang) });
}

export function useSession(): SessionState {
  const snapshot = useSyncExternalStore(sessionStore.subscribe, sessionStore.getSnapshot, sessionStore.getSnapshot);
  return { ...snapshot, refetch: sessionStore.refetch };
}

export function useAuth() {
  return {
    session: useSession(),
    signIn,
    signUpWithEmail,
    signOut,
    requestEmailVerification,
    requestPasswordReset,
    signInWithGoogle: () => signInWithGoogle(),
  };
}

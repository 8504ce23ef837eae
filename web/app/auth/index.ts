export { authClient, endpointPath, type AuthError, type AuthResult, type AuthSession, type AuthUser } from './auth-client';
export {
  buildAuthorizationUrl,
  GOOGLE_SCOPES,
  GoogleSignInError,
  isSupersededSignIn,
  readCallback,
  signInWithGoogle,
  startLoopback,
  type LoopbackHandle,
} from './google-sign-in';
export { getEmailVerificationRedirectUrl, getPasswordResetRedirectUrl } from './links';
export { challengeFor, createPkcePair } from './pkce';
export { createUserChangeTracker, SessionBoot } from './session-boot';
export { sessionStore, type SessionState } from './session-state';
export {
  requestEmailVerification,
  requestPasswordReset,
  signIn,
  signOut,
  signUpWithEmail,
  useAuth,
  useSession,
} from './use-auth';

import { installDevHandles } from './dev-handles';

installDevHandles();

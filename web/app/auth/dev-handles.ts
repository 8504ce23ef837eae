// Development builds only: the sign-in actions on `window.__SORVEL_DEV__.auth`,
// so scripted end-to-end runs (SORVEL_TEST_SCRIPT) can drive a real sign-in.
// Release builds never install it.
import { isDesktopShell, shellMeta } from '@/shell/core';

import { signInWithGoogle } from './google-sign-in';
import { sessionStore } from './session-state';
import { signIn, signOut, signUpWithEmail } from './use-auth';

declare global {
  interface Window {
    __SORVEL_DEV__?: Record<string, unknown>;
  }
}

export function installDevHandles(): void {
  if (typeof window === 'undefined' || !isDesktopShell()) return;
  let dev = false;
  try {
    dev = shellMeta().devBuild === true;
  } catch {
    dev = false;
  }
  if (!dev) return;
  const handles = (window.__SORVEL_DEV__ ??= {});
  handles.auth = Object.freeze({
    signUpWithEmail,
    signInEmail: signIn.email,
    signOut,
    signInWithGoogle: () => signInWithGoogle(),
    session: () => {
      sessionStore.start();
      return sessionStore.getSnapshot();
    },
    refetch: () => sessionStore.refetch(),
  });
}

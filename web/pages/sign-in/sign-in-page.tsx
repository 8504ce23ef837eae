// The route "/": the one page a signed-out user sees. It never navigates by
// itself; once the session holds a user the root guard moves on.
import { useEffect, useRef, useState } from 'react';
import { useAuth } from '@/app/auth/use-auth';
import { useI18n } from '@/i18n';
import { Button } from '@/ui';
import { Monogram } from '../shell/brand-marks';
import { dragRegionProps } from '../shell/window-drag';
import { GoogleMark } from '@/ui/google-mark';
import { SignInForm, type EmailActions } from './sign-in-form';

function SignInBrand() {
  const { t } = useI18n();
  return (
    <div className="flex flex-col items-center gap-3 text-center">
      <div className="grid size-14 place-items-center rounded-md border-3 border-border bg-accent text-accent-ink shadow-[3px_3px_0_0_var(--border-color)]">
        <Monogram className="w-9" />
      </div>
      <div className="flex flex-col gap-1">
        <h1 className="m-0 text-2xl font-extrabold tracking-tight">{t.signIn.welcome.title}</h1>
        <p className="m-0 text-md text-muted-foreground">{t.signIn.welcome.subtitle}</p>
      </div>
    </div>
  );
}

/**
 * Google sign-in. The button rests while a flow is pending so repeated
 * presses do not each open a browser; once the user comes back to the window
 * it can be pressed again, and the new flow replaces the earlier one.
 */
export function SignInSocial({ signInWithGoogle }: { signInWithGoogle: () => Promise<void> }) {
  const { t } = useI18n();
  const [pending, setPending] = useState(false);
  const flow = useRef(0);
  const left = useRef(false);

  useEffect(() => {
    if (!pending) return;
    const onBlur = () => {
      left.current = true;
    };
    const onFocus = () => {
      if (left.current) setPending(false);
    };
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('focus', onFocus);
    };
  }, [pending]);

  const start = async () => {
    const mine = ++flow.current;
    left.current = false;
    setPending(true);
    try {
      await signInWithGoogle();
    } catch {
      // A refused, replaced or abandoned flow leaves the page as it was.
    } finally {
      if (flow.current === mine) setPending(false);
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2 font-mono text-xs text-disabled uppercase">
        <span className="h-0.5 flex-1 bg-subtle" />
        <span>{t.signIn.social.divider}</span>
        <span className="h-0.5 flex-1 bg-subtle" />
      </div>
      <Button type="button" size="lg" className="w-full" disabled={pending} onClick={() => void start()}>
        <GoogleMark />
        {t.signIn.social.google}
      </Button>
    </div>
  );
}

function SignInFooter() {
  const { t } = useI18n();
  return (
    <div className="flex flex-col gap-1 border-t-2 border-subtle pt-3">
      <p className="m-0 flex items-start gap-2 text-xs font-semibold">
        <span aria-hidden="true" className="mt-[5px] size-1.5 shrink-0 rounded-full bg-accent" />
        {t.signIn.footer.trial}
      </p>
      <p className="m-0 text-xs text-muted-foreground">{t.signIn.footer.reassurance}</p>
    </div>
  );
}

export function SignInPage() {
  const auth = useAuth();
  const actions: EmailActions = {
    signUpWithEmail: auth.signUpWithEmail,
    signInEmail: auth.signIn.email,
    refetchSession: auth.session.refetch,
    requestPasswordReset: auth.requestPasswordReset,
  };
  return (
    <main data-slot="sign-in" className="flex h-full w-full items-center justify-center overflow-y-auto bg-canvas p-6" {...dragRegionProps}>
      <div
        data-slot="sign-in-card"
        data-no-drag
        className="flex w-full max-w-[380px] animate-fade-in-up flex-col gap-5 rounded-md border-3 border-border bg-card p-6 kit-shadow [--sh:5px]"
      >
        <SignInBrand />
        <SignInForm actions={actions} />
        <SignInSocial signInWithGoogle={auth.signInWithGoogle} />
        <SignInFooter />
      </div>
    </main>
  );
}

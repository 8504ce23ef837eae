// E-mail sign-up and sign-in on one form, switched by two tabs, and the
// password-reset request that takes its place.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import type { AuthResult } from '@/app/auth/auth-client';
import { useI18n } from '@/i18n';
import { Button, cn, Input } from '@/ui';

export type SignInMode = 'signup' | 'signin';

export interface EmailActions {
  signUpWithEmail: (email: string, password: string, lang: string) => Promise<AuthResult<unknown>>;
  signInEmail: (body: { email: string; password: string }) => Promise<AuthResult<unknown>>;
  refetchSession: () => Promise<void>;
  requestPasswordReset: (email: string, lang: string) => Promise<unknown>;
}

/** The message to show for a refused or unanswered call. */
export function refusalText(result: AuthResult<unknown> | null | undefined, fallback: string): string | null {
  if (!result || !result.error) return result ? null : fallback;
  // Only the server's own words are shown; a status text or a transport error means nothing to the user.
  return result.error.serverMessage || fallback;
}

function ModeTabs({ mode, onChange }: { mode: SignInMode; onChange: (mode: SignInMode) => void }) {
  const { t } = useI18n();
  const tab = (value: SignInMode, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={mode === value}
      data-mode={value}
      onClick={() => onChange(value)}
      className={cn(
        'cursor-pointer border-0 border-b-3 bg-transparent px-0 pb-0.5 text-md font-bold',
        mode === value ? 'border-accent text-foreground' : 'border-transparent text-muted-foreground hover:text-foreground',
      )}
    >
      {label}
    </button>
  );
  return (
    <div role="tablist" className="flex items-center gap-2">
      {tab('signup', t.signIn.form.tabSignUp)}
      <span aria-hidden="true" className="text-disabled">·</span>
      {tab('signin', t.signIn.form.tabSignIn)}
    </div>
  );
}

function BackButton({ onClick }: { onClick: () => void }) {
  const { t } = useI18n();
  return (
    <button type="button" onClick={onClick} className="cursor-pointer self-start border-0 bg-transparent p-0 text-sm font-semibold text-muted-foreground hover:text-foreground">
      {`← ${t.signIn.passwordReset.back}`}
    </button>
  );
}

export function PasswordResetRequestForm({
  email,
  onEmailChange,
  onBack,
  actions,
}: {
  email: string;
  onEmailChange: (email: string) => void;
  onBack: () => void;
  actions: Pick<EmailActions, 'requestPasswordReset'>;
}) {
  const { t, lang } = useI18n();
  const copy = t.signIn.passwordReset;
  const [busy, setBusy] = useState(false);
  const [requested, setRequested] = useState(false);
  const running = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await actions.requestPasswordReset(email, lang);
    } catch {
      // Whatever happened, the page never tells whether the address has an account.
    } finally {
      running.current = false;
      setBusy(false);
      setRequested(true);
    }
  };

  if (requested) {
    return (
      <div className="flex flex-col gap-3">
        <p role="status" aria-live="polite" className="m-0 text-sm">
          {copy.genericSuccess}
        </p>
        <BackButton onClick={onBack} />
      </div>
    );
  }
  return (
    <form data-slot="password-reset-form" className="flex flex-col gap-3" onSubmit={submit}>
      <h2 className="m-0 text-md font-bold">{copy.title}</h2>
      <p className="m-0 text-sm text-muted-foreground">{copy.description}</p>
      <Input
        ref={field}
        size="lg"
        type="email"
        name="email"
        required
        autoComplete="email"
        placeholder={t.signIn.form.emailPlaceholder}
        value={email}
        onChange={(e) => onEmailChange(e.target.value)}
      />
      <Button type="submit" variant="primary" size="lg" disabled={busy}>
        {busy ? '…' : copy.cta}
      </Button>
      <div aria-live="polite" />
      <BackButton onClick={onBack} />
    </form>
  );
}

export function SignInForm({ actions }: { actions: EmailActions }) {
  const { t, lang } = useI18n();
  const [mode, setMode] = useState<SignInMode>('signup');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [forgotPassword, setForgotPassword] = useState(false);
  // The state flag reaches the button a render later; this one stops a second submit at once.
  const running = useRef(false);

  if (forgotPassword) {
    return <PasswordResetRequestForm email={email} onEmailChange={setEmail} onBack={() => setForgotPassword(false)} actions={actions} />;
  }

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      // The fields go exactly as typed: a blank in a password is part of it.
      const result = mode === 'signup' ? await actions.signUpWithEmail(email, password, lang) : await actions.signInEmail({ email, password });
      const refusal = refusalText(result, t.signIn.form.authFailed);
      if (refusal !== null) setError(refusal);
      else await actions.refetchSession();
    } catch {
      setError(t.signIn.form.authFailed);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <form data-slot="sign-in-form" data-mode={mode} className="flex flex-col gap-3" onSubmit={submit}>
      <ModeTabs mode={mode} onChange={setMode} />
      <Input
        size="lg"
        type="email"
        name="email"
        required
        autoComplete="email"
        placeholder={t.signIn.form.emailPlaceholder}
        value={email}
        onChange={(e) => setEmail(e.target.value)}
      />
      <Input
        size="lg"
        type="password"
        name="password"
        required
        minLength={8}
        autoComplete={mode === 'signup' ? 'new-password' : 'current-password'}
        placeholder={t.signIn.form.passwordPlaceholder}
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      {mode === 'signin' ? (
        <button
          type="button"
          data-slot="forgot-password"
          onClick={() => setForgotPassword(true)}
          className="-mt-1 cursor-pointer self-end border-0 bg-transparent p-0 text-sm font-semibold text-muted-foreground underline-offset-2 hover:text-foreground hover:underline"
        >
          {t.signIn.passwordReset.forgot}
        </button>
      ) : null}
      <Button type="submit" variant="primary" size="lg" disabled={busy}>
        {busy ? '…' : mode === 'signup' ? t.signIn.form.ctaSignUp : t.signIn.form.ctaSignIn}
      </Button>
      {error !== null ? (
        <p data-slot="sign-in-error" role="alert" className="m-0 font-mono text-sm text-danger">
          {error}
        </p>
      ) : null}
    </form>
  );
}

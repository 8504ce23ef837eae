// "/account": who is signed in and how, the e-mail verification nudge, sign-out.
import { Link, useNavigate } from '@tanstack/react-router';
import { Mail, MailWarning } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { requestEmailVerification, useSession } from '@/app/auth/use-auth';
import { useI18n, type Lang } from '@/i18n/i18n';
import {
  Alert,
  AlertDescription,
  AlertIcon,
  AlertTitle,
  Badge,
  Button,
  Card,
  FieldRow,
  FieldRowControl,
  FieldRowHint,
  FieldRowLabel,
  FieldRowTitle,
  Header,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  PageBody,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
} from '@/ui';
import { GoogleMark } from '@/ui/google-mark';
import { useAccount } from '@/app/auth/use-account';
import { ACCOUNT_COPY } from '@/i18n/copy/account';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ account: ACCOUNT_COPY });

export const SESSION_REFRESH_MS = 5000;

type Provider = 'google' | 'email';

export function normalizeProvider(provider: unknown): Provider {
  return provider === 'google' ? 'google' : 'email';
}

/** First grapheme of the trimmed name, upper-cased for the UI language; "?" without a name. */
export function avatarLetter(name: string | null | undefined, lang: Lang): string {
  const trimmed = (name ?? '').trim();
  if (!trimmed) return '?';
  let first: string | undefined;
  if (typeof Intl !== 'undefined' && 'Segmenter' in Intl) {
    first = new Intl.Segmenter(lang, { granularity: 'grapheme' }).segment(trimmed)[Symbol.iterator]().next().value?.segment;
  }
  first ??= Array.from(trimmed)[0];
  return (first ?? '?').toLocaleUpperCase(lang);
}

export function formatMemberSince(createdAt: Date | string | null | undefined, lang: Lang, prefix: string): string {
  if (!createdAt) return '—';
  const date = createdAt instanceof Date ? createdAt : new Date(createdAt);
  if (Number.isNaN(date.getTime())) return '—';
  const text = new Intl.DateTimeFormat(lang === 'fr' ? 'fr-FR' : 'en-US', { month: 'short', year: 'numeric' }).format(date);
  return prefix + text;
}

export function AccountHeroAvatar({ name, image }: { name?: string | null; image?: string | null }) {
  const { t, lang } = useI18n();
  const [failed, setFailed] = useState<string | null>(null);
  // The avatar host may be blocked by the page policy or be offline: the tile stands in.
  if (image && failed !== image) {
    return (
      <img
        src={image}
        alt={name?.trim() || t.account.hero.avatarAlt}
        onError={() => setFailed(image)}
        className="size-16 shrink-0 rounded-md border-3 border-border object-cover"
      />
    );
  }
  return (
    <span
      data-slot="avatar-letter"
      aria-hidden="true"
      className="inline-flex size-16 shrink-0 items-center justify-center rounded-md border-3 border-border bg-accent text-2xl font-extrabold text-accent-ink kit-shadow [--sh:3px]"
    >
      {avatarLetter(name, lang)}
    </span>
  );
}

function ProviderTag({ provider }: { provider: Provider }) {
  const { t } = useI18n();
  return (
    <span data-slot="provider-tag" className="inline-flex items-center gap-1">
      {provider === 'google' ? <GoogleMark className="size-3.5" /> : <Mail aria-hidden="true" className="size-3.5" />}
      {provider === 'google' ? t.account.provider.google : t.account.provider.email}
    </span>
  );
}

function EmailVerificationBanner({ email }: { email: string }) {
  const { t, lang } = useI18n();
  const c = t.account.emailVerification;
  const [state, setState] = useState<'idle' | 'sending' | 'sent'>('idle');
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const resend = async () => {
    setState('sending');
    const answer = await requestEmailVerification(email, lang);
    if (!alive.current) return;
    if (answer.error) {
      setState('idle');
      toast.error(c.failed, { description: answer.error.message });
      return;
    }
    setState('sent');
  };

  return (
    <Alert variant="warn">
      <AlertIcon>
        <MailWarning />
      </AlertIcon>
      <AlertTitle>{c.title}</AlertTitle>
      <AlertDescription className="flex items-center justify-between gap-3">
        <span>{c.description}</span>
        <Button size="sm" variant="primary" disabled={state !== 'idle'} onClick={() => void resend()}>
          {state === 'sending' ? '…' : state === 'sent' ? c.sent : c.resend}
        </Button>
      </AlertDescription>
    </Alert>
  );
}

/** Re-reads the session from the server while the address is unverified. */
function useVerificationPoll(active: boolean, refetch: (options?: { fresh?: boolean }) => Promise<void>) {
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => void refetch({ fresh: true }), SESSION_REFRESH_MS);
    return () => clearInterval(timer);
  }, [active, refetch]);
}

export function AccountPage() {
  const { t, lang } = useI18n();
  const c = t.account;
  const navigate = useNavigate();
  const session = useSession();
  const { profile, signOut } = useAccount();
  const [signingOut, setSigningOut] = useState(false);
  const user = session.data?.user;
  const unverified = !session.isPending && user?.emailVerified === false;
  useVerificationPoll(unverified, session.refetch);
  const provider = normalizeProvider(profile?.provider);

  const onSignOut = async () => {
    setSigningOut(true);
    const outcome = await signOut();
    setSigningOut(false);
    if (outcome.ok) {
      void navigate({ to: '/' });
      return;
    }
    toast.error(outcome.reason === 'unreachable' ? c.signOutUnreachable : c.signOutRefused, {
      description: outcome.error.message,
    });
    // This device has forgotten the session either way; the guard decides from there.
    void navigate({ to: '/' });
  };

  return (
    <div data-page="account" className="flex min-h-0 flex-1 flex-col">
      <Header>
        <HeaderLeft className="flex-col items-start gap-0.5">
          <HeaderTitle>{c.header.title}</HeaderTitle>
          <HeaderSubtitle>
            {c.header.subtitlePrefix}
            <Link to="/api-keys" className="font-semibold text-foreground underline underline-offset-2">
              {t.nav.items.apiKeys}
            </Link>
            {c.header.subtitleSuffix}
          </HeaderSubtitle>
        </HeaderLeft>
      </Header>
      <PageBody className="max-w-[720px]">
        <Card className="flex-row items-center gap-4 p-4">
          <AccountHeroAvatar name={profile?.name} image={profile?.image} />
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            <div data-slot="account-name" className="truncate text-xl font-extrabold">
              {profile?.name?.trim() || c.hero.placeholder}
            </div>
            {profile ? (
              <div data-slot="account-details" className="flex flex-wrap items-center gap-1.5 text-sm text-muted-foreground">
                <span>{profile.email}</span>
                <span aria-hidden="true">·</span>
                <ProviderTag provider={provider} />
                <span aria-hidden="true">·</span>
                <span>{formatMemberSince(profile.createdAt, lang, c.hero.memberSincePrefix)}</span>
              </div>
            ) : null}
          </div>
          <div className="flex shrink-0 items-center gap-2">
            <Badge asChild variant="primary">
              <Link to="/api-keys">{c.hero.plan.free}</Link>
            </Badge>
            <Button size="sm" variant="ghost" disabled={signingOut} onClick={() => void onSignOut()}>
              {c.hero.signOut}
            </Button>
          </div>
        </Card>

        {unverified && user ? <EmailVerificationBanner email={user.email} /> : null}

        {profile ? (
          <SectionBlock>
            <SectionBlockHead>
              <SectionBlockTitle>{c.security.sectionTitle}</SectionBlockTitle>
            </SectionBlockHead>
            <SectionBlockBody>
              <FieldRow data-slot="security-provider">
                <span className="inline-flex size-[26px] shrink-0 items-center justify-center rounded-sm border-2 border-border bg-muted">
                  {provider === 'google' ? <GoogleMark className="size-3.5" /> : <Mail aria-hidden="true" className="size-3.5" />}
                </span>
                <FieldRowLabel>
                  <FieldRowTitle>{provider === 'google' ? c.security.googleTitle : c.security.emailTitle}</FieldRowTitle>
                  <FieldRowHint>{c.security.hintPrefix + profile.email + c.security.hintSuffix}</FieldRowHint>
                </FieldRowLabel>
                <FieldRowControl>
                  <Badge>{c.security.primaryBadge}</Badge>
                </FieldRowControl>
              </FieldRow>
            </SectionBlockBody>
          </SectionBlock>
        ) : null}
      </PageBody>
    </div>
  );
}

export default AccountPage;

// "/about": the product, its version and update status with the update
// actions, and links to the landing site, support, the legal pages, the
// release notes and the data reset.
import { useNavigate } from '@tanstack/react-router';
import {
  ArrowRight,
  ArrowUpRight,
  BookOpen,
  ChevronRight,
  Download,
  FileText,
  Globe,
  Heart,
  LifeBuoy,
  RefreshCw,
  RotateCw,
  ScrollText,
  ShieldCheck,
  Trash2,
  type LucideIcon,
} from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { describeError } from '@/app/errors';
import { landingBase } from '@/app/backend/settings';
import { useInstallSequence } from '@/app/updater/install-sequence';
import { useUpdater, type UpdaterState } from '@/app/updater/use-updater';
import { openUrl } from '@/app/window-helpers';
import { useI18n, type Copy } from '@/i18n';
import { writeText } from '@/shell/clipboard';
import { buildSettings } from '@/shell/core';
import {
  Button,
  cn,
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
import { useAppVersion } from '@/pages/settings-kit/general-hooks';
import { ResetDataDialog } from '@/pages/settings-kit/danger-zone';
import { Monogram } from '@/pages/shell/brand-marks';
import { ABOUT_COPY } from '@/i18n/copy/about';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ about: ABOUT_COPY });

type StatusTone = 'muted' | 'yellow' | 'accent' | 'red';

export interface AboutStatus {
  label: string;
  tone: StatusTone;
  blinks: boolean;
}

/**
 * The status line for a state; "idle" only reads as up to date once a check
 * reached the feed, and a build without the update key says so whatever the state.
 */
export function aboutStatus(state: UpdaterState, checked: boolean, c: Copy['about']['hero']['status'], configured = true): AboutStatus {
  if (!configured) return { label: c.notConfigured, tone: 'muted', blinks: false };
  switch (state.kind) {
    case 'checking':
      return { label: c.checking, tone: 'muted', blinks: true };
    case 'available':
      return { label: `${c.availablePrefix}${state.meta.version}`, tone: 'yellow', blinks: false };
    case 'downloading':
      return { label: c.downloading, tone: 'yellow', blinks: true };
    case 'ready':
      return { label: c.readyToRestart, tone: 'accent', blinks: true };
    case 'error':
      return { label: c.error, tone: 'red', blinks: false };
    case 'up_to_date':
      return { label: c.upToDate, tone: 'accent', blinks: false };
    case 'not_configured':
      return { label: c.notConfigured, tone: 'muted', blinks: false };
    case 'idle':
      return checked ? { label: c.upToDateShort, tone: 'accent', blinks: false } : { label: c.notChecked, tone: 'muted', blinks: false };
  }
}

type ActionRun = 'check' | 'install' | 'restart' | null;

export interface AboutAction {
  label: string;
  icon: LucideIcon;
  primary: boolean;
  run: ActionRun;
}

export function aboutAction(state: UpdaterState, c: Copy['about']['hero']['action'], configured = true): AboutAction {
  // Nothing could be verified, so there is nothing to check for.
  if (!configured) return { label: c.checkForUpdates, icon: RefreshCw, primary: false, run: null };
  switch (state.kind) {
    case 'checking':
      return { label: c.checking, icon: RefreshCw, primary: false, run: null };
    case 'available':
      return { label: c.installUpdate, icon: Download, primary: true, run: 'install' };
    case 'downloading':
      return { label: c.installing, icon: Download, primary: true, run: null };
    case 'ready':
      return { label: c.restartToFinish, icon: RotateCw, primary: true, run: 'restart' };
    case 'error':
      return { label: c.retry, icon: RefreshCw, primary: false, run: 'check' };
    case 'up_to_date':
      return { label: c.checkAgain, icon: RefreshCw, primary: false, run: 'check' };
    case 'idle':
    case 'not_configured':
      return { label: c.checkForUpdates, icon: RefreshCw, primary: false, run: 'check' };
  }
}

const TONE_CLASS: Record<StatusTone, string> = {
  muted: 'bg-muted-foreground',
  yellow: 'bg-gold',
  accent: 'bg-primary',
  red: 'bg-crimson',
};

type LinkTexts = Copy['about']['links'];

/**
 * Opens a link in the user's own program; when none takes it (no mail client
 * set up, say) a toast gives the address to copy instead of nothing happening.
 */
function open(url: string, texts: LinkTexts, address: string = url): void {
  void openUrl(url).catch((error: unknown) => {
    console.error('[about] could not open a link:', describeError(error));
    toast.error(texts.openFailed, {
      description: address,
      duration: Infinity,
      closeButton: true,
      action: {
        label: texts.copyAddress,
        onClick: () =>
          void writeText(address).then(
            () => toast.success(texts.addressCopied),
            () => toast.error(texts.copyFailed),
          ),
      },
    });
  });
}

function LinkRow({
  icon: Icon,
  title,
  hint,
  external,
  danger = false,
  onClick,
}: {
  icon: LucideIcon;
  title: string;
  hint: ReactNode;
  external: boolean;
  danger?: boolean;
  onClick: () => void;
}) {
  const Arrow = external ? ArrowUpRight : ChevronRight;
  return (
    <button
      type="button"
      onClick={onClick}
      data-danger={danger || undefined}
      className="grid w-full grid-cols-[28px_1fr_auto] items-center gap-3 border-t border-subtle px-3.5 py-2.5 text-left first:border-t-0 hover:bg-muted"
    >
      <span
        className={cn(
          'flex size-[26px] items-center justify-center rounded-sm border-2 bg-canvas',
          danger ? 'border-crimson text-danger' : 'border-subtle',
        )}
      >
        <Icon aria-hidden className="size-3.5" />
      </span>
      <span className="flex min-w-0 flex-col">
        <span className={cn('font-bold', danger && 'text-danger')}>{title}</span>
        <span className="text-xs text-muted-foreground">{hint}</span>
      </span>
      <Arrow aria-hidden className="size-3.5 text-muted-foreground" />
    </button>
  );
}

export function AboutPage() {
  const { t } = useI18n();
  const c = t.about;
  const navigate = useNavigate();
  const version = useAppVersion();
  const { state, checked, configured, checkNow, restart } = useUpdater();
  const sequence = useInstallSequence();
  const [resetting, setResetting] = useState(false);

  const status = aboutStatus(state, checked, c.hero.status, configured);
  const action = aboutAction(state, c.hero.action, configured);
  const runAction = () => {
    if (action.run === 'check') void checkNow();
    else if (action.run === 'install') sequence.start();
    else if (action.run === 'restart') void restart();
  };
  const ActionIcon = action.icon;
  const landing = landingBase();
  const landingName = (() => {
    try {
      return new URL(landing).host;
    } catch {
      return landing;
    }
  })();
  const goChangelog = () => void navigate({ to: '/changelog' });

  return (
    <section data-page="about" className="flex h-full flex-col">
      <Header>
        <HeaderLeft>
          <HeaderTitle>{c.header.title}</HeaderTitle>
          <HeaderSubtitle>{c.header.subtitle}</HeaderSubtitle>
        </HeaderLeft>
      </Header>
      <PageBody className="flex flex-col gap-6">
        <div className="kit-shadow grid grid-cols-[auto_1fr_auto] items-center gap-4 rounded-md border-3 border-border bg-card p-4 [--sh-color:var(--accent-color)] [--sh:4px]">
          <div className="flex size-16 items-center justify-center rounded-md border-3 border-border bg-primary text-primary-foreground">
            <Monogram width={40} />
          </div>
          <div className="flex min-w-0 flex-col gap-1">
            <div className="font-sans text-2xl font-extrabold tracking-[-0.02em]">Sorvel</div>
            <div className="font-mono text-sm" data-slot="about-version">{`${c.hero.versionLabel}${version ?? '—'}`}</div>
            <div role="status" className="flex items-center gap-2 text-sm" data-tone={status.tone}>
              <span
                aria-hidden
                data-blinks={status.blinks || undefined}
                className={cn('size-[7px] rounded-full', TONE_CLASS[status.tone], status.blinks && 'animate-pulse')}
              />
              {status.label}
            </div>
          </div>
          <div className="flex flex-col items-end gap-2">
            <Button size="sm" variant={action.primary ? 'primary' : 'default'} disabled={action.run === null} onClick={runAction}>
              <ActionIcon />
              {action.label}
            </Button>
            <Button size="sm" variant="ghost" onClick={goChangelog}>
              {c.hero.whatsNew}
              <ArrowRight />
            </Button>
          </div>
        </div>

        <SectionBlock>
          <SectionBlockHead>
            <SectionBlockTitle>{c.links.external}</SectionBlockTitle>
          </SectionBlockHead>
          <SectionBlockBody className="gap-0 p-0">
            <LinkRow icon={Globe} title={c.links.website.title} hint={landingName} external onClick={() => open(landing, c.links)} />
            <LinkRow
              icon={LifeBuoy}
              title={c.links.support.title}
              hint={c.links.support.hint}
              external
              onClick={() => open(`mailto:${buildSettings().supportEmail}`, c.links, buildSettings().supportEmail)}
            />
            <LinkRow icon={ShieldCheck} title={c.links.privacy.title} hint={c.links.privacy.hint} external onClick={() => open(`${landing}/privacy`, c.links)} />
            <LinkRow icon={FileText} title={c.links.terms.title} hint={c.links.terms.hint} external onClick={() => open(`${landing}/terms`, c.links)} />
            <LinkRow icon={BookOpen} title={c.links.changelog.title} hint={c.links.changelog.hint} external={false} onClick={goChangelog} />
          </SectionBlockBody>
        </SectionBlock>

        <SectionBlock>
          <SectionBlockHead>
            <SectionBlockTitle>{c.links.legal}</SectionBlockTitle>
          </SectionBlockHead>
          <SectionBlockBody className="gap-0 p-0">
            <LinkRow icon={ScrollText} title={c.links.licenses.title} hint={c.links.licenses.hint} external onClick={() => open(`${landing}/licenses`, c.links)} />
            <LinkRow
              icon={Trash2}
              title={c.links.reset.title}
              hint={c.links.reset.hint}
              external={false}
              danger
              onClick={() => setResetting(true)}
            />
          </SectionBlockBody>
        </SectionBlock>

        <p className="text-center font-mono text-xs tracking-[0.04em] text-muted-foreground">
          {c.footer.prefix}
          <Heart aria-label="♥" className="inline size-3 fill-crimson text-crimson" />
          {c.footer.suffix}
        </p>
      </PageBody>
      {sequence.dialog}
      <ResetDataDialog open={resetting} onOpenChange={setResetting} />
    </section>
  );
}

// The first step: what Sorvel does, and "Get started", which resumes at the
// stored step. It stores nothing itself.
import { useNavigate } from '@tanstack/react-router';
import { ArrowRight } from 'lucide-react';
import { Fragment } from 'react';
import { isMacPlatform } from '@/app/desktop-platform';
import { platformText } from '@/i18n/compose';
import { useI18n } from '@/i18n';
import { Button } from '@/ui';
import { Monogram } from '../shell/brand-marks';
import { getOnboardingPath } from './onboarding-steps';
import { OnboardingStepShell } from './step-shell';
import { useOnboarding } from './use-onboarding';
import { ONBOARDING_COPY } from '@/i18n/copy/onboarding';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ onboarding: ONBOARDING_COPY });

export function welcomeDestination(status: { completed: boolean; step?: string | null } | undefined, isMac: boolean): string {
  if (!status || status.completed) return '/history';
  return getOnboardingPath(status.step, isMac);
}

export function WelcomeStep() {
  const { t } = useI18n();
  const copy = t.onboarding.welcome;
  const navigate = useNavigate();
  const { status, isLoading } = useOnboarding();
  const mac = isMacPlatform();
  const meta = mac ? [copy.meta1, copy.meta2, copy.meta3] : copy.metaWindows;
  return (
    <OnboardingStepShell
      visual={
        <div className="grid size-24 -rotate-6 place-items-center rounded-lg border-3 border-border bg-accent text-accent-ink shadow-[5px_5px_0_0_var(--border-color)]">
          <Monogram className="w-16" />
        </div>
      }
      title={copy.title}
      description={platformText(copy, 'description', mac)}
      actions={
        // While the status loads the button would lead nowhere useful.
        <Button variant="primary" size="lg" disabled={isLoading} onClick={() => void navigate({ to: welcomeDestination(status, mac) })}>
          {copy.getStarted}
          <ArrowRight aria-hidden="true" />
        </Button>
      }
      hint={copy.takesSeconds}
    >
      <p data-slot="welcome-meta" className="m-0 font-mono text-xs text-secondary-foreground">
        {meta.map((label, i) => (
          <Fragment key={label}>
            {i > 0 ? <span aria-hidden="true" className="px-2 text-disabled">·</span> : null}
            {label}
          </Fragment>
        ))}
      </p>
    </OnboardingStepShell>
  );
}

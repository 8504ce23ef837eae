// The end: mark the onboarding completed (again, in case the last step's call
// was lost), then count down into the app.
import { useNavigate } from '@tanstack/react-router';
import { Check } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '@/i18n';
import { affix } from '@/i18n/compose';
import { COUNTDOWN_START, COUNTDOWN_TICK_MS } from './onboarding-steps';
import { OnboardingStepShell } from './step-shell';
import { useOnboarding } from './use-onboarding';
import { ONBOARDING_COPY } from '@/i18n/copy/onboarding';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ onboarding: ONBOARDING_COPY });

export function SuccessStep() {
  const { t } = useI18n();
  const copy = t.onboarding.success;
  const navigate = useNavigate();
  const { advance } = useOnboarding();
  const [count, setCount] = useState(COUNTDOWN_START);

  const marked = useRef(false);
  useEffect(() => {
    if (marked.current) return;
    marked.current = true;
    void advance('completed').catch(() => {});
  }, [advance]);

  useEffect(() => {
    let current = COUNTDOWN_START;
    const ticker = setInterval(() => {
      if (current <= 1) {
        clearInterval(ticker);
        setCount(0);
        void navigate({ to: '/history' });
        return;
      }
      current -= 1;
      setCount(current);
    }, COUNTDOWN_TICK_MS);
    return () => clearInterval(ticker);
  }, [navigate]);

  return (
    <OnboardingStepShell
      visual={
        <div className="grid size-20 animate-pop-in place-items-center rounded-full border-3 border-border bg-accent text-accent-ink shadow-[4px_4px_0_0_var(--border-color)]">
          <Check aria-hidden="true" className="size-10" strokeWidth={3} />
        </div>
      }
      title={copy.title}
      description={copy.description}
    >
      <p data-slot="success-countdown" aria-live="polite" className="m-0 font-mono text-sm text-secondary-foreground">
        {affix(copy.countdownPrefix, count, copy.countdownSuffix)}
      </p>
    </OnboardingStepShell>
  );
}

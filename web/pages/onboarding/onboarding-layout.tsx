// "/onboarding": a top bar (brand, progress pips, skip) above the current
// step, which is mounted afresh on every path change.
import { Outlet, useRouterState } from '@tanstack/react-router';
import { isMacPlatform } from '@/app/desktop-platform';
import { useI18n } from '@/i18n';
import { Badge, cn } from '@/ui';
import { Monogram } from '../shell/brand-marks';
import { dragRegionProps } from '../shell/window-drag';
import { pipStates, progressIndex, type PipState } from './onboarding-steps';
import { useAdvanceTo } from './use-advance-to';
import { ONBOARDING_COPY } from '@/i18n/copy/onboarding';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ onboarding: ONBOARDING_COPY });

const PIP_LOOKS: Record<PipState, string> = {
  done: 'bg-accent border-border',
  active: 'bg-accent border-border ring-4 ring-[color-mix(in_srgb,var(--accent-color)_30%,transparent)]',
  todo: 'bg-muted border-subtle',
};

export function ProgressPips({ pathname }: { pathname: string }) {
  const { t } = useI18n();
  const states = pipStates(pathname, isMacPlatform());
  return (
    <nav aria-label={t.onboarding.topbar.progressAria} className="flex items-center gap-2">
      {states.map((state, i) => (
        <span key={i} data-pip={state} aria-current={state === 'active' ? 'step' : undefined} className={cn('size-2.5 rounded-full border-2', PIP_LOOKS[state])} />
      ))}
    </nav>
  );
}

const SIDE = 'flex w-[210px] shrink-0 items-center';

export function SkipLink() {
  const { t } = useI18n();
  const skip = useAdvanceTo('completed', '/history');
  return (
    <button
      type="button"
      data-slot="skip-setup"
      onClick={() => void skip.go()}
      className="cursor-pointer border-0 bg-transparent p-0 text-sm font-semibold text-muted-foreground hover:text-foreground"
    >
      {t.onboarding.topbar.skipSetup}
    </button>
  );
}

export function OnboardingLayout() {
  const { t } = useI18n();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  // Keyed on the match the outlet renders: the location changes a render
  // apart from it, which would mount the new step twice.
  const shownPath = useRouterState({ select: (s) => s.matches.at(-1)?.pathname ?? s.location.pathname });
  const inProgress = progressIndex(pathname, isMacPlatform()) >= 0;
  return (
    <div data-slot="onboarding" className="flex h-full w-full flex-col overflow-hidden bg-canvas">
      <header data-slot="onboarding-topbar" className="flex h-14 shrink-0 items-center justify-between px-5" {...dragRegionProps}>
        <div className={SIDE}>
          <span className="flex items-center gap-2">
            <Monogram className="w-7" />
            <span className="font-bold">{t.onboarding.topbar.brand}</span>
            <Badge>{t.onboarding.topbar.beta}</Badge>
          </span>
        </div>
        <ProgressPips pathname={pathname} />
        <div className={cn(SIDE, 'justify-end')}>{inProgress ? <SkipLink /> : null}</div>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 pt-6 pb-10">
        <div key={shownPath} className="flex min-h-full animate-fade-in-up flex-col justify-center">
          <Outlet />
        </div>
      </div>
    </div>
  );
}

// The notifications step: ask once, then go on whatever the answer.
import { Bell } from 'lucide-react';
import { isMacPlatform } from '@/app/desktop-platform';
import { platformText } from '@/i18n/compose';
import { useI18n } from '@/i18n';
import { isPermissionGranted, requestPermission } from '@/shell/notification';
import { Button, cn } from '@/ui';
import { OnboardingStepShell } from './step-shell';
import { useAdvanceTo } from './use-advance-to';
import { usePermissionWatcher } from './use-permission-watcher';
import { ONBOARDING_COPY } from '@/i18n/copy/onboarding';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ onboarding: ONBOARDING_COPY });

export function NotificationsStep() {
  const { t } = useI18n();
  const copy = t.onboarding.notifications;
  const { status, recheck } = usePermissionWatcher<boolean>(isPermissionGranted);
  const next = useAdvanceTo('soniox_key', '/onboarding/soniox-key');
  const granted = status === true;
  return (
    <OnboardingStepShell
      eyebrow={platformText(copy, 'eyebrow', isMacPlatform())}
      visual={
        <div
          className={cn(
            'grid size-20 place-items-center rounded-lg border-3 border-border shadow-[4px_4px_0_0_var(--border-color)]',
            granted ? 'bg-accent text-accent-ink' : 'bg-card text-foreground',
          )}
        >
          <Bell aria-hidden="true" className="size-8" />
        </div>
      }
      title={granted ? copy.titleOn : copy.titleOff}
      description={copy.description}
      actions={
        granted ? (
          <Button variant="primary" size="lg" disabled={next.busy} onClick={() => void next.go()}>
            {copy.btnFinish}
          </Button>
        ) : (
          <>
            <Button
              variant="primary"
              size="lg"
              disabled={status === 'checking'}
              onClick={() => void requestPermission().catch(() => {}).then(() => recheck())}
            >
              {copy.btnAllow}
            </Button>
            <Button variant="ghost" size="lg" disabled={next.busy} onClick={() => void next.go()}>
              {copy.btnSkip}
            </Button>
          </>
        )
      }
    />
  );
}

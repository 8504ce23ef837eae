// The speech key step: the card that stores a key, and the way on with or
// without one (a user without a key dictates on keys the backend mints).
import { isMacPlatform } from '@/app/desktop-platform';
import { platformText } from '@/i18n/compose';
import { useI18n } from '@/i18n';
import { Button } from '@/ui';
import { SpeechKeyCard } from '@/pages/keys/speech-key-card';
import { useApiKeys } from '@/pages/keys/use-api-keys';
import { OnboardingStepShell } from './step-shell';
import { useAdvanceTo } from './use-advance-to';
import { ONBOARDING_COPY } from '@/i18n/copy/onboarding';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ onboarding: ONBOARDING_COPY });

export function SonioxKeyStep() {
  const { t } = useI18n();
  const copy = t.onboarding.sonioxKey;
  const { soniox } = useApiKeys();
  const next = useAdvanceTo('completed', '/onboarding/success');
  const stored = soniox.masked !== null;
  const mac = isMacPlatform();
  return (
    <OnboardingStepShell
      eyebrow={platformText(copy, 'eyebrow', mac)}
      title={copy.title}
      description={platformText(copy, 'description', mac)}
      actions={
        <Button variant={stored ? 'primary' : 'ghost'} size="lg" disabled={next.busy} onClick={() => void next.go()}>
          {stored ? copy.btnFinish : copy.btnLater}
        </Button>
      }
    >
      <SpeechKeyCard entry={soniox} tutorialPosition="above" className="w-full max-w-[520px] text-left" />
    </OnboardingStepShell>
  );
}

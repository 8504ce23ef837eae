// The microphone step: the choice of input, stored as on the General page, and
// the level of a test stream from it; Continue once the user was heard.
import { Mic } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { checkMicrophonePermission, requestMicrophonePermission, type PermissionStatus } from '@/audio/audio-capture';
import { openSystemSettings } from '@/audio/input-device-hooks';
import { Waveform } from '@/audio/waveform';
import { isMacPlatform } from '@/app/desktop-platform';
import { platformText } from '@/i18n/compose';
import { useI18n } from '@/i18n';
import { Button, cn, Tag } from '@/ui';
import { SPEAK_DETECTION_THRESHOLD } from './onboarding-steps';
import { MicrophoneSelect, useMicrophoneChoice } from '@/pages/settings-kit/microphone-picker';
import { OnboardingStepShell } from './step-shell';
import { useAdvanceTo } from './use-advance-to';
import { usePermissionWatcher } from './use-permission-watcher';
import { ONBOARDING_COPY } from '@/i18n/copy/onboarding';
import { GENERAL_COPY } from '@/i18n/copy/general';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ onboarding: ONBOARDING_COPY, general: GENERAL_COPY });

function stopStream(stream: MediaStream | null) {
  stream?.getTracks().forEach((track) => track.stop());
}

/**
 * A test stream of `deviceId` (the default input when absent) while `enabled`;
 * reopened when the device changes, closed when disabled or unmounted.
 */
export function useTestStream(enabled: boolean, deviceId?: string): { stream: MediaStream | null; stop: () => void } {
  const [stream, setStream] = useState<MediaStream | null>(null);
  const current = useRef<MediaStream | null>(null);
  const stop = useCallback(() => {
    stopStream(current.current);
    current.current = null;
    setStream(null);
  }, []);
  useEffect(() => {
    if (!enabled) return;
    let cancelled = false;
    const devices = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    devices?.getUserMedia({ audio: deviceId ? { deviceId: { exact: deviceId } } : true }).then(
      (opened) => {
        // Closed before it opened: let it go at once.
        if (cancelled) return stopStream(opened);
        current.current = opened;
        setStream(opened);
      },
      () => {
        // No device or refused: no bars, and the skip link is the way on.
      },
    );
    return () => {
      cancelled = true;
      stopStream(current.current);
      current.current = null;
      setStream(null);
    };
  }, [enabled, deviceId]);
  return { stream, stop };
}

function MicrophoneBadge({ tone }: { tone: 'heard' | 'denied' | 'neutral' }) {
  return (
    <div className="relative grid size-28 place-items-center">
      <span
        aria-hidden="true"
        className={cn(
          'absolute inset-0 rounded-full border-2',
          tone === 'heard' ? 'animate-pulse-ring border-accent' : tone === 'denied' ? 'border-crimson' : 'border-subtle',
        )}
      />
      <span aria-hidden="true" className={cn('absolute inset-3 rounded-full border-2', tone === 'denied' ? 'border-crimson' : tone === 'heard' ? 'border-accent' : 'border-subtle')} />
      <span
        className={cn(
          'relative grid size-16 place-items-center rounded-full border-3 border-border',
          tone === 'heard' ? 'bg-accent text-accent-ink' : tone === 'denied' ? 'bg-crimson text-marble' : 'bg-card text-foreground',
        )}
      >
        <Mic aria-hidden="true" className="size-7" />
      </span>
    </div>
  );
}

export function MicrophoneStep() {
  const { t } = useI18n();
  const copy = t.onboarding.microphone;
  const deviceCopy = t.general.audio.inputDevice;
  const mac = isMacPlatform();
  const next = useAdvanceTo('hotkey', '/onboarding/hotkey');
  const { status, recheck } = usePermissionWatcher<PermissionStatus>(checkMicrophonePermission);
  const granted = status === 'granted';
  const choice = useMicrophoneChoice(status === 'checking' ? 'not_determined' : status);
  // Until the stored choice and the list are read, wait rather than open the
  // default input and switch; a stored device that is gone is not stood in for.
  const pending = choice.loading || (Boolean(choice.stored) && !choice.match);
  const { stream, stop } = useTestStream(granted && !pending, choice.match?.deviceId);
  const [heardAudio, setHeardAudio] = useState(false);
  const heard = useRef(false);
  const onPeak = useCallback((level: number) => {
    if (heard.current || level <= SPEAK_DETECTION_THRESHOLD) return;
    heard.current = true;
    setHeardAudio(true);
  }, []);

  const deviceLabel = stream?.getAudioTracks()[0]?.label || copy.deviceFallback;

  const title = granted ? (heardAudio ? copy.titleGrantedHeard : copy.titleGrantedNoAudio) : status === 'denied' ? copy.titleDenied : copy.titleNotDetermined;
  const description = granted ? (heardAudio ? copy.descGrantedHeard : copy.descGrantedNoAudio) : status === 'denied' ? copy.descDenied : copy.descNotDetermined;

  const onContinue = () => {
    stop();
    void next.go();
  };

  let action;
  if (granted) {
    action = (
      <Button variant="primary" size="lg" disabled={!heardAudio || next.busy} onClick={onContinue}>
        {heardAudio ? copy.btnContinue : copy.btnContinuePending}
      </Button>
    );
  } else if (status === 'denied') {
    action = (
      <Button size="lg" onClick={() => void openSystemSettings('microphone')}>
        {copy.btnOpenSettings}
      </Button>
    );
  } else if (status === 'not_determined') {
    action = (
      <Button
        variant="primary"
        size="lg"
        className="animate-pulse-attention"
        onClick={() => void requestMicrophonePermission().catch(() => {}).then(() => recheck())}
      >
        {copy.btnAllow}
      </Button>
    );
  } else {
    action = (
      <Button size="lg" disabled>
        {copy.btnChecking}
      </Button>
    );
  }

  return (
    <OnboardingStepShell
      eyebrow={platformText(copy, 'eyebrow', mac)}
      visual={<MicrophoneBadge tone={granted && heardAudio ? 'heard' : status === 'denied' ? 'denied' : 'neutral'} />}
      title={title}
      description={description}
      actions={action}
    >
      {granted && stream ? (
        <div data-slot="microphone-level" className="flex flex-col items-center gap-2">
          <Waveform stream={stream} bars={24} height={56} onPeak={onPeak} />
          <Tag>{`🎙 ${deviceLabel}`}</Tag>
        </div>
      ) : null}
      {granted ? (
        <div data-slot="microphone-device" className="flex flex-col items-center gap-1.5">
          <MicrophoneSelect choice={choice} className="w-[260px]" />
          {choice.missing ? <p className="max-w-[420px] text-xs text-crimson">{deviceCopy.hintNotConnected}</p> : null}
          {choice.listed && choice.devices.length === 0 ? (
            <p data-slot="no-microphone" className="max-w-[420px] text-xs text-crimson">
              {deviceCopy.hintEmpty}
            </p>
          ) : null}
        </div>
      ) : null}
    </OnboardingStepShell>
  );
}

// The microphone choice the General page and the onboarding share: the device
// list, the stored choice (a PulseAudio description, which the native worker
// matches) and the select that writes it.
import { toast } from 'sonner';
import { describeError } from '@/app/errors';
import { usePreferences } from '@/app/preferences';
import type { PermissionStatus } from '@/audio/audio-capture';
import { useInputDeviceList, type InputDevice } from '@/audio/input-device-hooks';
import { useI18n } from '@/i18n/i18n';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/ui';
import { usePreferenceWrite } from '@/pages/settings-kit/general-hooks';
import { GENERAL_COPY } from '@/i18n/copy/general';
import { registerCopy } from '@/i18n/copy-tables';

registerCopy({ general: GENERAL_COPY });

export interface MicrophoneChoice {
  devices: InputDevice[];
  /** The stored label, "" for the system default. */
  stored: string;
  /** The connected device the stored label names. */
  match: InputDevice | undefined;
  /** A device is stored but not among those connected. */
  missing: boolean;
  /** Stores `label`; says so, or says the write failed. */
  choose: (label: string) => void;
  /** The stored choice is not read yet. */
  loading: boolean;
  /** The web view has listed the devices, so an empty list means no microphone. */
  listed: boolean;
}

/**
 * `write` is the audio section's writer when the caller also writes other
 * audio keys: writes of one section go through one state so none is lost.
 */
export function useMicrophoneChoice(
  permission: PermissionStatus,
  write?: ReturnType<typeof usePreferenceWrite>,
): MicrophoneChoice {
  const { t } = useI18n();
  const { preferences, isLoading } = usePreferences();
  const own = usePreferenceWrite();
  const audio = write ?? own;
  const { devices, listed } = useInputDeviceList(permission);
  const stored = preferences.audio.inputDeviceLabel ?? '';
  const match = stored ? devices.find((d) => d.label === stored) : undefined;
  const missing = Boolean(stored) && devices.length > 0 && !match;
  const choose = (label: string) => {
    audio.write('audio', { inputDeviceLabel: label }).then(
      () => toast.success(t.toasts.general.microphoneUpdated),
      (error) => toast.error(t.general.audio.inputDevice.updateFailed, { description: describeError(error) }),
    );
  };
  return { devices, stored, match, missing, choose, loading: isLoading, listed };
}

/** The hint under the device choice, by permission and what is connected. */
export function inputDeviceHint(
  permission: PermissionStatus,
  choice: Pick<MicrophoneChoice, 'devices' | 'missing'> & { listed?: boolean },
  texts: { hintGranted: string; hintDenied: string; hintNotDetermined: string; hintEmpty: string; hintNotConnected: string },
): string {
  if (permission === 'denied') return texts.hintDenied;
  if (permission === 'not_determined') return texts.hintNotDetermined;
  // An empty list means no microphone only once the web view has answered.
  if (choice.devices.length === 0) return choice.listed === false ? texts.hintGranted : texts.hintEmpty;
  if (choice.missing) return texts.hintNotConnected;
  return texts.hintGranted;
}

/** The select of connected devices; a stored device that is not connected shows as such. */
export function MicrophoneSelect({
  choice,
  onChoose,
  className,
}: {
  choice: MicrophoneChoice;
  /** Runs before the choice is stored (the General page stops its test here). */
  onChoose?: (label: string) => void;
  className?: string;
}) {
  const { t } = useI18n();
  const c = t.general.audio.inputDevice;
  const { devices, stored, match, missing } = choice;
  return (
    <Select
      value={match ? match.label : ''}
      onValueChange={(label) => {
        onChoose?.(label);
        choice.choose(label);
      }}
      disabled={devices.length === 0}
    >
      <SelectTrigger size="sm" aria-label={c.ariaLabel} className={className ?? 'w-[220px]'}>
        <SelectValue placeholder={missing ? stored + c.notConnectedSuffix : c.placeholder} />
      </SelectTrigger>
      <SelectContent>
        {devices.map((device) => (
          <SelectItem key={device.deviceId} value={device.label}>
            {device.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

// Choosing and testing the microphone in the settings and onboarding pages.
// The list, the test stream and the level bars use the web view's own media
// facilities; only the permission comes from the host.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { describeError } from '@/app/errors';
import { isMacPlatform } from '@/app/desktop-platform';
import { useCopy } from '@/i18n';
import { openUrl } from '@/shell/opener';
import { checkMicrophonePermission, requestMicrophonePermission, type PermissionStatus } from './audio-capture';

export interface InputDevice {
  deviceId: string;
  label: string;
}

const FALLBACK_LABEL = 'Microphone';

function media(): MediaDevices | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
}

async function audioInputs(devices: MediaDevices): Promise<MediaDeviceInfo[]> {
  return (await devices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
}

/**
 * The input devices in the web view's order. Labels stay hidden until the page
 * has captured once, so a throw-away capture primes them when any is blank.
 * These labels are PulseAudio's source descriptions, the names the native
 * worker matches.
 */
export async function listInputDevices(): Promise<InputDevice[]> {
  const devices = media();
  if (!devices) return [];
  let inputs = await audioInputs(devices);
  if (inputs.length === 0 || inputs.some((d) => !d.label.trim())) {
    try {
      const primer = await devices.getUserMedia({ audio: true });
      primer.getTracks().forEach((t) => t.stop());
    } catch {
      // Refused or no device: keep whatever labels there are.
    }
    inputs = await audioInputs(devices);
  }
  return inputs.map((d) => ({ deviceId: d.deviceId, label: d.label.trim() || FALLBACK_LABEL }));
}

/**
 * The device list, kept current while the permission is granted; `listed`
 * turns true once the web view has answered, so an empty list can be told
 * from one not read yet.
 */
export function useInputDeviceList(permission: PermissionStatus): { devices: InputDevice[]; listed: boolean } {
  const [state, setState] = useState<{ devices: InputDevice[]; listed: boolean }>({ devices: [], listed: false });
  useEffect(() => {
    if (permission !== 'granted') return;
    let alive = true;
    // Refreshes can answer out of order; only the newest one's list is current.
    let newest = 0;
    const refresh = () => {
      const asked = ++newest;
      listInputDevices().then(
        (devices) => {
          if (alive && asked === newest) setState({ devices, listed: true });
        },
        () => {},
      );
    };
    refresh();
    const devicesApi = media();
    devicesApi?.addEventListener('devicechange', refresh);
    return () => {
      alive = false;
      devicesApi?.removeEventListener('devicechange', refresh);
    };
  }, [permission]);
  return state;
}

/** The device list, kept current while the permission is granted. */
export function useInputDevices(permission: PermissionStatus): InputDevice[] {
  return useInputDeviceList(permission).devices;
}

/** Opens the system's privacy settings for `pane`; only macOS has them. */
export async function openSystemSettings(pane: 'microphone'): Promise<void> {
  let mac = false;
  try {
    mac = isMacPlatform();
  } catch {
    mac = false;
  }
  if (!mac) return;
  const anchor = pane === 'microphone' ? 'Privacy_Microphone' : pane;
  await openUrl(`x-apple.systempreferences:com.apple.preference.security?${anchor}`).catch(() => {});
}

export function useMicrophonePermission(): { permission: PermissionStatus; request: () => Promise<void> } {
  const [permission, setPermission] = useState<PermissionStatus>('not_determined');
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    const check = () => {
      checkMicrophonePermission().then(
        (status) => {
          if (alive.current) setPermission(status);
        },
        () => {},
      );
    };
    check();
    window.addEventListener('focus', check);
    return () => {
      alive.current = false;
      window.removeEventListener('focus', check);
    };
  }, []);
  const request = useCallback(async () => {
    await requestMicrophonePermission();
    const status = await checkMicrophonePermission();
    if (alive.current) setPermission(status);
    if (status !== 'granted') await openSystemSettings('microphone');
  }, []);
  return { permission, request };
}

function stopTracks(stream: MediaStream | null) {
  stream?.getTracks().forEach((t) => t.stop());
}

export function useMicrophoneTest(): {
  stream: MediaStream | null;
  start: (deviceId?: string) => Promise<void>;
  stop: () => void;
} {
  const copy = useCopy();
  const failedText = copy.toasts.general.microphoneAccessFailed;
  const [stream, setStream] = useState<MediaStream | null>(null);
  const current = useRef<MediaStream | null>(null);
  // Each start takes a ticket; a capture that opens after a newer start or a
  // stop is closed at once instead of leaking an open microphone.
  const ticket = useRef(0);
  const mounted = useRef(true);

  const stop = useCallback(() => {
    ticket.current += 1;
    const open = current.current;
    current.current = null;
    if (open) {
      stopTracks(open);
      if (mounted.current) setStream(null);
    }
  }, []);

  const start = useCallback(
    async (deviceId?: string) => {
      stop();
      const mine = ticket.current;
      const devices = media();
      try {
        if (!devices) throw new Error('media devices are unavailable');
        const opened = await devices.getUserMedia({ audio: deviceId ? { deviceId: { exact: deviceId } } : true });
        if (mine !== ticket.current || !mounted.current) {
          stopTracks(opened);
          return;
        }
        current.current = opened;
        setStream(opened);
      } catch (error) {
        if (mine === ticket.current) toast.error(failedText, { description: describeError(error) });
      }
    },
    [stop, failedText],
  );

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      ticket.current += 1;
      stopTracks(current.current);
      current.current = null;
    };
  }, []);

  return { stream, start, stop };
}

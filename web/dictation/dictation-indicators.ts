// Feedback outside the page while the dictation actor runs: the tray's
// recording look and timer title, the two record sounds, and system
// notifications for failures (and, when asked for, every insertion).
import { InfraError, describeError } from '@/app/errors';
import { DEFAULT_PREFERENCES, loadPreferences, subscribePreferences, type Preferences } from '@/app/preferences-store';
import { getCurrentCopy } from '@/i18n';
import { invoke } from '@/shell/core';
import { isPermissionGranted, requestPermission, sendNotification } from '@/shell/notification';
import { RELEASE_TAIL_MS } from './dictation-actor';
import type { DictationActor, DictationSnapshot, DictationState } from './ports';

export const PRODUCT_NAME = 'Sorvel';

export class TrayError extends InfraError {
  declare readonly code: 'invoke_failed';
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, 'invoke_failed', options);
    this.name = 'TrayError';
  }
}

export type RecordSound = 'record-start' | 'record-stop';

/** Where the page finds each sound; embedded with the pages. */
export const SOUND_URLS: Record<RecordSound, string> = {
  'record-start': '/sounds/record-start.wav',
  'record-stop': '/sounds/record-stop.wav',
};

/** Longest the stop sound waits, after the tail, for the final answer to come in. */
export const STOP_SOUND_GRACE_MS = 100;

/** What the binding reaches outside itself; tests pass fakes. */
export interface IndicatorPorts {
  setTrayRecording(recording: boolean): Promise<void>;
  setTrayTitle(title: string): Promise<void>;
  notify(options: { title: string; body: string }): Promise<void>;
  playSound(sound: RecordSound): void;
  /** Gets the sounds ready ahead of the first recording. */
  preloadSounds?(): void;
  loadPreferences(): Promise<Preferences>;
  subscribePreferences: typeof subscribePreferences;
  now(): number;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(run: () => void, ms: number): unknown;
}

// ---------------------------------------------------------------- notifications and tray

/** Native permission answers; the request is made once per page life. */
export interface NotificationPermissionPorts {
  check(): Promise<boolean>;
  request(): Promise<string>;
}

export function createNotifier(ports: NotificationPermissionPorts, show: (options: { title: string; body: string }) => Promise<void>) {
  let asked: Promise<string> | null = null;
  const ask = (): Promise<string> => {
    // A refused prompt is not shown again at every notification.
    asked ??= ports.request().catch(() => 'denied');
    return asked;
  };
  return {
    async checkNotificationPermission(): Promise<boolean> {
      try {
        return await ports.check();
      } catch {
        return false;
      }
    },
    async requestNotificationPermission(): Promise<'granted' | 'denied'> {
      if (await this.checkNotificationPermission()) return 'granted';
      return (await ask()) === 'granted' ? 'granted' : 'denied';
    },
    async notifyUser(options: { title: string; body: string }): Promise<void> {
      if ((await this.requestNotificationPermission()) !== 'granted') return;
      await show(options);
    },
  };
}

const notifier = createNotifier(
  { check: isPermissionGranted, request: requestPermission },
  (options) => sendNotification(options),
);
export const notifyUser = (options: { title: string; body: string }): Promise<void> => notifier.notifyUser(options);
export const requestNotificationPermission = (): Promise<'granted' | 'denied'> => notifier.requestNotificationPermission();
export const checkNotificationPermission = (): Promise<boolean> => notifier.checkNotificationPermission();

export async function setTrayRecording(recording: boolean): Promise<void> {
  try {
    await invoke('tray_set_recording', { recording });
  } catch (error) {
    throw new TrayError(`tray_set_recording failed: ${describeError(error)}`, { cause: error });
  }
}

export async function setTrayTitle(title: string): Promise<void> {
  try {
    await invoke('tray_set_title', { title });
  } catch (error) {
    throw new TrayError(`tray_set_title failed: ${describeError(error)}`, { cause: error });
  }
}

/** m:ss, minutes unbounded. */
export function formatElapsed(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** How the sound player reaches the page's media; tests pass fakes. */
export interface SoundPlayerPorts {
  /** A loaded player for one of our own files. */
  prepare(url: string): Promise<{ play(): Promise<void> }>;
}

/**
 * WebKitGTK's media element cannot load from the app's own scheme, so each
 * sound is fetched once and played from a blob: URL, its element loaded ahead:
 * the first play of a fresh element loses its first tens of milliseconds,
 * which is all of a record sound. A sound that cannot play is not worth an
 * error; a failed load is tried again next time.
 */
export function createRecordSoundPlayer(ports: SoundPlayerPorts) {
  const players = new Map<RecordSound, Promise<{ play(): Promise<void> }>>();
  const prepared = (sound: RecordSound) => {
    let player = players.get(sound);
    if (!player) {
      player = ports.prepare(SOUND_URLS[sound]);
      players.set(sound, player);
      player.catch(() => players.delete(sound));
    }
    return player;
  };
  return {
    preload(): void {
      for (const sound of Object.keys(SOUND_URLS) as RecordSound[]) prepared(sound).catch(() => {});
    },
    play(sound: RecordSound): void {
      void prepared(sound)
        .then((player) => player.play())
        .catch(() => {});
    },
  };
}

const recordSounds = createRecordSoundPlayer({
  async prepare(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status}`);
    const element = new Audio(URL.createObjectURL(await response.blob()));
    element.preload = 'auto';
    element.load();
    return {
      play() {
        element.currentTime = 0;
        return element.play();
      },
    };
  },
});
export const playRecordSound = (sound: RecordSound): void => recordSounds.play(sound);
export const preloadRecordSounds = (): void => recordSounds.preload();

// ---------------------------------------------------------------- the binding

type IndicatorPrefs = Pick<Preferences, 'notifications' | 'behavior'>;

/**
 * Follows the actor: the tray look and timer, the sounds, the notifications.
 * Resolves to the unbind. Tray and notification calls are not waited for; a
 * failure only reaches the console.
 */
export async function bindDictationIndicators(actor: DictationActor, ports: IndicatorPorts = windowIndicatorPorts()): Promise<() => void> {
  let prefs: IndicatorPrefs = structuredClone({ notifications: DEFAULT_PREFERENCES.notifications, behavior: DEFAULT_PREFERENCES.behavior });
  try {
    const loaded = await ports.loadPreferences();
    prefs = { notifications: loaded.notifications, behavior: loaded.behavior };
  } catch (error) {
    console.warn('[indicators] preferences unreadable, using the defaults:', describeError(error));
  }
  if (prefs.behavior.playSoundOnRecord) ports.preloadSounds?.();
  let lastStatus: DictationState = actor.getSnapshot().state;
  let recordingStartedAt = 0;
  let timer: unknown = null;
  // Failed sessions already told, by terminal id: a record published again is not told twice.
  const toldTerminals = new Set<string>();
  let bound = true;

  const quiet = (what: string) => (error: unknown) => console.warn(`[indicators] ${what}:`, describeError(error));
  const tray = (recording: boolean) => void ports.setTrayRecording(recording).catch(quiet('tray_set_recording'));
  const title = (text: string) => void ports.setTrayTitle(text).catch(quiet('tray_set_title'));
  const notify = (body: string) => void ports.notify({ title: PRODUCT_NAME, body }).catch(quiet('notification'));

  function stopTimer(): void {
    if (timer !== null) ports.clearInterval(timer);
    timer = null;
  }
  function startTimer(): void {
    stopTimer();
    title(formatElapsed(0));
    timer = ports.setInterval(() => title(formatElapsed(ports.now() - recordingStartedAt)), 1000);
  }
  function refreshTitle(): void {
    if (prefs.notifications.menuBarIndicator === 'timer') {
      // Restarted only when it was not running, so the title does not fall back to 0:00.
      if (timer === null) startTimer();
    } else {
      stopTimer();
      title('');
    }
  }
  function sound(name: RecordSound): void {
    if (prefs.behavior.playSoundOnRecord) ports.playSound(name);
  }
  // The stop sound waits for the release tail, so the beep is not streamed to
  // the speech service, and then for the final answer (a grace at most): the
  // media element starting on the page's thread would hold that answer up.
  let pendingStop: { tailPassed: boolean } | null = null;
  function stopSoundAfterTail(): void {
    const stop = { tailPassed: false };
    pendingStop = stop;
    ports.setTimeout(() => {
      if (pendingStop !== stop) return;
      stop.tailPassed = true;
      if (lastStatus !== 'finalizing') playStopSound(stop);
      else ports.setTimeout(() => playStopSound(stop), STOP_SOUND_GRACE_MS);
    }, RELEASE_TAIL_MS);
  }
  function playStopSound(stop: { tailPassed: boolean }): void {
    if (pendingStop !== stop || !bound) return;
    pendingStop = null;
    sound('record-stop');
  }
  function notifyFailure(): void {
    if (prefs.notifications.systemMode !== 'off') notify(getCurrentCopy().toasts.dictation.failed);
  }

  function onSnapshot(snapshot: DictationSnapshot): void {
    if (!bound) return;
    const previous = lastStatus;
    lastStatus = snapshot.state;
    if (snapshot.state === 'recording' && previous !== 'recording') {
      recordingStartedAt = ports.now();
      tray(true);
      if (prefs.notifications.menuBarIndicator === 'timer') startTimer();
      sound('record-start');
    } else if (previous === 'recording' && snapshot.state !== 'recording') {
      tray(false);
      stopTimer();
      title('');
      stopSoundAfterTail();
    }
    if (pendingStop?.tailPassed && snapshot.state !== 'finalizing') playStopSound(pendingStop);
    const terminal = snapshot.terminal;
    // A failure without a record (a start that failed) is told on entering the state.
    if (snapshot.state === 'failed' && previous !== 'failed' && !terminal) notifyFailure();
    if (!terminal || toldTerminals.has(terminal.id)) return;
    toldTerminals.add(terminal.id);
    const texts = getCurrentCopy().toasts.dictation;
    if (terminal.status === 'failed') notifyFailure();
    else if (terminal.status === 'done' && terminal.failureReason === 'audio_lost') {
      if (prefs.notifications.systemMode !== 'off') notify(texts.audioLost);
    } else if (terminal.status === 'done' && terminal.failureReason === 'stt_timeout') {
      if (prefs.notifications.systemMode !== 'off') notify(texts.speechLost);
    } else if (terminal.status === 'done' && prefs.notifications.systemMode === 'all') notify(texts.inserted);
  }

  // Records already there when we bind were the earlier page's to tell.
  const initial = actor.getSnapshot().terminal;
  if (initial) toldTerminals.add(initial.id);

  // The tray and the start sound wait for the press's audio to flow: the
  // sound's player starts on the page's thread, where the socket opens.
  const releaseActor = actor.subscribe(onSnapshot, { afterStart: true });
  const releasePrefs = ports.subscribePreferences((section, values) => {
    if (section !== 'notifications' && section !== 'behavior') return;
    prefs = { ...prefs, [section]: values } as IndicatorPrefs;
    if (lastStatus === 'recording') refreshTitle();
  });

  return () => {
    bound = false;
    releaseActor();
    releasePrefs();
    stopTimer();
    tray(false);
    title('');
  };
}

function windowIndicatorPorts(): IndicatorPorts {
  return {
    setTrayRecording,
    setTrayTitle,
    notify: notifyUser,
    playSound: playRecordSound,
    preloadSounds: preloadRecordSounds,
    loadPreferences,
    subscribePreferences,
    now: () => Date.now(),
    setInterval: (run, ms) => globalThis.setInterval(run, ms),
    clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  };
}

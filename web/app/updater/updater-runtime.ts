// The main window's one updater store: checks at start, every six hours and
// on request, installs when the user agrees, and tells every view its state.
// The host's updater facility does the checking, downloading, verifying and
// installing.
import { describeError } from '@/app/errors';
import { relaunch } from '@/app/window-helpers';
import { buildSettings } from '@/shell/core';
import { check, type DownloadEvent } from '@/shell/updater';

export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const TOAST_DISPLAY_MS = 3000;

export interface UpdateMeta {
  version: string;
  notes: string;
  critical: boolean;
}

export type UpdaterState =
  | { kind: 'idle' }
  // `manual`: the user asked (the tray, a button) and waits for the answer.
  | { kind: 'checking'; manual: boolean }
  | { kind: 'available'; meta: UpdateMeta }
  | { kind: 'downloading'; meta: UpdateMeta; downloaded: number; total: number | null }
  | { kind: 'ready'; meta: UpdateMeta }
  | { kind: 'up_to_date'; at: number }
  | { kind: 'error'; message: string; at: number; during: 'check' | 'install' }
  /** A check asked for in a build that has no update key: nothing could be verified, so nothing is asked. */
  | { kind: 'not_configured'; at: number };

export type UpdaterStateKind = UpdaterState['kind'];

/** What the store needs of an update the facility found. */
export interface UpdateHandle {
  available?: boolean;
  version: string;
  body?: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdaterDeps {
  /** Whether this build has the key that verifies updates. */
  configured(): boolean;
  check(): Promise<UpdateHandle | null>;
  relaunch(): Promise<void>;
  now(): number;
}

/** The host's settings (a development build may take the key from its environment). */
export function buildHasUpdateKey(): boolean {
  return buildSettings().updatePubkey !== '';
}

const realDeps: UpdaterDeps = { configured: buildHasUpdateKey, check, relaunch, now: () => Date.now() };
let deps: UpdaterDeps = realDeps;

const IDLE: UpdaterState = { kind: 'idle' };

let state: UpdaterState = IDLE;
const listeners = new Set<(state: UpdaterState) => void>();
let pending: UpdateHandle | null = null;
let periodic: ReturnType<typeof setInterval> | null = null;
let toastTimer: ReturnType<typeof setTimeout> | null = null;
// Bumped by every stop: work that started before it reports to nobody.
let generation = 0;
// Whether the last check reached the feed; "up to date" is only claimed after one did.
let lastCheckSucceeded = false;
// The check under way: a request of the user's joins it rather than being dropped.
let running: { manual: boolean; done: Promise<void> } | null = null;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The release notes text: a JSON object gives its `changelog` and a boolean
 * `critical`; anything else is plain notes. Never throws, always a text.
 */
export function parseReleaseNotes(body: unknown): { notes: string; critical: boolean } {
  if (typeof body !== 'string') return { notes: '', critical: false };
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { notes: body, critical: false };
  }
  if (!isRecord(parsed)) return { notes: body, critical: false };
  const changelog = parsed.changelog;
  let notes = body;
  if (typeof changelog === 'string') notes = changelog;
  else if (typeof changelog === 'number' || typeof changelog === 'boolean') notes = String(changelog);
  return { notes, critical: parsed.critical === true };
}

function setState(next: UpdaterState): void {
  state = next;
  for (const listener of [...listeners]) {
    try {
      listener(next);
    } catch (error) {
      console.error('[updater] listener failed:', error);
    }
  }
}

function clearToastTimer(): void {
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = null;
}

/** Shows a user-asked result for a while; only that very state is reset. */
function flashState(next: UpdaterState): void {
  setState(next);
  clearToastTimer();
  toastTimer = setTimeout(() => {
    toastTimer = null;
    if (state === next) setState(IDLE);
  }, TOAST_DISPLAY_MS);
}

const RESTING: ReadonlySet<UpdaterStateKind> = new Set(['idle', 'up_to_date', 'error', 'not_configured']);

async function runCheck(source: 'auto' | 'manual'): Promise<void> {
  if (state.kind === 'checking' && running) {
    // The user asked while an automatic check runs: that check now answers them.
    if (source === 'manual' && !running.manual) {
      running.manual = true;
      setState({ kind: 'checking', manual: true });
    }
    return running.done;
  }
  if (!RESTING.has(state.kind)) return;
  // Without the key every install would fail (and a critical one would end
  // the dictation first): no check, no offer. Asked for, it says why.
  if (!deps.configured()) {
    if (source === 'manual') flashState({ kind: 'not_configured', at: deps.now() });
    return;
  }
  const check = { manual: source === 'manual', done: Promise.resolve() };
  running = check;
  check.done = askFeed(check).finally(() => {
    if (running === check) running = null;
  });
  return check.done;
}

async function askFeed(check: { manual: boolean }): Promise<void> {
  const mine = generation;
  clearToastTimer();
  setState({ kind: 'checking', manual: check.manual });
  let handle: UpdateHandle | null;
  try {
    handle = await deps.check();
  } catch (error) {
    if (mine !== generation) return;
    lastCheckSucceeded = false;
    const message = describeError(error);
    if (!check.manual) {
      console.warn('[updater] auto check failed:', message);
      setState(IDLE);
    } else {
      flashState({ kind: 'error', message, at: deps.now(), during: 'check' });
    }
    return;
  }
  if (mine !== generation) return;
  lastCheckSucceeded = true;
  if (!handle || handle.available === false) {
    pending = null;
    if (check.manual) flashState({ kind: 'up_to_date', at: deps.now() });
    else setState(IDLE);
    return;
  }
  pending = handle;
  setState({ kind: 'available', meta: { version: handle.version, ...parseReleaseNotes(handle.body) } });
}

export function startUpdaterRuntime(): void {
  if (periodic !== null) return;
  periodic = setInterval(() => void runCheck('auto'), CHECK_INTERVAL_MS);
  void runCheck('auto');
}

/**
 * Clears both timers, forgets the pending update and goes idle; a check
 * still running reports to nobody. An install that has started cannot be
 * called back: it runs to its end and its result (the restart offer or its
 * failure) stays shown, or the user would lose "Restart to finish" and a
 * second try would be refused as already running.
 */
export function stopUpdaterRuntime(): void {
  if (periodic !== null) clearInterval(periodic);
  periodic = null;
  clearToastTimer();
  if (state.kind === 'downloading' || state.kind === 'ready' || (state.kind === 'error' && state.during === 'install')) return;
  generation += 1;
  pending = null;
  running = null;
  if (state !== IDLE) setState(IDLE);
}

export function checkNow(): Promise<void> {
  return runCheck('manual');
}

export async function downloadAndInstall(): Promise<void> {
  if (state.kind !== 'available' || pending === null) return;
  const handle = pending;
  const meta = state.meta;
  const mine = generation;
  clearToastTimer();
  setState({ kind: 'downloading', meta, downloaded: 0, total: null });
  const current = () => (mine === generation && state.kind === 'downloading' ? state : null);
  try {
    await handle.downloadAndInstall((event) => {
      const now = current();
      if (!now) return;
      if (event.event === 'Started') {
        const length = event.data?.contentLength;
        setState({ ...now, total: typeof length === 'number' && Number.isFinite(length) && length > 0 ? length : null });
      } else if (event.event === 'Progress') {
        const chunk = event.data?.chunkLength;
        if (typeof chunk === 'number' && Number.isFinite(chunk) && chunk > 0) setState({ ...now, downloaded: now.downloaded + chunk });
      }
    });
  } catch (error) {
    if (!current()) return;
    setState({ kind: 'error', message: describeError(error), at: deps.now(), during: 'install' });
    return;
  }
  if (!current()) return;
  pending = null;
  setState({ kind: 'ready', meta });
}

/** The install could not begin (ending a session failed): say so, keep the update offered. */
export function reportInstallBlocked(message: string): void {
  if (state.kind !== 'available') return;
  setState({ kind: 'error', message, at: deps.now(), during: 'install' });
}

export async function restartNow(): Promise<void> {
  if (state.kind !== 'ready') return;
  try {
    await deps.relaunch();
  } catch (error) {
    console.error('[updater] restart failed:', error);
  }
}

export function dismissUpdate(): void {
  if (state.kind === 'downloading' || state.kind === 'ready') return;
  pending = null;
  clearToastTimer();
  if (state.kind !== 'idle') setState(IDLE);
}

export function subscribe(listener: (state: UpdaterState) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function getState(): UpdaterState {
  return state;
}

/** Whether this build can offer updates at all (it has the update key). */
export function updatesConfigured(): boolean {
  return deps.configured();
}

/** True once a check reached the feed, until one fails. Changes only together with the state. */
export function lastCheckReachedFeed(): boolean {
  return lastCheckSucceeded;
}

/** Tests only: other facility and clock, and a fresh store; a build with a key unless told otherwise. */
export function resetUpdaterForTests(overrides: Partial<UpdaterDeps> = {}): void {
  if (periodic !== null) clearInterval(periodic);
  periodic = null;
  clearToastTimer();
  generation += 1;
  pending = null;
  running = null;
  lastCheckSucceeded = false;
  listeners.clear();
  state = IDLE;
  deps = { ...realDeps, configured: () => true, ...overrides };
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent } from '@/shell/updater';
import {
  CHECK_INTERVAL_MS,
  TOAST_DISPLAY_MS,
  checkNow,
  dismissUpdate,
  downloadAndInstall,
  getState,
  parseReleaseNotes,
  reportInstallBlocked,
  resetUpdaterForTests,
  restartNow,
  startUpdaterRuntime,
  stopUpdaterRuntime,
  subscribe,
  type UpdateHandle,
  type UpdaterState,
} from './updater-runtime';
import { deferred, type Deferred } from '@/shell/fake';

/** A facility whose answers the test gives, one per check. */
function fakeFacility() {
  const answers: Array<() => Promise<UpdateHandle | null>> = [];
  const check = vi.fn(() => (answers.shift() ?? (async () => null))());
  return {
    check,
    relaunch: vi.fn(async () => {}),
    next(answer: UpdateHandle | null | Error) {
      answers.push(async () => {
        if (answer instanceof Error) throw answer;
        return answer;
      });
    },
    hold() {
      const d = deferred<UpdateHandle | null>();
      answers.push(() => d.promise);
      return d;
    },
  };
}

interface Install {
  handle: UpdateHandle;
  emit(event: DownloadEvent): void;
  done: Deferred<void>;
}

function update(version = '0.9.0', body: string | null = 'notes'): Install {
  let onEvent: ((event: DownloadEvent) => void) | null = null;
  const done = deferred<void>();
  return {
    handle: {
      version,
      body,
      downloadAndInstall: vi.fn((cb: (event: DownloadEvent) => void) => {
        onEvent = cb;
        return done.promise;
      }),
    },
    emit: (event) => onEvent?.(event),
    done,
  };
}

let facility: ReturnType<typeof fakeFacility>;
let seen: UpdaterState[];
const kinds = () => seen.map((s) => s.kind);
const tick = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  facility = fakeFacility();
  resetUpdaterForTests({ check: facility.check, relaunch: facility.relaunch, now: () => 1000 });
  seen = [];
  subscribe((s) => seen.push(s));
});
afterEach(() => {
  resetUpdaterForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('release notes', () => {
  it.each([
    ['{"changelog":"x","critical":true}', 'x', true],
    ['{"critical":"true"}', '{"critical":"true"}', false],
    ['plain', 'plain', false],
    ['null', 'null', false],
    ['[1]', '[1]', false],
    ['{"changelog":{}}', '{"changelog":{}}', false],
    ['{"changelog":["a"],"critical":1}', '{"changelog":["a"],"critical":1}', false],
    ['{"changelog":7}', '7', false],
    ['{"changelog":null}', '{"changelog":null}', false],
  ])('%s → %j, critical %s', (body, notes, critical) => {
    expect(parseReleaseNotes(body)).toEqual({ notes, critical });
  });

  it.each([[null], [undefined], [42]])('a missing or odd body (%s) gives ""', (body) => {
    expect(parseReleaseNotes(body)).toEqual({ notes: '', critical: false });
  });
});

describe('checks', () => {
  it('automatic, no update → idle, no toast', async () => {
    facility.next(null);
    startUpdaterRuntime();
    await tick();
    expect(kinds()).toEqual(['checking', 'idle']);
  });

  it('manual, no update → up_to_date, then idle at 3000 ms', async () => {
    facility.next(null);
    await checkNow();
    expect(getState()).toEqual({ kind: 'up_to_date', at: 1000 });
    await vi.advanceTimersByTimeAsync(TOAST_DISPLAY_MS - 1);
    expect(getState().kind).toBe('up_to_date');
    await vi.advanceTimersByTimeAsync(1);
    expect(getState().kind).toBe('idle');
  });

  it('a handle whose available flag is false is no update', async () => {
    facility.next({ ...update().handle, available: false });
    await checkNow();
    expect(getState().kind).toBe('up_to_date');
  });

  it('manual failure → error with the message, then idle', async () => {
    facility.next(new Error('feed down'));
    await checkNow();
    expect(getState()).toEqual({ kind: 'error', message: 'feed down', at: 1000, during: 'check' });
    await vi.advanceTimersByTimeAsync(TOAST_DISPLAY_MS);
    expect(getState().kind).toBe('idle');
  });

  it('automatic failure → idle plus the console warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    facility.next(new Error('feed down'));
    startUpdaterRuntime();
    await tick();
    expect(kinds()).toEqual(['checking', 'idle']);
    expect(warn).toHaveBeenCalledWith('[updater] auto check failed:', 'feed down');
  });

  it('an update → available with its notes; a check while available never calls the facility', async () => {
    facility.next(update('0.9.0', '{"changelog":"Faster","critical":false}').handle);
    await checkNow();
    expect(getState()).toEqual({ kind: 'available', meta: { version: '0.9.0', notes: 'Faster', critical: false } });
    await checkNow();
    startUpdaterRuntime();
    await tick();
    expect(facility.check).toHaveBeenCalledTimes(1);
  });

  it('checks at start and every 6 h, and a second start adds no timer', async () => {
    startUpdaterRuntime();
    startUpdaterRuntime();
    await tick();
    expect(facility.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(facility.check).toHaveBeenCalledTimes(2);
    stopUpdaterRuntime();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(facility.check).toHaveBeenCalledTimes(2);
  });

  it("a pending toast timer never wipes a later state of the same kind", async () => {
    facility.next(new Error('first'));
    await checkNow();
    await vi.advanceTimersByTimeAsync(2000);
    // An install error arrives while the first toast is still up.
    const u = update();
    facility.next(u.handle);
    dismissUpdate();
    await checkNow();
    void downloadAndInstall();
    u.done.reject(new Error('disk full'));
    await tick();
    expect(getState()).toMatchObject({ kind: 'error', message: 'disk full' });
    await vi.advanceTimersByTimeAsync(TOAST_DISPLAY_MS * 2);
    expect(getState()).toMatchObject({ kind: 'error', message: 'disk full' });
  });

  it.each([
    ['nothing newer', null, { kind: 'up_to_date', at: 1000 }, 'idle'],
    ['a failure', new Error('feed down'), { kind: 'error', message: 'feed down', at: 1000, during: 'check' }, 'idle'],
    ['an update', 'update', { kind: 'available' }, 'available'],
  ] as const)('asked for during an automatic check, that check shows its progress and answers: %s', async (_name, answer, shown, after) => {
    const held = facility.hold();
    startUpdaterRuntime();
    await tick();
    expect(getState()).toEqual({ kind: 'checking', manual: false });
    let answered = false;
    const asked = checkNow().then(() => (answered = true));
    expect(getState()).toEqual({ kind: 'checking', manual: true });
    await tick();
    expect(answered).toBe(false);
    if (answer instanceof Error) held.reject(answer);
    else held.resolve(answer === 'update' ? update().handle : answer);
    await asked;
    expect(getState()).toMatchObject(shown);
    expect(facility.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(TOAST_DISPLAY_MS);
    expect(getState().kind).toBe(after);
  });

  it('an automatic check during one asked for changes nothing', async () => {
    const held = facility.hold();
    const asked = checkNow();
    startUpdaterRuntime();
    await tick();
    expect(getState()).toEqual({ kind: 'checking', manual: true });
    held.resolve(null);
    await asked;
    expect(getState().kind).toBe('up_to_date');
    expect(facility.check).toHaveBeenCalledTimes(1);
  });

  it('a check answered after a stop is dropped', async () => {
    const held = facility.hold();
    const running = checkNow();
    stopUpdaterRuntime();
    held.resolve(update().handle);
    await running;
    expect(getState().kind).toBe('idle');
    await downloadAndInstall();
    expect(getState().kind).toBe('idle');
  });
});

describe('dismiss', () => {
  it('forgets the update; ignored while downloading or ready', async () => {
    const u = update();
    facility.next(u.handle);
    await checkNow();
    void downloadAndInstall();
    dismissUpdate();
    expect(getState().kind).toBe('downloading');
    u.done.resolve();
    await tick();
    dismissUpdate();
    expect(getState().kind).toBe('ready');
  });

  it('closes an install error', async () => {
    const u = update();
    facility.next(u.handle);
    await checkNow();
    void downloadAndInstall();
    u.done.reject(new Error('bad signature'));
    await tick();
    dismissUpdate();
    expect(getState().kind).toBe('idle');
    await downloadAndInstall();
    expect(u.handle.downloadAndInstall).toHaveBeenCalledTimes(1);
  });
});

describe('a build without the update key', () => {
  beforeEach(() => {
    resetUpdaterForTests({ check: facility.check, relaunch: facility.relaunch, now: () => 1000, configured: () => false });
    seen = [];
    subscribe((s) => seen.push(s));
  });

  it('never asks the feed, so nothing is offered (critical or not)', async () => {
    facility.next(update('0.9.0', '{"critical":true}').handle);
    startUpdaterRuntime();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(facility.check).not.toHaveBeenCalled();
    expect(seen).toEqual([]);
    stopUpdaterRuntime();
  });

  it('a check asked for says updates are not set up, for a while', async () => {
    await checkNow();
    expect(facility.check).not.toHaveBeenCalled();
    expect(getState().kind).toBe('not_configured');
    await vi.advanceTimersByTimeAsync(TOAST_DISPLAY_MS);
    expect(getState().kind).toBe('idle');
  });
});

describe('progress', () => {
  async function installing(meta = update()) {
    facility.next(meta.handle);
    await checkNow();
    const done = downloadAndInstall();
    return { ...meta, finished: done };
  }
  const progress = () => {
    const s = getState();
    return s.kind === 'downloading' ? { downloaded: s.downloaded, total: s.total } : s.kind;
  };

  it('no content length → total null throughout', async () => {
    const u = await installing();
    u.emit({ event: 'Started', data: {} });
    u.emit({ event: 'Progress', data: { chunkLength: 10 } });
    expect(progress()).toEqual({ downloaded: 10, total: null });
    u.emit({ event: 'Finished' });
    expect(progress()).toEqual({ downloaded: 10, total: null });
  });

  it('chunks add up, past the length too (the bar caps it)', async () => {
    const u = await installing();
    u.emit({ event: 'Started', data: { contentLength: 100 } });
    for (const n of [40, 60, 50]) u.emit({ event: 'Progress', data: { chunkLength: n } });
    expect(progress()).toEqual({ downloaded: 150, total: 100 });
  });

  // Turning automatic updates off stops the runtime; an install already under
  // way must still end in "ready" (or its error), never silently in "idle".
  it.each([
    ['a normal update', 'notes'],
    ['a critical update', '{"critical":true}'],
  ])('%s keeps installing through a stop and ends ready, restartable', async (_, body) => {
    const u = await installing(update('0.9.0', body));
    u.emit({ event: 'Progress', data: { chunkLength: 5 } });
    stopUpdaterRuntime();
    expect(getState().kind).toBe('downloading');
    u.emit({ event: 'Progress', data: { chunkLength: 7 } });
    expect(progress()).toEqual({ downloaded: 12, total: null });
    u.done.resolve();
    await u.finished;
    expect(getState().kind).toBe('ready');
    stopUpdaterRuntime();
    expect(getState().kind).toBe('ready');
    await restartNow();
    expect(facility.relaunch).toHaveBeenCalledTimes(1);
  });

  it('an install that fails after a stop still shows its failure', async () => {
    const u = await installing();
    stopUpdaterRuntime();
    u.done.reject(new Error('late'));
    await u.finished;
    expect(getState()).toMatchObject({ kind: 'error', during: 'install', message: 'late' });
    stopUpdaterRuntime();
    expect(getState().kind).toBe('error');
  });

  it('a stop still drops an offered update and a running check', async () => {
    facility.next(update().handle);
    await checkNow();
    stopUpdaterRuntime();
    expect(getState().kind).toBe('idle');
    await downloadAndInstall();
    expect(getState().kind).toBe('idle');
  });

  it('ready → restart relaunches; restart elsewhere does nothing', async () => {
    await restartNow();
    const u = await installing();
    await restartNow();
    expect(facility.relaunch).not.toHaveBeenCalled();
    u.done.resolve();
    await u.finished;
    await restartNow();
    expect(facility.relaunch).toHaveBeenCalledTimes(1);
  });

  it('an install failure stays until dismissed or the next check', async () => {
    const u = await installing();
    u.done.reject(new Error('update: verify: the signature does not match the file'));
    await u.finished;
    await vi.advanceTimersByTimeAsync(TOAST_DISPLAY_MS * 3);
    expect(getState()).toMatchObject({ kind: 'error', message: 'update: verify: the signature does not match the file' });
  });

  it('a blocked install is reported as an error and keeps nothing running', async () => {
    facility.next(update().handle);
    await checkNow();
    reportInstallBlocked('could not end the dictation');
    expect(getState()).toMatchObject({ kind: 'error', message: 'could not end the dictation' });
  });
});

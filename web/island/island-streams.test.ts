import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createDictationStreamPublisher } from '@/dictation/dictation-stream';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { createIslandRuntime } from './island-runtime';
import { applyDictationStreamMessage, followStream, parseDictationStreamMessage, useIslandDictationStream, useIslandUpdaterStream } from './island-streams';
import { FakeIslandEffects } from './testing';

afterEach(() => {
  uninstallFakeShell();
  vi.restoreAllMocks();
});

function islandPage() {
  const shell = installFakeShell().install('island');
  const fx = new FakeIslandEffects();
  fx.autoSettle = true;
  const runtime = createIslandRuntime(fx);
  // What the island shows once its window is up and the next frame has run.
  const desired = async () => {
    await flush();
    await fx.runFrame();
    return runtime.getSnapshot().presentation;
  };
  return { shell, fx, runtime, desired };
}

/** The main window publishes on the same bus. */
const fromMain = (shell: FakeShell, message: unknown) => shell.window('main').emit('dictation:stream', message);

describe('the dictation stream', () => {
  it('asks for a replay only once its listener is in place', async () => {
    const { shell, runtime } = islandPage();
    const listens = shell.gateListen('dictation:stream');
    renderHook(() => useIslandDictationStream(runtime.actions));
    const held = await listens.next();
    await flush();
    expect(shell.emitsOf('dictation:actions')).toEqual([]);
    held.proceed();
    await flush();
    expect(shell.emitsOf('dictation:actions')).toEqual([{ kind: 'request-replay' }]);
  });

  it('unmounted before the listener is in place: unlistens and asks nothing', async () => {
    const { shell, runtime } = islandPage();
    const listens = shell.gateListen('dictation:stream');
    const { unmount } = renderHook(() => useIslandDictationStream(runtime.actions));
    const held = await listens.next();
    unmount();
    held.proceed();
    await flush();
    expect(shell.listenerCount('dictation:stream')).toBe(0);
    expect(shell.emitsOf('dictation:actions')).toEqual([]);
  });

  it.each([
    ['an old failed insertion still offers recovery', { status: 'failed', profileName: null }, { outcome: 'insert_failed', wordCount: 2, occurredAtMs: -3_600_000, finalText: 'keep me' }, 'recoverable'],
    ['an insertion 3 s old is not flashed', { status: 'completed', profileName: null }, { outcome: 'inserted', wordCount: 2, occurredAtMs: -3000 }, 'hidden'],
    ['an insertion 1 s old is shown', { status: 'completed', profileName: null }, { outcome: 'inserted', wordCount: 2, occurredAtMs: -1000 }, 'success'],
    ['a recording in progress', { status: 'recording', profileName: 'Mail' }, null, 'dictating'],
  ])('replay: %s', async (_name, state, result, kind) => {
    const { shell, fx, runtime, desired } = islandPage();
    renderHook(() => useIslandDictationStream(runtime.actions));
    await flush();
    const shifted = result ? { ...result, occurredAtMs: fx.nowMs + result.occurredAtMs } : null;
    await fromMain(shell, { kind: 'replay', snapshot: { state, result: shifted } });
    await flush();
    expect((await desired()).kind).toBe(kind);
  });

  it('follows the real publisher from press to inserted', async () => {
    const { shell, runtime, desired } = islandPage();
    renderHook(() => useIslandDictationStream(runtime.actions));
    await flush();
    const publisher = createDictationStreamPublisher((m) => void shell.window('main').emit('dictation:stream', m));
    publisher.publishActorSnapshot({ state: 'recording', sessionId: 's1', transcript: '', refinementPreview: '', history: [] } as never, 'Slack', null);
    await flush();
    expect(await desired()).toEqual({ kind: 'dictating', phase: 'recording', profileName: 'Slack' });
  });

  it.each([
    ['an unknown kind', { kind: 'surprise' }],
    ['a replay without a snapshot', { kind: 'replay' }],
    ['a replay whose state is not a status', { kind: 'replay', snapshot: { state: { status: 'dancing' }, result: null } }],
    ['a result of an unknown outcome', { kind: 'result', outcome: 'exploded', wordCount: 1, occurredAtMs: 5 }],
    ['a failed insertion without its text', { kind: 'result', outcome: 'insert_failed', wordCount: 1, occurredAtMs: 5 }],
    ['a result without a time', { kind: 'result', outcome: 'inserted', wordCount: 1 }],
    ['a bare string', 'state'],
    ['null', null],
  ])('ignores %s without throwing', async (_name, message) => {
    const { shell, runtime, desired } = islandPage();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderHook(() => useIslandDictationStream(runtime.actions));
    await flush();
    expect(parseDictationStreamMessage(message)).toBeNull();
    await fromMain(shell, message);
    await flush();
    expect((await desired()).kind).toBe('hidden');
    expect(errors).not.toHaveBeenCalled();
  });

  it('a speech failure shows its reason; an unknown reason counts as none', async () => {
    const { runtime, desired } = islandPage();
    applyDictationStreamMessage({ kind: 'state', status: 'failed', profileName: null, sttFailure: 'network' }, runtime.actions);
    expect(await desired()).toMatchObject({ kind: 'stt-blocked', reason: 'network' });
    applyDictationStreamMessage({ kind: 'state', status: 'preparing', profileName: null, sttFailure: null }, runtime.actions);
    applyDictationStreamMessage({ kind: 'state', status: 'failed', profileName: null, sttFailure: 'bogus' }, runtime.actions);
    expect((await desired()).kind).toBe('hidden');
  });

  it('recover: one dismiss for that failure after a copy, none after a failed copy', async () => {
    const { shell, fx, runtime } = islandPage();
    const { result } = renderHook(() => useIslandDictationStream(runtime.actions));
    await flush();
    runtime.actions.setDictationInsertFailed('keep me', 2, 1234);
    await fx.runFrame();

    fx.autoSettle = false;
    const failing = result.current();
    fx.copies[0].done.reject('clipboard busy');
    await failing;
    expect(shell.emitsOf('dictation:actions').filter((m) => (m as { kind: string }).kind === 'dismiss-result')).toEqual([]);
    expect(runtime.getSnapshot().presentation).toMatchObject({ kind: 'recoverable', copying: false });

    fx.autoSettle = true;
    await result.current();
    await result.current();
    expect(shell.emitsOf('dictation:actions').filter((m) => (m as { kind: string }).kind === 'dismiss-result')).toEqual([
      { kind: 'dismiss-result', outcome: 'insert_failed', occurredAtMs: 1234 },
    ]);
  });
});

describe('a failed registration', () => {
  it('is tried again after a pause, then replays', async () => {
    const shell = installFakeShell().install('island');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.failListen('dictation:stream', 'bus not ready', 2);
    const pauses: number[] = [];
    const due: Array<() => void> = [];
    const got: unknown[] = [];
    followStream('dictation', (m) => got.push(m), '[island] dictation stream failed', {
      delaysMs: [10, 20, 40],
      schedule: (fn, ms) => {
        pauses.push(ms);
        due.push(fn);
        return () => {};
      },
    });
    for (let i = 0; i < 2; i += 1) {
      await flush();
      due.shift()?.();
    }
    await flush();
    expect(pauses).toEqual([10, 20]);
    expect(shell.listenerCount('dictation:stream')).toBe(1);
    expect(shell.emitsOf('dictation:actions')).toEqual([{ kind: 'request-replay' }]);
    await shell.window('main').emit('dictation:stream', { kind: 'state', status: 'idle', profileName: null, sttFailure: null });
    await flush();
    expect(got).toHaveLength(1);
  });

  it('stops retrying once stopped', async () => {
    const shell = installFakeShell().install('island');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.failListen('updater:stream', 'bus not ready');
    const due: Array<() => void> = [];
    const stop = followStream('updater', () => {}, '[island] updater stream failed', {
      delaysMs: [10],
      schedule: (fn) => {
        due.push(fn);
        return () => due.splice(due.indexOf(fn), 1);
      },
    });
    await flush();
    expect(due).toHaveLength(1);
    stop();
    expect(due).toHaveLength(0);
  });
});

describe('the updater stream', () => {
  it('shows the badge when an update is ready and asks the main window to restart', async () => {
    const { shell, runtime, fx } = islandPage();
    const { result } = renderHook(() => useIslandUpdaterStream(runtime.actions));
    await flush();
    expect(shell.emitsOf('updater:actions')).toEqual([{ kind: 'request-replay' }]);
    runtime.actions.setDictationState('recording', null);
    await fx.runFrame();
    await shell.window('main').emit('updater:stream', { kind: 'state', ready: true });
    await shell.window('main').emit('updater:stream', { kind: 'state', ready: 'yes' });
    await flush();
    expect(runtime.getSnapshot().updateReady).toBe(true);
    result.current();
    expect(shell.emitsOf('updater:actions')).toContainEqual({ kind: 'restart' });
  });
});

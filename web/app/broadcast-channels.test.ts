import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { onDictationAction, publishDictationStream, subscribeWithReplay, isReplayRequest, onUpdaterStream, publishUpdaterStream } from './broadcast-channels';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => uninstallFakeShell());

/** The main window's publisher: answers every replay request with its current state. */
async function mainAnswersReplays(state: () => unknown) {
  return shell.as('main', () =>
    onDictationAction((action) => {
      if (isReplayRequest(action)) publishDictationStream(state());
    }),
  );
}

describe('broadcast channels', () => {
  it('every window gets every publish, the sender included, payload only', async () => {
    const main: unknown[] = [];
    const island: unknown[] = [];
    await onUpdaterStream((m) => main.push(m));
    await shell.as('island', () => onUpdaterStream((m) => island.push(m)));
    publishUpdaterStream({ status: 'checking' });
    await flush();
    expect(main).toEqual([{ status: 'checking' }]);
    expect(island).toEqual([{ status: 'checking' }]);
  });

  it('a failing publish is dropped silently', async () => {
    const main = shell.window('main');
    main.emit = () => Promise.reject('event bus closed');
    expect(() => publishUpdaterStream({})).not.toThrow();
    await flush();
  });

  it('the island gets the current state by replay, requested only after its listen is in place', async () => {
    await mainAnswersReplays(() => ({ state: 'recording' }));
    const gate = shell.gateListen('dictation:stream');
    const got: unknown[] = [];
    const sub = shell.as('island', () => subscribeWithReplay('dictation', (m) => got.push(m)));

    const held = await gate.next();
    await flush();
    expect(shell.emitsOf('dictation:actions')).toEqual([]); // nothing asked before the listen resolves
    held.proceed();
    await expect(sub.ready).resolves.toBe(true);
    await flush();

    expect(shell.emitsOf('dictation:actions')).toEqual([{ kind: 'request-replay' }]);
    expect(got).toEqual([{ state: 'recording' }]);
    sub.stop();
    expect(shell.listenerCount('dictation:stream', 'island')).toBe(0);
  });

  it('stopped before the listen is in place: unlistens when it is and asks nothing', async () => {
    const gate = shell.gateListen('dictation:stream');
    const sub = shell.as('island', () => subscribeWithReplay('dictation', () => {}));
    const held = await gate.next();
    sub.stop();
    held.proceed();
    await expect(sub.ready).resolves.toBe(false);
    await flush();
    expect(shell.listenerCount('dictation:stream')).toBe(0);
    expect(shell.emitsOf('dictation:actions')).toEqual([]);
  });

  it('a failing listen resolves ready false and sends no request', async () => {
    shell.failListen('updater:stream', 'no bus');
    const sub = shell.as('island', () => subscribeWithReplay('updater', () => {}));
    const original = console.error;
    console.error = () => {};
    try {
      await expect(sub.ready).resolves.toBe(false);
    } finally {
      console.error = original;
    }
    expect(shell.emitsOf('updater:actions')).toEqual([]);
  });
});

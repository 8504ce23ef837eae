import { describe, expect, it } from 'vitest';
import { flush } from '@/shell/fake';
import { createIslandRuntime, HISTORY_REUSE_MS } from './island-runtime';
import { FakeIslandEffects } from './testing';

function setup() {
  const fx = new FakeIslandEffects();
  const runtime = createIslandRuntime(fx);
  const kind = () => runtime.getSnapshot().presentation.kind;
  return { fx, runtime, actions: runtime.actions, kind };
}

describe('island runtime: showing and hiding', () => {
  it('shows the window once, then draws the pill in the frame after the show resolves', async () => {
    const { fx, actions, kind } = setup();
    actions.setDictationState('preparing', null);
    actions.setDictationState('recording', 'Slack');
    expect(fx.shows).toHaveLength(1);
    expect(kind()).toBe('hidden');
    fx.shows[0].resolve();
    await flush();
    expect(kind()).toBe('hidden');
    await fx.runFrame();
    expect(kind()).toBe('dictating');
    expect(fx.shows).toHaveLength(1);
  });

  it('draws hidden at once after a success and hides the window 300 ms later', async () => {
    const { fx, actions, kind } = setup();
    fx.autoSettle = true;
    actions.setDictationState('refining', null);
    await flush();
    await fx.runFrame();
    actions.setDictationState('completed', null);
    actions.setDictationInserted(4, fx.nowMs);
    expect(kind()).toBe('success');
    await fx.advance(2000);
    expect(kind()).toBe('hidden');
    expect(fx.hides).toHaveLength(0);
    await fx.advance(299);
    expect(fx.hides).toHaveLength(0);
    await fx.advance(1);
    expect(fx.hides).toHaveLength(1);
  });

  it('a new dictation within the collapse cancels the hide and draws at once, without a second show', async () => {
    const { fx, actions, kind } = setup();
    fx.autoSettle = true;
    actions.setDictationState('preparing', null);
    await flush();
    await fx.runFrame();
    actions.setDictationState('cancelled', null);
    await fx.advance(200);
    actions.setDictationState('preparing', null);
    expect(kind()).toBe('dictating');
    await fx.advance(500);
    expect(fx.hides).toHaveLength(0);
    expect(fx.shows).toHaveLength(1);
  });

  it('a dictation that starts while the hide is in flight is shown once the hide ends', async () => {
    const { fx, actions, kind } = setup();
    actions.setDictationState('preparing', null);
    fx.shows[0].resolve();
    await flush();
    await fx.runFrame();
    actions.setDictationState('cancelled', null);
    await fx.advance(300);
    expect(fx.hides).toHaveLength(1);

    actions.setDictationState('preparing', null);
    actions.setDictationState('recording', 'Slack');
    // Nothing is drawn into a window that is going away, nor shown before it has gone.
    expect(kind()).toBe('hidden');
    expect(fx.shows).toHaveLength(1);

    fx.hides[0].resolve();
    await flush();
    expect(fx.shows).toHaveLength(2);
    fx.shows[1].resolve();
    await flush();
    await fx.runFrame();
    expect(kind()).toBe('dictating');
    expect(runtimeWindow(fx)).toBe('shown');
  });

  it('a hide that fails leaves the window counted as shown, so the next dictation draws at once', async () => {
    const { fx, actions, kind } = setup();
    actions.setDictationState('preparing', null);
    fx.shows[0].resolve();
    await flush();
    await fx.runFrame();
    actions.setDictationState('idle', null);
    await fx.advance(300);
    actions.setDictationState('preparing', null);
    fx.hides[0].reject('no window');
    await flush();
    expect(fx.errors.map((e) => e.action)).toEqual(['hide']);
    expect(fx.shows).toHaveLength(1);
    expect(kind()).toBe('dictating');
  });

  it('a failed show is reported and the next visible change tries again', async () => {
    const { fx, actions, kind } = setup();
    actions.setDictationState('preparing', null);
    fx.shows[0].reject('metrics failed');
    await flush();
    expect(fx.errors.map((e) => e.action)).toEqual(['show']);
    actions.setDictationState('recording', null);
    expect(fx.shows).toHaveLength(2);
    fx.shows[1].resolve();
    await flush();
    await fx.runFrame();
    expect(kind()).toBe('dictating');
  });

  it('keeps the recording pill through a background result and its 2 s', async () => {
    const { fx, actions, kind } = setup();
    fx.autoSettle = true;
    actions.setDictationState('recording', 'Slack');
    await flush();
    await fx.runFrame();
    actions.setDictationInserted(9, fx.nowMs);
    await fx.advance(2500);
    expect(kind()).toBe('dictating');
    expect(fx.hides).toHaveLength(0);
  });
});

describe('island runtime: copies and history', () => {
  async function visible(fx: FakeIslandEffects) {
    await flush();
    await fx.runFrame();
  }

  it('copies a failed insertion once, however often recover is pressed', async () => {
    const { fx, actions, kind } = setup();
    fx.autoSettle = true;
    actions.setDictationInsertFailed('the words', 2, 77);
    await visible(fx);
    const first = actions.recoverText();
    const second = actions.recoverText();
    expect(await second).toBeNull();
    expect(await first).toBe(77);
    expect(fx.copies.map((c) => c.text)).toEqual(['the words']);
    expect(kind()).toBe('copied');
  });

  it('a failing copy resolves null, clears copying and is reported', async () => {
    const { fx, runtime, actions } = setup();
    fx.autoSettle = true;
    actions.setDictationInsertFailed('the words', 2, 77);
    await visible(fx);
    fx.autoSettle = false;
    const pending = actions.recoverText();
    fx.copies[0].done.reject('clipboard busy');
    expect(await pending).toBeNull();
    expect(runtime.getSnapshot().presentation).toMatchObject({ kind: 'recoverable', copying: false });
    expect(fx.errors.map((e) => e.action)).toEqual(['copy recovery']);
  });

  it('reuses a recent history answer on the next hover and asks again once it is old', async () => {
    const { fx, runtime, actions } = setup();
    fx.autoSettle = true;
    actions.setAlwaysVisible(true);
    await visible(fx);
    const list = [{ id: 'a', text: 'hello', startedAtMs: 1 }];

    actions.openHistory();
    actions.closeHistory();
    actions.openHistory();
    // Jitter while the first load runs joins it.
    expect(fx.loads).toHaveLength(1);
    fx.loads[0].resolve(list);
    await flush();
    expect(runtime.getSnapshot().presentation).toMatchObject({ kind: 'history', status: 'ready', requestId: 2 });

    actions.closeHistory();
    await fx.advance(HISTORY_REUSE_MS - 1);
    actions.openHistory();
    await flush();
    expect(fx.loads).toHaveLength(1);
    expect(runtime.getSnapshot().presentation).toMatchObject({ kind: 'history', status: 'ready', items: list });

    actions.closeHistory();
    await fx.advance(1);
    actions.openHistory();
    expect(fx.loads).toHaveLength(2);
  });

  it('asks again after a new result, and shows the error of a failed load', async () => {
    const { fx, runtime, actions } = setup();
    fx.autoSettle = true;
    actions.setAlwaysVisible(true);
    await visible(fx);
    actions.openHistory();
    fx.loads[0].resolve([{ id: 'a', text: 'hello', startedAtMs: 1 }]);
    await flush();
    actions.setDictationInserted(1, fx.nowMs - 5000);
    actions.closeHistory();
    actions.openHistory();
    expect(fx.loads).toHaveLength(2);
    fx.loads[1].reject('500');
    await flush();
    expect(runtime.getSnapshot().presentation).toMatchObject({ kind: 'history', status: 'error' });
    expect(fx.errors.map((e) => e.action)).toEqual(['load history']);
  });

  it('copies the shown history item and confirms it', async () => {
    const { fx, runtime, actions } = setup();
    fx.autoSettle = true;
    actions.setAlwaysVisible(true);
    await visible(fx);
    actions.openHistory();
    fx.loads[0].resolve([
      { id: 'a', text: 'one', startedAtMs: 1 },
      { id: 'b', text: 'two', startedAtMs: 2 },
    ]);
    await flush();
    actions.moveHistory(1);
    actions.copyHistory();
    await flush();
    expect(fx.copies.map((c) => c.text)).toEqual(['two']);
    expect(runtime.getSnapshot().presentation).toMatchObject({ kind: 'copied', origin: 'history' });
    await fx.advance(2000);
    expect(runtime.getSnapshot().presentation.kind).toBe('ambient');
  });

  it('dispose hides a shown window and stops every timer', async () => {
    const { fx, runtime, actions } = setup();
    fx.autoSettle = true;
    actions.setDictationInserted(3, fx.nowMs);
    await visible(fx);
    runtime.dispose();
    expect(fx.hides).toHaveLength(1);
    expect(fx.pendingTimers).toBe(0);
    actions.setDictationState('preparing', null);
    expect(fx.shows).toHaveLength(1);
  });
});

// The window as the fake's window operations left it.
function runtimeWindow(fx: FakeIslandEffects): 'shown' | 'hidden' {
  const settled = (list: { settled: boolean }[]) => list.filter((d) => d.settled).length;
  return settled(fx.shows) > settled(fx.hides) ? 'shown' : 'hidden';
}

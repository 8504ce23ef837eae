import { afterEach, describe, expect, it, vi } from 'vitest';
import { cancelActiveSessions, clearSessionProbesForTests, getActiveSessionLabels, registerSessionProbe, type SessionProbe } from './session-probes';
import { deferred } from '@/shell/fake';

afterEach(() => clearSessionProbesForTests());

function probe(label: string, active: boolean, cancel: SessionProbe['cancel'] = async () => {}): SessionProbe {
  return { label, isActive: () => active, cancel: vi.fn(cancel) };
}

describe('session probes', () => {
  it('lists active labels in registration order; a replacement keeps its place', () => {
    registerSessionProbe('dictation', probe('Dictation', true));
    registerSessionProbe('idle', probe('Idle', false));
    registerSessionProbe('meeting', probe('Meeting', true));
    registerSessionProbe('dictation', probe('Dictation 2', true));
    expect(getActiveSessionLabels()).toEqual(['Dictation 2', 'Meeting']);
  });

  it("a late unregister of a replaced probe leaves its successor", () => {
    const unregisterFirst = registerSessionProbe('dictation', probe('Dictation', true));
    const unregisterSecond = registerSessionProbe('dictation', probe('Dictation', true));
    unregisterFirst();
    expect(getActiveSessionLabels()).toEqual(['Dictation']);
    unregisterSecond();
    expect(getActiveSessionLabels()).toEqual([]);
  });

  it('cancels only the probes active now, with the reason', async () => {
    const active = probe('A', true);
    const idle = probe('B', false);
    registerSessionProbe('a', active);
    registerSessionProbe('b', idle);
    await cancelActiveSessions('app_quit');
    expect(active.cancel).toHaveBeenCalledWith('app_quit');
    expect(idle.cancel).not.toHaveBeenCalled();
  });

  it('resolves at once with no active probe', async () => {
    await expect(cancelActiveSessions('app_update')).resolves.toBeUndefined();
  });

  it('starts every cancel at once and settles only when all have, rejecting with the first failure', async () => {
    const slow = deferred();
    const a = probe('A', true, () => slow.promise);
    const b = probe('B', true, () => Promise.reject(new Error('b failed')));
    registerSessionProbe('a', a);
    registerSessionProbe('b', b);
    let settled = false;
    const all = cancelActiveSessions('app_quit').finally(() => (settled = true));
    all.catch(() => {});
    await Promise.resolve();
    expect(a.cancel).toHaveBeenCalled();
    expect(b.cancel).toHaveBeenCalled();
    await new Promise((r) => setTimeout(r, 0));
    expect(settled).toBe(false); // still waiting for A
    slow.resolve();
    await expect(all).rejects.toThrow('b failed');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DEFAULT_PREFERENCES, type Preferences, type PreferencesListener } from '@/app/preferences-store';
import { RELEASE_TAIL_MS } from './dictation-actor';
import { bindDictationIndicators, createNotifier, formatElapsed, STOP_SOUND_GRACE_MS, type IndicatorPorts } from './dictation-indicators';
import { INITIAL_DICTATION_SNAPSHOT, type DictationActor, type DictationSnapshot, type DictationState, type TerminalSnapshot } from './ports';
import { terminalSnapshot } from './testing/terminal-snapshot';

function fakeActor() {
  let snapshot: DictationSnapshot = INITIAL_DICTATION_SNAPSHOT;
  const listeners = new Set<(s: DictationSnapshot) => void>();
  const actor = {
    send: async () => {},
    subscribe(listener: (s: DictationSnapshot) => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => snapshot,
    hasActiveSession: () => false,
    hasForeground: () => false,
  } as unknown as DictationActor;
  const publish = (state: DictationState, terminal?: TerminalSnapshot) => {
    snapshot = { ...INITIAL_DICTATION_SNAPSHOT, state, terminal };
    for (const l of [...listeners]) l(snapshot);
  };
  return { actor, publish };
}

type PrefsPatch = { notifications?: Partial<Preferences['notifications']>; behavior?: Partial<Preferences['behavior']> };

function harness(patch: PrefsPatch = {}) {
  const calls: string[] = [];
  const prefListeners: PreferencesListener[] = [];
  const prefs = structuredClone(DEFAULT_PREFERENCES) as Preferences;
  Object.assign(prefs.notifications, patch.notifications);
  Object.assign(prefs.behavior, patch.behavior);
  const ports: IndicatorPorts = {
    setTrayRecording: async (on) => void calls.push(`tray ${on ? 'on' : 'off'}`),
    setTrayTitle: async (title) => void calls.push(`title "${title}"`),
    notify: async ({ title, body }) => void calls.push(`notify ${title}: ${body}`),
    playSound: (sound) => void calls.push(`sound ${sound}`),
    loadPreferences: async () => prefs,
    subscribePreferences: (listener) => {
      prefListeners.push(listener);
      return () => prefListeners.splice(prefListeners.indexOf(listener), 1);
    },
    now: () => Date.now(),
    setInterval: (run, ms) => setInterval(run, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    setTimeout: (run, ms) => setTimeout(run, ms),
  };
  const write = <S extends 'notifications' | 'behavior'>(section: S, values: Preferences[S]) => {
    for (const l of prefListeners) l(section, values);
  };
  return { calls, ports, write, prefs };
}

const INSERTED = 'notify Sorvel: Dictation inserted.';
const FAILED = 'notify Sorvel: Dictation failed. Please try again.';
const AUDIO_LOST = 'notify Sorvel: Microphone interrupted — partial text inserted.';
const SPEECH_LOST = 'notify Sorvel: Speech service lost — the end of the dictation is missing.';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe('bindDictationIndicators', () => {
  type Step = [DictationState, TerminalSnapshot?];
  const done = terminalSnapshot('s1');
  const lost = terminalSnapshot('s1', { failureReason: 'audio_lost' });
  const speechLost = terminalSnapshot('s1', { failureReason: 'stt_timeout' });
  const failed = terminalSnapshot('s1', { status: 'failed', failureReason: 'stt_timeout' });
  const cancelled = terminalSnapshot('s1', { status: 'cancelled', cancelReason: 'esc' });
  const dictation = (terminal: TerminalSnapshot): Step[] => [
    ['preparing'],
    ['recording'],
    ['finalizing'],
    ['refining'],
    ['inserting'],
    [terminal.status === 'failed' ? 'failed' : 'completed', terminal],
  ];
  // The stop sound waits for the release tail, so it comes after what the record told.
  const around = (...told: string[]) => ['tray on', 'sound record-start', 'tray off', 'title ""', ...told, 'sound record-stop'];

  const cases: { name: string; prefs?: PrefsPatch; steps: Step[]; expected: string[] }[] = [
    { name: 'a dictation with the defaults', steps: dictation(done), expected: around() },
    { name: 'mode "all" tells each insertion', prefs: { notifications: { systemMode: 'all' } }, steps: dictation(done), expected: around(INSERTED) },
    { name: 'a failure under "errors"', steps: dictation(failed), expected: around(FAILED) },
    { name: 'a failure under "off"', prefs: { notifications: { systemMode: 'off' } }, steps: dictation(failed), expected: around() },
    { name: 'audio lost under "errors"', steps: dictation(lost), expected: around(AUDIO_LOST) },
    { name: 'audio lost under "off"', prefs: { notifications: { systemMode: 'off' } }, steps: dictation(lost), expected: around() },
    // Inserted, but the end of what was said is missing: told like a lost microphone, not as a plain insertion.
    { name: 'speech lost under "all"', prefs: { notifications: { systemMode: 'all' } }, steps: dictation(speechLost), expected: around(SPEECH_LOST) },
    { name: 'speech lost under "off"', prefs: { notifications: { systemMode: 'off' } }, steps: dictation(speechLost), expected: around() },
    {
      name: 'cancelled while recording',
      prefs: { notifications: { systemMode: 'all' } },
      steps: [['preparing'], ['recording'], ['cancelling'], ['cancelled', cancelled]],
      expected: around(),
    },
    {
      name: 'no sounds when turned off',
      prefs: { behavior: { playSoundOnRecord: false } },
      steps: dictation(done),
      expected: ['tray on', 'tray off', 'title ""'],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { actor, publish } = fakeActor();
      const h = harness(c.prefs);
      await bindDictationIndicators(actor, h.ports);
      for (const [state, terminal] of c.steps) publish(state, terminal);
      await vi.advanceTimersByTimeAsync(RELEASE_TAIL_MS + 1);
      expect(h.calls).toEqual(c.expected);
    });
  }

  // Not streamed: never before the tail. Then not beside the final answer
  // coming in: once the finalising has moved on, or after a grace at most.
  const stopSoundCases: { name: string; steps: [number, DictationState][]; playsAt: number }[] = [
    { name: 'the answer came during the tail', steps: [[5, 'inserting'], [6, 'completed']], playsAt: RELEASE_TAIL_MS },
    { name: 'the answer comes after the tail', steps: [[RELEASE_TAIL_MS + 7, 'inserting']], playsAt: RELEASE_TAIL_MS + 7 },
    { name: 'polishing starts after the tail', steps: [[RELEASE_TAIL_MS + 3, 'refining']], playsAt: RELEASE_TAIL_MS + 3 },
    { name: 'no answer yet', steps: [[RELEASE_TAIL_MS + STOP_SOUND_GRACE_MS + 50, 'inserting']], playsAt: RELEASE_TAIL_MS + STOP_SOUND_GRACE_MS },
    { name: 'cancelled during the tail', steps: [[10, 'cancelled']], playsAt: RELEASE_TAIL_MS },
  ];
  for (const c of stopSoundCases) {
    it(`the stop sound: ${c.name}`, async () => {
      const { actor, publish } = fakeActor();
      const h = harness();
      await bindDictationIndicators(actor, h.ports);
      publish('recording');
      publish('finalizing');
      const playedAt: number[] = [];
      const heard = h.ports.playSound;
      h.ports.playSound = (sound) => {
        heard(sound);
        if (sound === 'record-stop') playedAt.push(Date.now());
      };
      for (const [at, state] of c.steps) {
        await vi.advanceTimersByTimeAsync(at - Date.now());
        publish(state);
      }
      await vi.advanceTimersByTimeAsync(RELEASE_TAIL_MS + STOP_SOUND_GRACE_MS + 100);
      expect(playedAt).toEqual([c.playsAt]);
    });
  }

  it('a new recording before the stop sound played gets one stop sound of its own', async () => {
    const { actor, publish } = fakeActor();
    const h = harness();
    await bindDictationIndicators(actor, h.ports);
    publish('recording');
    publish('finalizing');
    await vi.advanceTimersByTimeAsync(RELEASE_TAIL_MS + 10);
    publish('preparing');
    publish('recording');
    publish('finalizing');
    publish('completed');
    await vi.advanceTimersByTimeAsync(RELEASE_TAIL_MS + STOP_SOUND_GRACE_MS);
    expect(h.calls.filter((call) => call.startsWith('sound'))).toEqual([
      'sound record-start',
      'sound record-stop',
      'sound record-start',
      'sound record-stop',
    ]);
  });

  it('no stop sound once unbound', async () => {
    const { actor, publish } = fakeActor();
    const h = harness();
    const unbind = await bindDictationIndicators(actor, h.ports);
    publish('recording');
    publish('finalizing');
    unbind();
    await vi.advanceTimersByTimeAsync(RELEASE_TAIL_MS + STOP_SOUND_GRACE_MS);
    expect(h.calls).not.toContain('sound record-stop');
  });

  const failureCounts: { name: string; steps: Step[]; count: number }[] = [
    { name: 'a start failure without a record', steps: [['preparing'], ['failed']], count: 1 },
    { name: 'a foreground failure with its record', steps: [['recording'], ['failed', failed]], count: 1 },
    { name: 'a background failure while a new session records', steps: [['recording'], ['recording', failed]], count: 1 },
    { name: 'a background failure right after a start failure', steps: [['preparing'], ['failed'], ['failed', failed]], count: 2 },
    { name: 'a record published again', steps: [['failed', failed], ['idle', failed], ['failed', failed]], count: 1 },
  ];
  for (const c of failureCounts) {
    it(`failure notifications: ${c.name}`, async () => {
      const { actor, publish } = fakeActor();
      const h = harness();
      await bindDictationIndicators(actor, h.ports);
      for (const [state, terminal] of c.steps) publish(state, terminal);
      expect(h.calls.filter((call) => call === FAILED)).toHaveLength(c.count);
    });
  }

  it('an insertion published again is told once', async () => {
    const { actor, publish } = fakeActor();
    const h = harness({ notifications: { systemMode: 'all' } });
    await bindDictationIndicators(actor, h.ports);
    publish('completed', done);
    publish('idle', done);
    expect(h.calls.filter((call) => call === INSERTED)).toHaveLength(1);
  });

  it('counts the recording time in the title with the timer indicator', async () => {
    const { actor, publish } = fakeActor();
    const h = harness({ notifications: { menuBarIndicator: 'timer' } });
    const titles = () => h.calls.filter((c) => c.startsWith('title'));
    await bindDictationIndicators(actor, h.ports);
    publish('recording');
    expect(titles()).toEqual(['title "0:00"']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(titles()).toEqual(['title "0:00"', 'title "0:01"', 'title "0:02"']);
    await vi.advanceTimersByTimeAsync(73_000);
    expect(titles().at(-1)).toBe('title "1:15"');
    publish('finalizing');
    expect(titles().at(-1)).toBe('title ""');
    const count = titles().length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(titles()).toHaveLength(count);
  });

  it('follows an indicator change while recording, and stops everything at unbind', async () => {
    const { actor, publish } = fakeActor();
    const h = harness();
    const unbind = await bindDictationIndicators(actor, h.ports);
    publish('recording');
    h.write('notifications', { systemMode: 'errors', menuBarIndicator: 'timer' });
    expect(h.calls.at(-1)).toBe('title "0:00"');
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.calls.at(-1)).toBe('title "0:03"');
    // Another section written while the timer runs does not reset it to 0:00.
    h.write('behavior', { ...h.prefs.behavior });
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.calls.at(-1)).toBe('title "0:04"');
    h.write('notifications', { systemMode: 'errors', menuBarIndicator: 'dot' });
    expect(h.calls.at(-1)).toBe('title ""');
    h.write('notifications', { systemMode: 'errors', menuBarIndicator: 'timer' });
    unbind();
    expect(h.calls.slice(-2)).toEqual(['tray off', 'title ""']);
    const count = h.calls.length;
    await vi.advanceTimersByTimeAsync(5000);
    publish('idle');
    expect(h.calls).toHaveLength(count);
  });
});

describe('formatElapsed', () => {
  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [1000, '0:01'],
    [75_000, '1:15'],
    [3_665_000, '61:05'],
  ])('%i ms is %s', (ms, text) => expect(formatElapsed(ms)).toBe(text));
});

describe('notifyUser', () => {
  const cases: { name: string; permitted: boolean; answer: string; shown: number; asked: number }[] = [
    { name: 'permitted: shown', permitted: true, answer: 'denied', shown: 2, asked: 0 },
    { name: 'not permitted, then granted: shown', permitted: false, answer: 'granted', shown: 2, asked: 1 },
    { name: 'refused: dropped, and asked only once', permitted: false, answer: 'denied', shown: 0, asked: 1 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      let asked = 0;
      const shown: string[] = [];
      const notifier = createNotifier(
        { check: async () => c.permitted, request: async () => (asked++, c.answer) },
        async ({ body }) => void shown.push(body),
      );
      await notifier.notifyUser({ title: 'Sorvel', body: 'a' });
      await notifier.notifyUser({ title: 'Sorvel', body: 'b' });
      expect(shown).toHaveLength(c.shown);
      expect(asked).toBe(c.asked);
    });
  }
});

import { QueryClient } from '@tanstack/react-query';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { DEFAULT_PREFERENCES, type Preferences } from '@/app/preferences-store';
import type { SessionProbe } from '@/app/session-probes';
import type { DictationOutbox } from './dictation-outbox';
import { createDictationRuntimeController, EMPTY_SNAPSHOT, type BootStep, type DictationRuntimeDeps } from './dictation-runtime-controller';
import { defaultLanguagesFrom, setupServerListCaches, snippetsForProfile, type ListQuery } from './dictation-server-lists';
import { createPolishAvailability } from './polish-availability';
import { createDictationStreamPublisher, type DictationActionHandlers, type DictationStreamMessage } from './dictation-stream';
import type { DictationProfile, Snippet, TerminalSnapshot } from './ports';
import { createActorHarness, createDeferred, flush, TEST_PROFILE, type ActorHarness, type Deferred } from './testing';

// ---------------------------------------------------------------- rig

interface RigOptions {
  withRefinement?: boolean;
  failAt?: BootStep | 'preferences';
  /** Holds every outbox write until resolved. */
  enqueueGate?: Deferred<void>;
}

/** The runtime over a real actor with fake ports and fake bindings that say what they still hold. */
function createRig(options: RigOptions = {}) {
  const held = new Set<string>();
  const harnesses: ActorHarness[] = [];
  const builds: string[] = [];
  const enqueued: Array<{ scope: string | null | undefined; terminal: TerminalSnapshot }> = [];
  const escCalls: Array<{ enabled: boolean; onEscape?: () => void }> = [];
  const messages: DictationStreamMessage[] = [];
  const bootFailures: Array<{ step: BootStep; message: string }> = [];
  const bindingContexts: Array<{ name: string; preferences: Preferences }> = [];
  let scope: string | null | undefined;
  let drains = 0;
  let shortcutHandlers: { onPress: (at?: number) => void; onRelease: (at?: number) => void } | null = null;
  let actionHandlers: DictationActionHandlers | null = null;
  let onlineListener: (() => void) | null = null;
  let probe: SessionProbe | null = null;
  const boom = (step: string) => new Error(`${step} broke`);
  const failIf = (step: BootStep | 'preferences') => {
    if (options.failAt === step) throw boom(step);
  };
  const hold = (name: string) => {
    held.add(name);
    return () => void held.delete(name);
  };

  const outbox: DictationRuntimeDeps['outbox'] = {
    setUserScope(userId) {
      scope = userId;
      if (typeof userId === 'string') held.add('outbox scope');
      else held.delete('outbox scope');
    },
    async initialize() {
      failIf('outbox');
    },
    async enqueue(terminal) {
      enqueued.push({ scope, terminal });
      await options.enqueueGate?.promise;
    },
    async drain() {
      drains += 1;
      return { sent: 0, rejected: 0, stopped: null };
    },
    async cancelDrain() {},
  } satisfies Pick<DictationOutbox, 'setUserScope' | 'initialize' | 'enqueue' | 'drain' | 'cancelDrain'>;

  const deps: DictationRuntimeDeps = {
    async build(userId) {
      builds.push(userId);
      await flush();
      failIf('build');
      const h = createActorHarness({ userId, withRefinement: options.withRefinement });
      harnesses.push(h);
      const subscribe = h.actor.subscribe.bind(h.actor);
      const release = hold(`caches ${userId}`);
      let name: string | null = null;
      const resolve = h.platform.resolveProfile.bind(h.platform);
      h.platform.resolveProfile = async (app, signal) => {
        const profile = await resolve(app, signal);
        name = 'Default';
        return profile;
      };
      return {
        actor: {
          ...h.actor,
          subscribe(listener, subscribeOptions) {
            const off = subscribe(listener, subscribeOptions);
            const released = hold(`actor subscription ${userId}`);
            return () => {
              off();
              released();
            };
          },
        },
        getProfileName: () => name,
        clearProfileName: () => {
          name = null;
        },
        dispose: release,
      };
    },
    outbox,
    sync: async () => {},
    publisher: createDictationStreamPublisher((message) => messages.push(message)),
    async listenActions(handlers) {
      failIf('actions');
      actionHandlers = handlers;
      return hold('actions listener');
    },
    listenOnline(listener) {
      failIf('online');
      onlineListener = listener;
      return hold('online listener');
    },
    async loadPreferences() {
      failIf('preferences');
      return { ...DEFAULT_PREFERENCES, dictation: { defaultLanguages: ['de'] } } as Preferences;
    },
    bindIndicators({ preferences }) {
      failIf('indicators');
      bindingContexts.push({ name: 'indicators', preferences });
      return hold('indicators');
    },
    async bindDucking({ preferences }) {
      failIf('ducking');
      bindingContexts.push({ name: 'ducking', preferences });
      return hold('ducking');
    },
    registerProbe(id, registered) {
      failIf('probe');
      probe = registered;
      return hold(`probe ${id}`);
    },
    shortcuts: {
      async bind(handlers) {
        failIf('shortcut');
        shortcutHandlers = handlers;
        held.add('shortcut');
      },
      rebindLater: () => hold('shortcut retry'),
      async unbind() {
        held.delete('shortcut');
        held.delete('escape');
      },
      syncEscape(enabled, onEscape) {
        escCalls.push({ enabled, onEscape });
        if (enabled) held.add('escape');
        else held.delete('escape');
      },
    },
    getLastSttFailure: () => null,
    reportBootFailure: (error, step) => bootFailures.push({ step, message: (error as Error).message }),
    now: () => Date.UTC(2026, 0, 5, 9, 0, 0),
  };

  const runtime = createDictationRuntimeController(deps);
  return {
    runtime,
    deps,
    held,
    harnesses,
    builds,
    enqueued,
    escCalls,
    messages,
    bootFailures,
    bindingContexts,
    get scope() {
      return scope;
    },
    get drains() {
      return drains;
    },
    get press() {
      return shortcutHandlers!.onPress;
    },
    get release() {
      return shortcutHandlers!.onRelease;
    },
    get actions() {
      return actionHandlers!;
    },
    get online() {
      return onlineListener!;
    },
    get probe() {
      return probe!;
    },
    get h() {
      const last = harnesses[harnesses.length - 1];
      if (!last) throw new Error('no runtime built');
      return last;
    },
  };
}

type Rig = ReturnType<typeof createRig>;

async function settle(promise: Promise<unknown>): Promise<'resolved' | 'rejected'> {
  return promise.then(
    () => 'resolved' as const,
    () => 'rejected' as const,
  );
}

/** Press, speak and hold: the session is recording. */
async function record(rig: Rig, words = 'bonjour'): Promise<void> {
  rig.press();
  await flush();
  rig.h.audio.last.push();
  await flush();
  await rig.h.speak(words);
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// ---------------------------------------------------------------- start and stop

describe('dictation runtime: start and stop', () => {
  const rows: Array<{ name: string; calls: (r: Rig) => Array<Promise<void>>; user: string | null; builds: string[] }> = [
    {
      name: 'stop then start for another user in the same tick, during the first boot',
      calls: (r) => [r.runtime.start('A'), r.runtime.stop(), r.runtime.start('B')],
      user: 'B',
      builds: ['A', 'B'],
    },
    { name: 'two starts for one user', calls: (r) => [r.runtime.start('A'), r.runtime.start('A')], user: 'A', builds: ['A'] },
    { name: 'a stop during the boot', calls: (r) => [r.runtime.start('A'), r.runtime.stop()], user: null, builds: ['A'] },
    {
      name: 'a second stop after the new start',
      calls: (r) => [r.runtime.start('A'), r.runtime.stop(), r.runtime.start('B'), r.runtime.stop()],
      user: null,
      builds: ['A', 'B'],
    },
    {
      name: 'a start while one runs for another user keeps the running one',
      calls: (r) => [r.runtime.start('A'), r.runtime.start('B')],
      user: 'A',
      builds: ['A'],
    },
  ];

  it.each(rows)('$name', async ({ calls, user, builds }) => {
    const rig = createRig();
    const results = await Promise.all(calls(rig).map(settle));
    expect(results.every((r) => r === 'resolved')).toBe(true);
    expect(rig.runtime.currentUser()).toBe(user);
    expect(rig.builds).toEqual(builds);
    // Only the runtime that is left holds anything.
    const perUser = [...rig.held].filter((name) => /^(caches|actor subscription) /.test(name));
    if (user) {
      expect(perUser.length).toBeGreaterThan(0);
      expect(perUser.every((name) => name.endsWith(` ${user}`))).toBe(true);
      expect(rig.held.has('shortcut')).toBe(true);
    } else {
      expect([...rig.held]).toEqual([]);
    }
    expect(rig.scope ?? null).toBe(user);
  });

  it('tells the views about a start and a stop, and shows the empty snapshot without a runtime', async () => {
    const rig = createRig();
    const seen: string[] = [];
    rig.runtime.subscribe(() => seen.push(rig.runtime.currentUser() ?? 'none'));
    expect(rig.runtime.getSnapshot()).toBe(EMPTY_SNAPSHOT);
    await rig.runtime.start('A');
    expect(seen).toEqual(['A']);
    await record(rig);
    expect(rig.runtime.getSnapshot().state).toBe('recording');
    await rig.runtime.stop();
    expect(seen.at(-1)).toBe('none');
    expect(rig.runtime.getSnapshot()).toBe(EMPTY_SNAPSHOT);
  });

  it('hands the actor the keys as the host heard them', async () => {
    const rig = createRig();
    await rig.runtime.start('A');
    await record(rig);
    const heardAt = rig.h.clock.now() - 25;
    rig.release(heardAt);
    await flush();
    expect(rig.h.audio.last.stopUntil).toEqual([heardAt + 300]);
  });

  it('signing out while recording stores the cancelled session under the old user and opens nothing for a late press', async () => {
    const rig = createRig();
    await rig.runtime.start('A');
    await record(rig);
    const { h } = rig;
    const microphonesBefore = h.audio.sources.length;

    const stopping = rig.runtime.stop();
    // The key goes down again while the runtime is going away.
    rig.press();
    rig.release();
    await stopping;

    expect(h.audio.sources.length).toBe(microphonesBefore);
    expect(h.audio.last.stopped).toBe(true);
    expect(rig.enqueued).toHaveLength(1);
    expect(rig.enqueued[0]).toMatchObject({ scope: 'A', terminal: { userId: 'A', status: 'cancelled', cancelReason: 'app_shutdown' } });
    expect(rig.scope).toBeNull();
    expect([...rig.held]).toEqual([]);
    expect(h.actor.hasActiveSession()).toBe(false);
  });

  it('a press at any point of the teardown opens no microphone', async () => {
    const enqueueGate = createDeferred<void>();
    const rig = createRig({ enqueueGate });
    await rig.runtime.start('A');
    await record(rig);
    const { h } = rig;
    const microphones = h.audio.sources.length;
    const stopping = rig.runtime.stop();
    rig.press();
    await flush();
    // The held session is cancelled; its record is being written.
    expect(rig.enqueued).toHaveLength(1);
    expect(h.actor.hasActiveSession()).toBe(false);
    rig.press();
    await flush();
    enqueueGate.resolve();
    await stopping;
    rig.press();
    await flush();
    expect(h.audio.sources.length).toBe(microphones);
  });

  it('the quit probe sees the active session and its cancel ends it', async () => {
    const rig = createRig();
    await rig.runtime.start('A');
    expect(rig.probe.label).toBe('Dictation');
    expect(rig.probe.isActive()).toBe(false);
    await record(rig);
    expect(rig.probe.isActive()).toBe(true);
    await rig.probe.cancel('app_quit');
    expect(rig.probe.isActive()).toBe(false);
    expect(rig.enqueued.map((e) => e.terminal.cancelReason)).toEqual(['app_shutdown']);
  });

  it('stores each ended session once and drains after it, and drains on "online"', async () => {
    const rig = createRig();
    await rig.runtime.start('A');
    const drainsAtStart = rig.drains;
    expect(drainsAtStart).toBeGreaterThan(0);
    await record(rig);
    await rig.h.clock.advance(400);
    rig.release();
    await flush();
    await rig.h.clock.advance(300);
    await flush();
    expect(rig.enqueued.map((e) => e.terminal.status)).toEqual(['done']);
    expect(rig.drains).toBe(drainsAtStart + 1);
    rig.online();
    expect(rig.drains).toBe(drainsAtStart + 2);
  });
});

// ---------------------------------------------------------------- boot failures

describe('dictation runtime: a failed start', () => {
  it.each<BootStep>(['build', 'outbox', 'online', 'actions', 'indicators', 'ducking', 'probe', 'shortcut'])(
    'failing at %s releases everything bound before and is reported',
    async (step) => {
      const rig = createRig({ failAt: step });
      await expect(rig.runtime.start('A')).rejects.toThrow(`${step} broke`);
      expect([...rig.held]).toEqual([]);
      expect(rig.runtime.currentUser()).toBeNull();
      expect(rig.runtime.getSnapshot()).toBe(EMPTY_SNAPSHOT);
      expect(rig.bootFailures).toEqual([{ step, message: `${step} broke` }]);
      // A later start for the same user tries again from scratch.
      const retried = await settle(rig.runtime.start('A'));
      expect(retried).toBe('rejected');
      expect(rig.builds).toEqual(['A', 'A']);
    },
  );

  it('unreadable preferences do not stop the start: the bindings get the defaults', async () => {
    const rig = createRig({ failAt: 'preferences' });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await rig.runtime.start('A');
    expect(rig.runtime.currentUser()).toBe('A');
    expect(rig.bootFailures).toEqual([]);
    expect(rig.bindingContexts.map((c) => [c.name, c.preferences])).toEqual([
      ['indicators', DEFAULT_PREFERENCES],
      ['ducking', DEFAULT_PREFERENCES],
    ]);
  });
});

// ---------------------------------------------------------------- Escape

describe('dictation runtime: Escape', () => {
  const polishing: DictationProfile = { ...TEST_PROFILE, cleanupEnabled: true };

  type Wish = false | 'escape' | 'dismiss';
  const rows: Array<{ name: string; arrange?: (h: ActorHarness) => void; reach: (rig: Rig) => Promise<void>; state: string; wish: Wish }> = [
    {
      name: 'preparing',
      arrange: (h) => (h.platform.profile.manual = true),
      reach: async (rig) => {
        rig.press();
        await flush();
      },
      state: 'preparing',
      wish: 'escape',
    },
    { name: 'recording', reach: (rig) => record(rig), state: 'recording', wish: 'escape' },
    {
      name: 'the release tail of the held session',
      reach: async (rig) => {
        await record(rig);
        await rig.h.clock.advance(400);
        rig.release();
        await flush();
      },
      state: 'finalizing',
      wish: 'escape',
    },
    {
      // Wanted still, so Escape under the dictation key's modifiers stays
      // ours while they are down; the actor leaves the background alone.
      name: 'a background session polishing',
      arrange: (h) => {
        h.platform.profileValue = polishing;
        h.refinement.manual = true;
      },
      reach: (rig) => dictate(rig),
      state: 'refining',
      wish: 'escape',
    },
    {
      name: 'a background session typing',
      arrange: (h) => (h.insertion.port.manual = true),
      reach: (rig) => dictate(rig),
      state: 'inserting',
      wish: 'escape',
    },
    { name: 'a completed session', reach: (rig) => dictate(rig), state: 'completed', wish: false },
    {
      name: 'a failed insertion whose text waits',
      arrange: (h) => (h.insertion.port.auto = () => Promise.reject(new Error('type text: no focus'))),
      reach: (rig) => dictate(rig),
      state: 'failed',
      wish: 'dismiss',
    },
    {
      name: 'a failed start',
      arrange: (h) => (h.platform.profile.auto = () => Promise.reject(new Error('no profile'))),
      reach: async (rig) => {
        rig.press();
        await flush();
      },
      state: 'failed',
      wish: false,
    },
    {
      name: 'a cancelled session',
      reach: async (rig) => {
        await record(rig);
        rig.escCalls.at(-1)!.onEscape!();
        await flush();
      },
      state: 'cancelled',
      wish: false,
    },
  ];

  async function dictate(rig: Rig): Promise<void> {
    await record(rig);
    await rig.h.clock.advance(400);
    rig.release();
    await flush();
    await rig.h.clock.advance(300);
    await flush();
  }

  async function startedRig(arrange?: (h: ActorHarness) => void): Promise<Rig> {
    const rig = createRig({ withRefinement: true });
    const build = rig.deps.build;
    rig.deps.build = async (userId) => {
      const record = await build(userId);
      arrange?.(rig.h);
      return record;
    };
    await rig.runtime.start('A');
    return rig;
  }

  it.each(rows)('$name → $wish', async ({ arrange, reach, state, wish }) => {
    const rig = await startedRig(arrange);
    await reach(rig);
    expect(rig.runtime.getSnapshot().state).toBe(state);
    const last = rig.escCalls.at(-1)!;
    if (!last.enabled) return expect(false).toBe(wish);
    rig.messages.length = 0;
    last.onEscape!();
    await flush();
    expect(rig.messages.some((m) => m.kind === 'result-dismissed') ? 'dismiss' : 'escape').toBe(wish);
  });

  it('Escape while a background session polishes leaves it alone: it is typed and completes', async () => {
    const rig = await startedRig((h) => {
      h.platform.profileValue = polishing;
      h.refinement.manual = true;
    });
    await dictate(rig);
    rig.escCalls.at(-1)!.onEscape!();
    await flush();
    expect(rig.runtime.getSnapshot().state).toBe('refining');
    rig.h.refinement.last.final.resolve({ text: 'Poli.', tokensIn: 1, tokensOut: 1 });
    await flush();
    expect(rig.runtime.getSnapshot().state).toBe('completed');
    expect(rig.enqueued.map((e) => e.terminal)).toMatchObject([{ status: 'done', finalText: 'Poli.' }]);
  });

  it('Escape during recording cancels the held session', async () => {
    const rig = await startedRig();
    await record(rig);
    rig.escCalls.at(-1)!.onEscape!();
    await flush();
    expect(rig.enqueued.map((e) => e.terminal)).toMatchObject([{ status: 'cancelled', cancelReason: 'esc' }]);
  });

  it('Escape on a waiting insertion failure dismisses it for the island and lets Escape go', async () => {
    const rig = await startedRig((h) => (h.insertion.port.auto = () => Promise.reject(new Error('type text: no focus'))));
    await dictate(rig);
    const occurredAtMs = rig.runtime.getSnapshot().terminal!.endedAt.getTime();
    rig.messages.length = 0;
    rig.escCalls.at(-1)!.onEscape!();
    expect(rig.messages).toEqual([{ kind: 'result-dismissed', outcome: 'insert_failed', occurredAtMs }]);
    expect(rig.escCalls.at(-1)!.enabled).toBe(false);
  });

  it('a dismissal from the island for another result changes nothing; for this one it lets Escape go', async () => {
    const rig = await startedRig((h) => (h.insertion.port.auto = () => Promise.reject(new Error('type text: no focus'))));
    await dictate(rig);
    const occurredAtMs = rig.runtime.getSnapshot().terminal!.endedAt.getTime();
    const calls = rig.escCalls.length;
    rig.actions.dismiss(occurredAtMs - 1);
    expect(rig.escCalls.length).toBe(calls);
    rig.actions.dismiss(occurredAtMs);
    expect(rig.escCalls.at(-1)!.enabled).toBe(false);
  });

  it('binds Escape at the press, and tells the island and the views once the audio flows', async () => {
    const rig = await startedRig((h) => (h.transcription.holdFlow = true));
    let viewed = 0;
    rig.runtime.subscribe(() => (viewed += 1));
    rig.messages.length = 0;
    rig.press();
    await flush();
    rig.h.audio.last.push();
    await flush();
    expect(rig.escCalls.at(-1)!.enabled).toBe(true);
    expect([rig.messages, viewed]).toEqual([[], 0]);
    rig.h.transcription.last.flow();
    await flush();
    expect(rig.messages.map((m) => (m.kind === 'state' ? m.status : m.kind))).toEqual(['preparing', 'recording']);
    expect(viewed).toBe(2);
  });

  it('a replay request from the island replays the stream summary', async () => {
    const rig = await startedRig();
    await record(rig);
    rig.messages.length = 0;
    rig.actions.replay();
    expect(rig.messages).toEqual([
      { kind: 'replay', snapshot: { state: { status: 'recording', profileName: 'Default', sttFailure: null }, result: null } },
    ]);
  });
});

// ---------------------------------------------------------------- polishing availability

describe('polishing availability', () => {
  const polishing: DictationProfile = { ...TEST_PROFILE, cleanupEnabled: true };
  const rows: Array<{ name: string; profile: DictationProfile; key: () => Promise<string | null>; cleanup: boolean; reads: number; told: boolean }> = [
    { name: 'a profile without polishing', profile: TEST_PROFILE, key: async () => null, cleanup: false, reads: 0, told: false },
    { name: 'a stored key', profile: polishing, key: async () => 'sk-ant-test', cleanup: true, reads: 1, told: false },
    { name: 'no key', profile: polishing, key: async () => null, cleanup: false, reads: 1, told: true },
    { name: 'an empty key', profile: polishing, key: async () => '', cleanup: false, reads: 1, told: true },
    {
      name: 'an unreadable store',
      profile: polishing,
      key: () => Promise.reject(new Error('secret service down')),
      cleanup: false,
      reads: 1,
      told: true,
    },
  ];

  it.each(rows)('$name', async ({ profile, key, cleanup, reads, told }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const readAnthropicKey = vi.fn(key);
    const onFirstDisabled = vi.fn();
    const onPolishAhead = vi.fn();
    const resolve = createPolishAvailability({ readAnthropicKey, onFirstDisabled, onPolishAhead });
    const out = await resolve(profile);
    expect(out).toEqual({ ...profile, cleanupEnabled: cleanup });
    expect(readAnthropicKey).toHaveBeenCalledTimes(reads);
    expect(onFirstDisabled).toHaveBeenCalledTimes(told ? 1 : 0);
    // The polishing library is fetched ahead only for a dictation that will be polished.
    expect(onPolishAhead).toHaveBeenCalledTimes(cleanup ? 1 : 0);
  });

  it('tells the user once per page life, however many dictations follow', async () => {
    let key: string | null = null;
    const onFirstDisabled = vi.fn();
    const resolve = createPolishAvailability({ readAnthropicKey: async () => key, onFirstDisabled });
    await resolve(polishing);
    await resolve(polishing);
    key = 'sk-ant-test';
    await resolve(polishing);
    key = null;
    expect(await resolve(polishing)).toMatchObject({ cleanupEnabled: false });
    expect(onFirstDisabled).toHaveBeenCalledTimes(1);
  });
});

// ---------------------------------------------------------------- server lists

describe('server list caches', () => {
  function lists(fetchers: { dictionary: () => Promise<unknown[]>; snippets: () => Promise<unknown[]>; profiles: () => Promise<unknown[]> }) {
    const make = <T>(name: string, queryFn: () => Promise<unknown[]>): ListQuery<T> => ({
      queryKey: [name, 'list'],
      queryFn: queryFn as () => Promise<T[]>,
    });
    return {
      dictionary: make<never>('dictionary', fetchers.dictionary),
      snippets: make<never>('snippets', fetchers.snippets),
      profiles: make<never>('profiles', fetchers.profiles),
    };
  }

  // The window's defaults retry a failed query with waits of seconds.
  const slowRetries = () => new QueryClient({ defaultOptions: { queries: { retry: 3, retryDelay: 60_000, staleTime: 30_000 } } });

  it('loads the three lists side by side', async () => {
    const gates = { dictionary: createDeferred<unknown[]>(), snippets: createDeferred<unknown[]>(), profiles: createDeferred<unknown[]>() };
    const started: string[] = [];
    const fetcher = (name: keyof typeof gates) => () => {
      started.push(name);
      return gates[name].promise;
    };
    const setup = setupServerListCaches(
      slowRetries(),
      lists({ dictionary: fetcher('dictionary'), snippets: fetcher('snippets'), profiles: fetcher('profiles') }),
    );
    await flush();
    expect(started.sort()).toEqual(['dictionary', 'profiles', 'snippets']);
    gates.dictionary.resolve([{ id: 'd1', term: 'Sorvel', variants: ['sorbet'] }]);
    gates.snippets.resolve([]);
    gates.profiles.resolve([]);
    const caches = await setup;
    expect(caches.dictionary()).toEqual([{ id: 'd1', term: 'Sorvel', variants: ['sorbet'] }]);
    caches.dispose();
  });

  it('a backend that is down does not hold the start back: no retries, empty lists', async () => {
    const down = vi.fn(() => Promise.reject(new Error('connection refused')));
    const setup = setupServerListCaches(slowRetries(), lists({ dictionary: down, snippets: down, profiles: down }));
    // One retry would wait a minute; far less is plenty on a busy machine.
    const first = await Promise.race([setup.then(() => 'ready'), new Promise((r) => setTimeout(() => r('waiting'), 20_000))]);
    expect(first).toBe('ready');
    const caches = await setup;
    expect([caches.dictionary(), caches.snippets(), caches.profiles()]).toEqual([[], [], []]);
    caches.dispose();
  });

  it('keeps each list live: an invalidation refetches it until the caches are disposed', async () => {
    const client = slowRetries();
    let version = 1;
    const dictionary = vi.fn(async () => [{ id: 'd1', term: `v${version}`, variants: [] }]);
    const caches = await setupServerListCaches(client, lists({ dictionary, snippets: async () => [], profiles: async () => [] }));
    expect(caches.dictionary()[0]!.term).toBe('v1');
    version = 2;
    await client.invalidateQueries({ queryKey: ['dictionary', 'list'] });
    expect(caches.dictionary()[0]!.term).toBe('v2');
    caches.dispose();
    const calls = dictionary.mock.calls.length;
    version = 3;
    await client.invalidateQueries({ queryKey: ['dictionary', 'list'] });
    expect(dictionary.mock.calls.length).toBe(calls);
  });

  const snippet = (id: string, scope: unknown): Snippet => ({ id, triggerPhrase: id, expansion: id, caseSensitive: false, scope });
  it.each([
    { name: 'global', scope: { type: 'global' }, applies: true },
    { name: 'listing the profile', scope: { type: 'profiles', profileIds: ['p2', 'p1'] }, applies: true },
    { name: 'listing other profiles', scope: { type: 'profiles', profileIds: ['p2'] }, applies: false },
    { name: 'scoped with no list', scope: { type: 'profiles' }, applies: false },
    { name: 'with a list that is not one', scope: { type: 'profiles', profileIds: 'p1' }, applies: false },
    { name: 'without a scope', scope: undefined, applies: false },
  ])('a snippet $name applies to p1: $applies', ({ scope, applies }) => {
    expect(snippetsForProfile([snippet('s', scope)], 'p1').length > 0).toBe(applies);
  });

  it('default languages come from the preferences, or the built-in ones before any are loaded', () => {
    expect(defaultLanguagesFrom(null)).toEqual(DEFAULT_PREFERENCES.dictation.defaultLanguages);
    expect(defaultLanguagesFrom({ ...DEFAULT_PREFERENCES, dictation: { defaultLanguages: ['de', 'it'] } } as Preferences)).toEqual(['de', 'it']);
  });
});

// The runtime around one actor: starts and stops in the order they were
// asked for, and every binding the actor needs for its life (outbox, island
// stream, quit probe, the dictation key and Escape).
import { describeError } from '@/app/errors';
import { DEFAULT_PREFERENCES, loadPreferences, type Preferences } from '@/app/preferences-store';
import type { SessionProbe } from '@/app/session-probes';
import { type DictationOutbox, type OutboxSync } from './dictation-outbox';
import { type DictationActionHandlers, type DictationStreamPublisher } from './dictation-stream';
import type { SttFailureClass } from './speech/stt-keys';
import {
  INITIAL_DICTATION_SNAPSHOT,
  type DictationActor,
  type DictationSnapshot,
  type DictationState,
  type TerminalSnapshot,
} from './ports';
import type { DictationRuntimeRecord } from './dictation-build';

type Release = () => void;
const noop = () => {};

export const EMPTY_SNAPSHOT: DictationSnapshot = INITIAL_DICTATION_SNAPSHOT;
export const DICTATION_PROBE_ID = 'dictation';
export const DICTATION_PROBE_LABEL = 'Dictation';

export type BootStep = 'build' | 'outbox' | 'online' | 'actions' | 'indicators' | 'ducking' | 'probe' | 'shortcut';

export interface ShortcutBindings {
  /** `at`: when the host heard the key (wall-clock epoch ms), when it says. */
  bind(handlers: { onPress: (at?: number) => void; onRelease: (at?: number) => void }): Promise<unknown>;
  /** Binds the user's own key once the backend answers, if it could not be read at start; returns the stop. */
  rebindLater(): Release;
  unbind(): Promise<void>;
  syncEscape(enabled: boolean, onEscape?: () => void): unknown;
}

export interface DictationBindingContext {
  actor: DictationActor;
  preferences: Preferences;
}

/** Binds something to the actor for the runtime's life; resolves to its release. */
export type RuntimeBinder = (context: DictationBindingContext) => Release | Promise<Release>;

export interface DictationRuntimeDeps {
  build(userId: string): Promise<DictationRuntimeRecord>;
  outbox: Pick<DictationOutbox, 'setUserScope' | 'initialize' | 'enqueue' | 'drain' | 'cancelDrain'>;
  sync: OutboxSync;
  publisher: DictationStreamPublisher;
  listenActions(handlers: DictationActionHandlers): Promise<Release>;
  listenOnline(listener: () => void): Release;
  loadPreferences(): Promise<Preferences>;
  /** Tray indicators and record sounds. */
  bindIndicators: RuntimeBinder;
  /** Lowering other audio while recording. */
  bindDucking: RuntimeBinder;
  registerProbe(id: string, probe: SessionProbe): Release;
  shortcuts: ShortcutBindings;
  getLastSttFailure(): SttFailureClass | null;
  /** Tells the user the dictation could not start. */
  reportBootFailure(error: unknown, step: BootStep): void;
  now(): number;
}

export interface DictationRuntimeController {
  start(userId: string): Promise<void>;
  stop(): Promise<void>;
  subscribe(listener: () => void): () => void;
  getSnapshot(): DictationSnapshot;
  dismissInsertionResult(occurredAtMs: number): void;
  /** The user the runtime runs for, or null. */
  currentUser(): string | null;
  /** Starts the outbox drain again after a caller cancelled it; nothing while stopped. */
  resumeDrain(): void;
}

/** States in which the foreground session can still be cancelled with Escape. */
const CANCELLABLE: ReadonlySet<DictationState> = new Set(['preparing', 'recording', 'finalizing', 'refining', 'inserting']);

/** The insertion failure a snapshot offers (its text waits for the user), as its occurrence in ms. */
function offeredInsertionFailure(snapshot: DictationSnapshot): number | null {
  const terminal = snapshot.terminal;
  if (!terminal || terminal.failureReason !== 'insertion_failed' || terminal.finalText === undefined) return null;
  return terminal.endedAt.getTime();
}

interface Live {
  userId: string;
  record: DictationRuntimeRecord;
  /** Set first thing at teardown: a press from then on opens nothing. */
  stopping: boolean;
  releases: Partial<Record<'online' | 'actions' | 'subscription' | 'shown' | 'indicators' | 'ducking' | 'probe' | 'rebind', Release>>;
  shortcutStep: boolean;
  terminalWrites: Set<Promise<void>>;
  lastTerminalId: string | null;
  dismissedFailureMs: number | null;
}

type Operation = { kind: 'start' | 'stop'; promise: Promise<void>; settled: boolean };

export function createDictationRuntimeController(deps: DictationRuntimeDeps): DictationRuntimeController {
  let live: Live | null = null;
  let chain: Promise<void> = Promise.resolve();
  let lastOperation: Operation | null = null;
  const viewListeners = new Set<() => void>();

  function notifyViews(): void {
    for (const listener of [...viewListeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[dictation] view listener failed', error);
      }
    }
  }

  // Each request runs after the ones asked before it; a request like the one
  // still running joins it instead of running twice.
  function schedule(kind: Operation['kind'], run: () => Promise<void>): Promise<void> {
    if (lastOperation && !lastOperation.settled && lastOperation.kind === kind) return lastOperation.promise;
    const promise = chain.then(run);
    const operation: Operation = { kind, promise, settled: false };
    const settle = () => {
      operation.settled = true;
    };
    promise.then(settle, settle);
    chain = promise.catch(noop);
    lastOperation = operation;
    return promise;
  }

  function drain(current: Live): void {
    if (current.stopping) return;
    deps.outbox.drain(deps.sync).catch((error: unknown) => console.warn('[dictation] outbox drain failed:', describeError(error)));
  }

  function persistTerminal(current: Live, terminal: TerminalSnapshot): void {
    if (terminal.id === current.lastTerminalId) return;
    current.lastTerminalId = terminal.id;
    const write = deps.outbox.enqueue(terminal, deps.now()).then(
      () => drain(current),
      (error: unknown) => console.error('[dictation] outbox enqueue failed, terminal session dropped', describeError(error)),
    );
    current.terminalWrites.add(write);
    void write.then(() => current.terminalWrites.delete(write));
  }

  function syncEscape(current: Live, snapshot: DictationSnapshot): void {
    const actor = current.record.actor;
    if (!current.stopping && CANCELLABLE.has(snapshot.state)) {
      void deps.shortcuts.syncEscape(true, () => {
        if (!current.stopping) void actor.send('escape');
      });
      return;
    }
    const failureMs = offeredInsertionFailure(snapshot);
    if (!current.stopping && failureMs !== null && failureMs !== current.dismissedFailureMs) {
      void deps.shortcuts.syncEscape(true, () => dismissInsertionResult(failureMs));
      return;
    }
    void deps.shortcuts.syncEscape(false);
  }

  function onActorSnapshot(current: Live, snapshot: DictationSnapshot): void {
    const { record } = current;
    if (snapshot.state === 'preparing' || snapshot.state === 'idle') record.clearProfileName();
    console.info(`[dictation] state → ${snapshot.state}`, snapshot.sessionId ?? '');
    syncEscape(current, snapshot);
    if (snapshot.terminal) persistTerminal(current, snapshot.terminal);
  }

  // What the island and the pages show, once a press's audio flows.
  function showActorSnapshot(current: Live, snapshot: DictationSnapshot): void {
    deps.publisher.publishActorSnapshot(snapshot, current.record.getProfileName(), deps.getLastSttFailure());
    notifyViews();
  }

  function dismissInsertionResult(occurredAtMs: number): void {
    deps.publisher.dismissResult(occurredAtMs);
    const current = live;
    if (!current) return;
    current.dismissedFailureMs = occurredAtMs;
    if (offeredInsertionFailure(current.record.actor.getSnapshot()) === occurredAtMs) void deps.shortcuts.syncEscape(false);
  }

  async function loadPreferencesOrDefaults(): Promise<Preferences> {
    try {
      return await deps.loadPreferences();
    } catch (error) {
      console.warn('[dictation] preferences unreadable, using the defaults:', describeError(error));
      return structuredClone(DEFAULT_PREFERENCES) as Preferences;
    }
  }

  async function boot(userId: string): Promise<void> {
    let record: DictationRuntimeRecord;
    try {
      record = await deps.build(userId);
    } catch (error) {
      report(error, 'build');
      throw error;
    }
    const current: Live = {
      userId,
      record,
      stopping: false,
      releases: {},
      shortcutStep: false,
      terminalWrites: new Set(),
      lastTerminalId: null,
      dismissedFailureMs: null,
    };
    live = current;
    const { actor } = record;
    let step: BootStep = 'outbox';
    try {
      deps.outbox.setUserScope(userId);
      await deps.outbox.initialize(deps.now());
      drain(current);

      step = 'online';
      current.releases.online = deps.listenOnline(() => drain(current));

      deps.publisher.reset();
      step = 'actions';
      current.releases.actions = await deps.listenActions({
        replay: () => deps.publisher.replay(),
        dismiss: (occurredAtMs) => dismissInsertionResult(occurredAtMs),
      });
      current.releases.subscription = actor.subscribe((snapshot) => onActorSnapshot(current, snapshot));
      current.releases.shown = actor.subscribe((snapshot) => showActorSnapshot(current, snapshot), { afterStart: true });

      const preferences = await loadPreferencesOrDefaults();
      step = 'indicators';
      current.releases.indicators = await deps.bindIndicators({ actor, preferences });
      step = 'ducking';
      current.releases.ducking = await deps.bindDucking({ actor, preferences });

      step = 'probe';
      current.releases.probe = deps.registerProbe(DICTATION_PROBE_ID, {
        label: DICTATION_PROBE_LABEL,
        isActive: () => actor.hasActiveSession(),
        cancel: () => actor.send('shutdown'),
      });

      step = 'shortcut';
      current.shortcutStep = true;
      // Neither handler waits for the actor: the key's events must stay in order.
      await deps.shortcuts.bind({
        onPress: (at) => {
          if (!current.stopping) void actor.send('press', at);
        },
        onRelease: (at) => {
          if (!current.stopping) void actor.send('release', at);
        },
      });
      current.releases.rebind = deps.shortcuts.rebindLater();
    } catch (error) {
      await teardown(current);
      report(error, step);
      throw error;
    }
    notifyViews();
  }

  function report(error: unknown, step: BootStep): void {
    console.error(`[dictation] runtime start failed at ${step}:`, describeError(error));
    try {
      deps.reportBootFailure(error, step);
    } catch (reportError) {
      console.error('[dictation] could not report the start failure:', reportError);
    }
  }

  function release(name: string, run: Release | undefined): void {
    if (!run) return;
    try {
      run();
    } catch (error) {
      console.warn(`[dictation] releasing ${name} failed:`, describeError(error));
    }
  }

  async function teardown(current: Live): Promise<void> {
    current.stopping = true;
    const { releases } = current;
    release('rebind', releases.rebind);
    try {
      await current.record.actor.send('shutdown');
    } catch (error) {
      console.warn('[dictation] actor shutdown failed:', describeError(error));
    }
    // Cancelled sessions are stored under the user they belong to.
    while (current.terminalWrites.size > 0) await Promise.allSettled([...current.terminalWrites]);
    await deps.outbox.cancelDrain().catch(noop);
    deps.outbox.setUserScope(null);
    if (current.shortcutStep) {
      await deps.shortcuts.unbind().catch((error: unknown) => console.warn('[dictation] unbinding the shortcut failed:', describeError(error)));
    }
    release('ducking', releases.ducking);
    release('indicators', releases.indicators);
    release('probe', releases.probe);
    release('subscription', releases.subscription);
    release('shown', releases.shown);
    release('online', releases.online);
    release('actions', releases.actions);
    current.releases = {};
    release('caches', () => current.record.dispose());
    if (live === current) live = null;
    notifyViews();
  }

  return {
    start: (userId) =>
      schedule('start', async () => {
        if (live) return;
        await boot(userId);
      }),
    stop: () => {
      // Presses stop counting now, not when the teardown's turn comes.
      if (live) live.stopping = true;
      return schedule('stop', async () => {
        if (live) await teardown(live);
      });
    },
    subscribe(listener) {
      viewListeners.add(listener);
      return () => {
        viewListeners.delete(listener);
      };
    },
    getSnapshot: () => (live ? live.record.actor.getSnapshot() : EMPTY_SNAPSHOT),
    dismissInsertionResult,
    currentUser: () => live?.userId ?? null,
    resumeDrain: () => {
      if (live) drain(live);
    },
  };
}

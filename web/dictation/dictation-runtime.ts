// The dictation runtime: one actor for the signed-in user, with its ports,
// its cached server lists and every binding around it (outbox, island stream,
// quit probe, the dictation key and Escape). DictationBoot starts it for the
// signed-in user and stops it at sign-out; starts and stops run one after
// another, in the order they were asked for.
import { QueryObserver, type QueryClient, type QueryFunctionContext, type QueryKey } from '@tanstack/react-query';
import { toast } from 'sonner';

import { queryClient as windowQueryClient, rpc, rpcClient } from '@/app/backend';
import { markBackgroundObserver } from '@/app/backend/query-cache';
import { describeError } from '@/app/errors';
import { DEFAULT_PREFERENCES, getCachedPreferences, loadPreferences, type Preferences } from '@/app/preferences-store';
import { registerSessionProbe, type SessionProbe } from '@/app/session-probes';
import { sessionStore } from '@/app/auth/session-state';
import { NativeAudioCaptureAdapter } from '@/audio/audio-capture';
import { getCurrentCopy } from '@/i18n';
import { bindAudioDucking } from './audio-ducking-binding';
import { createDictationActor } from './dictation-actor';
import { bindDictationIndicators } from './dictation-indicators';
import { waitFor } from './dictation-helpers';
import { createEndSessionSync, dictationOutbox, type DictationOutbox, type OutboxSync } from './dictation-outbox';
import {
  bindDictationShortcuts,
  onOnlineEvent,
  onSessionAnswered,
  rebindWhenOnline,
  syncEscBinding,
  unbindDictationShortcuts,
} from './dictation-shortcuts';
import { createDictationStreamPublisher, listenDictationActions, type DictationActionHandlers, type DictationStreamPublisher } from './dictation-stream';
import { PlatformFocusedAppAdapter } from './focused-app';
import { ApiProfileResolverAdapter, type ProfileRecord } from './profile-matching';
import { getSecret } from './speech/secrets-cache';
import { SonioxClient } from './speech/soniox-client';
import { getLastSttMintFailure, mintSttKey, type SttFailureClass } from './speech/stt-keys';
import { SonioxTranscriptionAdapter } from './speech/transcription-adapter';
import { FallbackTextInsertionAdapter } from './text-insertion';
import { AnthropicTextRefinementAdapter, loadClaudeLibrary } from './text-refinement';
import { provideDictationSource } from './use-dictation';
import {
  INITIAL_DICTATION_SNAPSHOT,
  type DictationActor,
  type DictationProfile,
  type DictationSnapshot,
  type DictationState,
  type DictionaryEntry,
  type Snippet,
  type TerminalSnapshot,
} from './ports';

type Release = () => void;
const noop = () => {};

export const EMPTY_SNAPSHOT: DictationSnapshot = INITIAL_DICTATION_SNAPSHOT;
export const DICTATION_PROBE_ID = 'dictation';
export const DICTATION_PROBE_LABEL = 'Dictation';

/** What `buildDictationRuntime` makes: the actor and what the runtime reads of its profile and caches. */
export interface DictationRuntimeRecord {
  actor: DictationActor;
  getProfileName(): string | null;
  clearProfileName(): void;
  /** Releases the cache observers. */
  dispose(): void;
}

// ---------------------------------------------------------------- server lists

/** A backend list the runtime keeps live in the query cache. */
export interface ListQuery<T> {
  queryKey: QueryKey;
  queryFn?(context: QueryFunctionContext): T[] | Promise<T[]>;
}

export interface ServerLists {
  dictionary: ListQuery<DictionaryEntry>;
  snippets: ListQuery<Snippet>;
  profiles: ListQuery<ProfileRecord>;
}

export interface ServerListCaches {
  dictionary(): DictionaryEntry[];
  snippets(): Snippet[];
  profiles(): ProfileRecord[];
  dispose(): void;
}

function windowServerLists(): ServerLists {
  return {
    dictionary: rpc.dictionary.list.queryOptions(),
    snippets: rpc.snippets.list.queryOptions(),
    profiles: rpc.profiles.list.queryOptions(),
  };
}

/**
 * Loads the three lists into the query cache and keeps an observer on each,
 * so the cache refetches a list whenever a page invalidates it. The first
 * loads run side by side and are not retried: a backend that is down must not
 * hold the dictation key back; the dictation then works with empty lists.
 */
export async function setupServerListCaches(client: QueryClient, lists: ServerLists): Promise<ServerListCaches> {
  const entries: ListQuery<unknown>[] = [lists.dictionary, lists.snippets, lists.profiles];
  await Promise.all(entries.map((query) => client.query({ ...query, retry: false }).catch(noop)));
  const releases = entries.map((query) => markBackgroundObserver(new QueryObserver(client, query)).subscribe(noop));
  const read = <T>(query: ListQuery<T>): T[] => {
    const data = client.getQueryData<T[]>(query.queryKey);
    return Array.isArray(data) ? data : [];
  };
  return {
    dictionary: () => read(lists.dictionary),
    snippets: () => read(lists.snippets),
    profiles: () => read(lists.profiles),
    dispose: () => {
      for (const release of releases) release();
    },
  };
}

/** The snippets that apply under a profile: global ones and those scoped to it. */
export function snippetsForProfile(snippets: readonly Snippet[], profileId: string): Snippet[] {
  return snippets.filter((snippet) => {
    const scope = snippet.scope as { type?: unknown; profileIds?: unknown } | null | undefined;
    if (scope?.type === 'global') return true;
    return Array.isArray(scope?.profileIds) && scope.profileIds.includes(profileId);
  });
}

/** The preferences' default languages, or the built-in ones before any preferences are loaded. */
export function defaultLanguagesFrom(preferences: Preferences | null): string[] {
  return [...(preferences?.dictation?.defaultLanguages ?? DEFAULT_PREFERENCES.dictation.defaultLanguages)];
}

// ---------------------------------------------------------------- polishing availability

export interface PolishAvailabilityOptions {
  readAnthropicKey(): Promise<string | null>;
  /** Told the first time a profile asks for polishing without a key. */
  onFirstDisabled(): void;
  /** Told when this dictation will be polished, while the user still speaks. */
  onPolishAhead?(): void;
}

/**
 * Turns polishing off for a profile that asks for it while no Anthropic key
 * is stored (an unreadable store counts as none). The user is told once per
 * page life, not at every dictation.
 */
export function createPolishAvailability(options: PolishAvailabilityOptions): (profile: DictationProfile) => Promise<DictationProfile> {
  let told = false;
  return async (profile) => {
    if (!profile.cleanupEnabled) return profile;
    let key: string | null = null;
    try {
      key = await options.readAnthropicKey();
    } catch (error) {
      console.warn('[dictation] reading the Anthropic key failed:', describeError(error));
    }
    if (key) {
      options.onPolishAhead?.();
      return profile;
    }
    if (!told) {
      told = true;
      try {
        options.onFirstDisabled();
      } catch (error) {
        console.error('[dictation] could not show the polish toast:', error);
      }
    }
    return { ...profile, cleanupEnabled: false };
  };
}

const resolvePolishAvailability = createPolishAvailability({
  readAnthropicKey: () => getSecret('anthropic'),
  onFirstDisabled: () => toast.warning(getCurrentCopy().toasts.dictation.polishDisabled),
  // The polishing library loads while the user speaks, not after the release.
  onPolishAhead: () => void loadClaudeLibrary().catch(() => {}),
});

// ---------------------------------------------------------------- building

export interface BuildDictationRuntimeOptions {
  queryClient?: QueryClient;
  lists?: ServerLists;
  polish?: (profile: DictationProfile) => Promise<DictationProfile>;
}

/** The actor for one user over the real adapters, and its live server lists. */
export async function buildDictationRuntime(userId: string, options: BuildDictationRuntimeOptions = {}): Promise<DictationRuntimeRecord> {
  const soniox = new SonioxClient({ mint: () => mintSttKey(userId) });
  soniox.warmUp();
  const audio = new NativeAudioCaptureAdapter();
  const transcription = new SonioxTranscriptionAdapter(soniox);
  const refinement = new AnthropicTextRefinementAdapter();
  const insertion = new FallbackTextInsertionAdapter();
  const focusedApp = new PlatformFocusedAppAdapter();

  const caches = await setupServerListCaches(options.queryClient ?? windowQueryClient, options.lists ?? windowServerLists());
  const polish = options.polish ?? resolvePolishAvailability;
  let profileName: string | null = null;
  const resolver = new ApiProfileResolverAdapter(caches.profiles, (name) => {
    profileName = name;
  });

  const actor = createDictationActor({
    userId,
    audio,
    transcription,
    refinement,
    insertion,
    platform: {
      getFocusedApp: (signal) => focusedApp.getFocusedApp(signal),
      resolveProfile: async (targetApp, signal) => polish(await resolver.resolveProfile(targetApp, signal)),
      loadDictionary: () => caches.dictionary(),
      loadSnippets: (profileId) => snippetsForProfile(caches.snippets(), profileId),
      loadDefaultLanguages: () => defaultLanguagesFrom(getCachedPreferences()),
      wait: waitFor,
    },
  });

  return {
    actor,
    getProfileName: () => profileName,
    clearProfileName: () => {
      profileName = null;
    },
    dispose: () => caches.dispose(),
  };
}

// ---------------------------------------------------------------- the runtime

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
    if (!current.stopping && CANCELLABLE.has(snapshot.state) && actor.hasForeground()) {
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

// ---------------------------------------------------------------- the window's runtime

function showBootFailure(error: unknown, step: BootStep): void {
  // The shortcut module has already named the combination it could not bind.
  if (step === 'shortcut') return;
  const texts = getCurrentCopy().toasts.dictation;
  toast.error(texts.startFailed, { description: describeError(error) });
}

function listenOnline(listener: () => void): Release {
  if (typeof window === 'undefined') return noop;
  window.addEventListener('online', listener);
  return () => window.removeEventListener('online', listener);
}

const runtime = createDictationRuntimeController({
  build: (userId) => buildDictationRuntime(userId),
  outbox: dictationOutbox,
  sync: createEndSessionSync(rpcClient),
  publisher: createDictationStreamPublisher(),
  listenActions: listenDictationActions,
  listenOnline,
  loadPreferences,
  bindIndicators: ({ actor }) => bindDictationIndicators(actor),
  bindDucking: ({ actor }) => bindAudioDucking(actor),
  registerProbe: registerSessionProbe,
  shortcuts: {
    bind: (handlers) => bindDictationShortcuts(handlers),
    rebindLater: () => rebindWhenOnline([onOnlineEvent, onSessionAnswered(sessionStore)]),
    unbind: unbindDictationShortcuts,
    syncEscape: syncEscBinding,
  },
  getLastSttFailure: getLastSttMintFailure,
  reportBootFailure: showBootFailure,
  now: () => Date.now(),
});

export const startDictationRuntime = (userId: string): Promise<void> => runtime.start(userId);
export const stopDictationRuntime = (): Promise<void> => runtime.stop();
export const subscribeDictation = (listener: () => void): (() => void) => runtime.subscribe(listener);
export const getDictationSnapshot = (): DictationSnapshot => runtime.getSnapshot();
export const dismissInsertionResult = (occurredAtMs: number): void => runtime.dismissInsertionResult(occurredAtMs);
export const resumeOutboxDrain = (): void => runtime.resumeDrain();

provideDictationSource({ subscribe: subscribeDictation, getSnapshot: getDictationSnapshot });

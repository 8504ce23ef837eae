// The outbox: every ended dictation waits in "dictation-outbox.json" until the
// backend has accepted its report, so a report survives a network failure and
// a restart. Oldest first; one drain at a time; the user scope decides whose
// reports a drain may send.
import { describeError } from '@/app/errors';
import type { EndSessionInput } from '@/app/backend/procedures';
import { Store } from '@/shell/store';
import { abortable, waitFor } from './dictation-helpers';
import { getLastSttSource, type SttSource } from './speech/stt-keys';
import type { FocusedApp, TerminalSnapshot } from './ports';

export const OUTBOX_FILE = 'dictation-outbox.json';
export const RETENTION_MS = 30 * 24 * 60 * 60 * 1000;
/** Per user, so one account's queue cannot push out another's reports. */
export const MAX_ENTRIES = 200;
/** Waits between the tries of one entry within a drain. */
export const BACKOFF_MS: readonly number[] = [500, 1500, 4000];
/** Waits before the outbox drains again by itself after a transient failure, growing per failed drain. */
export const RETRY_DELAYS_MS: readonly number[] = [30_000, 60_000, 120_000, 300_000];

/**
 * One store value per entry: the store bounds each value (2 MiB), and a queue
 * of long reports kept while the backend is away outgrows any one value.
 * The store keeps its keys in the order they were added, which is queue order.
 */
export const ENTRY_KEY_PREFIX = 'entry:';
const entryKey = (id: string) => `${ENTRY_KEY_PREFIX}${id}`;
/** Where earlier versions kept the whole queue, as one array; moved to the entry keys on read. */
const LEGACY_ENTRIES_KEY = 'entries';
/** Stored values we could not read: kept for the user rather than overwritten. */
const UNREADABLE_KEY = 'unreadableEntries';

/** A terminal record as the file holds it: dates as ISO texts, absent fields left out. */
export type StoredTerminalSnapshot = Omit<TerminalSnapshot, 'startedAt' | 'endedAt'> & { startedAt: string; endedAt: string };

export interface OutboxEntry {
  id: string;
  snapshot: StoredTerminalSnapshot;
  /** Where the session's speech key came from, recorded when the session ended. */
  sttSource?: SttSource;
  attempts: number;
  createdAt: string;
  lastError?: string;
  /** The backend refused it in a way no resend can change: kept, never sent again. */
  rejected?: true;
}

export interface SyncContext {
  sttSource?: SttSource;
  signal: AbortSignal;
}

/** Sends one report; resolves once the backend accepted it. */
export type OutboxSync = (snapshot: TerminalSnapshot, context: SyncContext) => Promise<unknown>;

export interface DrainResult {
  sent: number;
  rejected: number;
  /** Why the drain ended before the queue was empty, if it did. */
  stopped: 'aborted' | 'failed' | null;
}

/** Unset: every entry is visible; a user id: only that user's; null: none. */
export type OutboxScope = string | null | undefined;

// ---------------------------------------------------------------- records

function present<T>(value: T | null | undefined): value is T {
  return value !== undefined && value !== null;
}

function storedTargetApp(app: FocusedApp): FocusedApp {
  const out: FocusedApp = { bundleId: app.bundleId, exeName: app.exeName, windowTitle: app.windowTitle };
  if (present(app.focusedUrl)) out.focusedUrl = app.focusedUrl;
  return out;
}

export function serializeSnapshot(snapshot: TerminalSnapshot): StoredTerminalSnapshot {
  const out: StoredTerminalSnapshot = {
    id: snapshot.id,
    userId: snapshot.userId,
    profileId: snapshot.profileId,
    status: snapshot.status,
    startedAt: snapshot.startedAt.toISOString(),
    endedAt: snapshot.endedAt.toISOString(),
    sttDurationSeconds: snapshot.sttDurationSeconds,
    llmTokens: snapshot.llmTokens,
  } as StoredTerminalSnapshot;
  if (present(snapshot.finalText)) out.finalText = snapshot.finalText;
  if (present(snapshot.insertMethod)) out.insertMethod = snapshot.insertMethod;
  if (present(snapshot.cancelReason)) out.cancelReason = snapshot.cancelReason;
  if (present(snapshot.failureReason)) out.failureReason = snapshot.failureReason;
  out.targetApp = storedTargetApp(snapshot.targetApp);
  return out;
}

/** Dates back to date values; an unreadable one stays an invalid date and the backend refuses it. */
export function deserializeSnapshot(stored: StoredTerminalSnapshot): TerminalSnapshot {
  const out = { ...stored, startedAt: new Date(stored.startedAt), endedAt: new Date(stored.endedAt) } as TerminalSnapshot;
  out.targetApp = { ...stored.targetApp };
  return out;
}

/** The `dictation.endSession` input for one report. The backend takes the user from the sign-in. */
export function toPayload(snapshot: TerminalSnapshot, sttSource?: SttSource): EndSessionInput {
  const payload = {
    id: snapshot.id,
    startedAt: snapshot.startedAt,
    endedAt: snapshot.endedAt,
    status: snapshot.status,
    profileId: snapshot.profileId,
  } as EndSessionInput;
  if (present(snapshot.finalText)) payload.finalText = snapshot.finalText;
  if (snapshot.insertMethod === 'keyboard') payload.insertMethod = 'keystrokes';
  else if (snapshot.insertMethod === 'clipboard') payload.insertMethod = 'clipboard';
  payload.sttDurationSeconds = snapshot.sttDurationSeconds;
  payload.llmTokens = snapshot.llmTokens;
  if (present(snapshot.cancelReason)) payload.cancelReason = snapshot.cancelReason;
  if (present(snapshot.failureReason)) payload.failureReason = snapshot.failureReason;
  if (present(sttSource)) payload.sttSource = sttSource;
  const app = snapshot.targetApp;
  payload.targetApp = { bundleId: app.bundleId, exeName: app.exeName, name: app.windowTitle };
  if (present(app.focusedUrl)) payload.targetApp.focusedUrl = app.focusedUrl;
  return payload;
}

interface EndSessionClient {
  dictation: { endSession: { mutate(input: EndSessionInput, options?: { signal?: AbortSignal }): Promise<unknown> } };
}

/** The sync the runtime hands to `drain`: one `dictation.endSession` per report. */
export function createEndSessionSync(client: EndSessionClient): OutboxSync {
  return (snapshot, { sttSource, signal }) => client.dictation.endSession.mutate(toPayload(snapshot, sttSource), { signal });
}

// Refusals about the caller (signed out, throttled, timed out) can pass later;
// any other refusal of the request is about the report itself.
const TRANSIENT_STATUSES = new Set([401, 403, 408, 429, 499]);
const TRANSIENT_CODES = new Set(['UNAUTHORIZED', 'FORBIDDEN', 'TIMEOUT', 'TOO_MANY_REQUESTS', 'CLIENT_CLOSED_REQUEST']);

/** True for an answer no resend of the same report can change (a 4xx, a BAD_REQUEST). */
export function isPermanentRefusal(error: unknown): boolean {
  if (typeof error !== 'object' || error === null) return false;
  const data = (error as { data?: unknown }).data;
  if (typeof data !== 'object' || data === null) return false;
  const { httpStatus, code } = data as { httpStatus?: unknown; code?: unknown };
  if (typeof code === 'string' && TRANSIENT_CODES.has(code)) return false;
  if (typeof httpStatus === 'number') return httpStatus >= 400 && httpStatus < 500 && !TRANSIENT_STATUSES.has(httpStatus);
  return code === 'BAD_REQUEST';
}

// ---------------------------------------------------------------- reading the file

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function readEntry(raw: unknown): OutboxEntry | null {
  if (!isObject(raw) || typeof raw.id !== 'string' || raw.id === '') return null;
  const snapshot = raw.snapshot;
  if (!isObject(snapshot) || typeof snapshot.userId !== 'string' || !isObject(snapshot.targetApp)) return null;
  const entry = { ...raw } as unknown as OutboxEntry;
  if (typeof entry.attempts !== 'number' || !Number.isFinite(entry.attempts)) entry.attempts = 0;
  return entry;
}

function readEntries(raw: unknown): { entries: OutboxEntry[]; unreadable: unknown[] } {
  if (raw === undefined || raw === null) return { entries: [], unreadable: [] };
  if (!Array.isArray(raw)) return { entries: [], unreadable: [raw] };
  const entries: OutboxEntry[] = [];
  const unreadable: unknown[] = [];
  const seen = new Set<string>();
  for (const item of raw) {
    const entry = readEntry(item);
    if (!entry) unreadable.push(item);
    else if (!seen.has(entry.id)) {
      seen.add(entry.id);
      entries.push(entry);
    }
  }
  return { entries, unreadable };
}

/** Drops what is older than the retention (or has no readable date), then keeps each user's newest entries. */
export function pruneEntries(entries: readonly OutboxEntry[], now: number, maxEntries = MAX_ENTRIES): OutboxEntry[] {
  const fresh = entries.filter((entry) => {
    const created = typeof entry.createdAt === 'string' ? Date.parse(entry.createdAt) : NaN;
    return Number.isFinite(created) && now - created <= RETENTION_MS;
  });
  const perUser = new Map<string, number>();
  const kept: OutboxEntry[] = [];
  for (let i = fresh.length - 1; i >= 0; i -= 1) {
    const user = fresh[i].snapshot.userId;
    const count = perUser.get(user) ?? 0;
    if (count >= maxEntries) continue;
    perUser.set(user, count + 1);
    kept.push(fresh[i]);
  }
  return kept.reverse();
}

// ---------------------------------------------------------------- the outbox

function toMs(now: Date | number): number {
  return typeof now === 'number' ? now : now.getTime();
}

export interface DictationOutboxOptions {
  file?: string;
  backoffMs?: readonly number[];
  retryDelaysMs?: readonly number[];
}

export interface DictationOutbox {
  initialize(now?: Date | number): Promise<void>;
  /** `sttSource` defaults to the source of the latest key, read now, as the session ends. */
  enqueue(snapshot: TerminalSnapshot, now?: Date | number, sttSource?: SttSource): Promise<void>;
  drain(sync: OutboxSync): Promise<DrainResult>;
  /** With a user id, only that user's entries go, whatever the scope. */
  clear(userId?: string): Promise<void>;
  setUserScope(userId: string | null): void;
  cancelDrain(): Promise<void>;
  subscribe(listener: () => void): () => void;
  /** With a user id, that user's unsent entries only. */
  getPendingCount(userId?: string): number;
}

interface RunningDrain {
  promise: Promise<DrainResult>;
  controller: AbortController;
}

type SendOutcome = 'sent' | 'rejected' | 'failed' | 'aborted';

export function createDictationOutbox(options: DictationOutboxOptions = {}): DictationOutbox {
  const file = options.file ?? OUTBOX_FILE;
  const backoff = options.backoffMs ?? BACKOFF_MS;
  const retryDelays = options.retryDelaysMs ?? RETRY_DELAYS_MS;

  let entries: OutboxEntry[] | null = null;
  let loading: Promise<OutboxEntry[]> | null = null;
  let storePromise: Promise<Store> | null = null;
  let writing: Promise<void> = Promise.resolve();
  let scope: OutboxScope = undefined;
  let running: RunningDrain | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let failedDrains = 0;
  const listeners = new Set<() => void>();

  function openStore(): Promise<Store> {
    if (!storePromise) {
      storePromise = Store.load(file);
      storePromise.catch(() => {
        storePromise = null;
      });
    }
    return storePromise;
  }

  // What the store holds under each entry key (the entry's JSON), so a write
  // sends only what changed.
  let stored = new Map<string, string>();

  // Sets and deletes the entry keys until the store holds `list`, then saves.
  async function writeEntries(store: Store, list: readonly OutboxEntry[]): Promise<void> {
    const wanted = new Map(list.map((entry) => [entry.id, JSON.stringify(entry)] as const));
    for (const entry of list) {
      const text = wanted.get(entry.id);
      if (stored.get(entry.id) === text) continue;
      await store.set(entryKey(entry.id), entry);
      stored.set(entry.id, text as string);
    }
    for (const id of [...stored.keys()]) {
      if (wanted.has(id)) continue;
      await store.delete(entryKey(id));
      stored.delete(id);
    }
    await store.save();
  }

  async function readStore(store: Store): Promise<OutboxEntry[]> {
    const values = await store.entries();
    const legacy = values.find(([key]) => key === LEGACY_ENTRIES_KEY);
    const own = values.filter(([key]) => key.startsWith(ENTRY_KEY_PREFIX));
    const fromLegacy = legacy ? readEntries(legacy[1]) : { entries: [], unreadable: [] };
    const read: OutboxEntry[] = [...fromLegacy.entries];
    const seen = new Set(read.map((entry) => entry.id));
    stored = new Map();
    for (const [key, value] of own) {
      const entry = readEntry(value);
      // A value we cannot read stays under its key, untouched.
      if (!entry || entryKey(entry.id) !== key) continue;
      stored.set(entry.id, JSON.stringify(value));
      if (seen.has(entry.id)) continue;
      seen.add(entry.id);
      read.push(entry);
    }
    if (legacy) {
      // The old single value goes once its entries have keys of their own,
      // in queue order: the older queue first.
      if (fromLegacy.unreadable.length > 0) {
        const earlier = await store.get(UNREADABLE_KEY);
        await store.set(UNREADABLE_KEY, [...(Array.isArray(earlier) ? earlier : []), ...fromLegacy.unreadable]);
      }
      for (const id of [...stored.keys()]) {
        await store.delete(entryKey(id));
        stored.delete(id);
      }
      await store.delete(LEGACY_ENTRIES_KEY);
      await writeEntries(store, read);
    }
    return read;
  }

  function load(): Promise<OutboxEntry[]> {
    if (entries) return Promise.resolve(entries);
    loading ??= (async () => {
      try {
        const read = await readStore(await openStore());
        entries ??= read;
        return entries;
      } finally {
        loading = null;
      }
    })();
    return loading;
  }

  function persist(): Promise<void> {
    const write = writing
      .catch(() => {})
      .then(async () => writeEntries(await openStore(), entries ?? []));
    writing = write;
    return write;
  }

  function notify(): void {
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[dictation] outbox listener failed', error);
      }
    }
  }

  function inScope(entry: OutboxEntry): boolean {
    if (scope === undefined) return true;
    return scope !== null && entry.snapshot.userId === scope;
  }

  const sendable = (entry: OutboxEntry) => inScope(entry) && !entry.rejected;

  function clearRetry(): void {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  }

  function scheduleRetry(sync: OutboxSync): void {
    clearRetry();
    const delay = retryDelays[Math.min(failedDrains, retryDelays.length - 1)];
    failedDrains += 1;
    retryTimer = setTimeout(() => {
      retryTimer = null;
      drain(sync).catch((error: unknown) => console.error('[dictation] outbox drain failed', error));
    }, delay);
  }

  function update(id: string, change: (entry: OutboxEntry) => OutboxEntry): void {
    if (!entries) return;
    entries = entries.map((entry) => (entry.id === id ? change(entry) : entry));
  }

  async function send(entry: OutboxEntry, sync: OutboxSync, signal: AbortSignal): Promise<SendOutcome> {
    let permanent = false;
    for (let attempt = 0; ; attempt += 1) {
      if (signal.aborted) return 'aborted';
      try {
        const snapshot = deserializeSnapshot(entry.snapshot);
        // Not left to the send: one that ignores its signal must not hold a cancel.
        await abortable(Promise.resolve().then(() => sync(snapshot, { sttSource: entry.sttSource, signal })), signal);
        return 'sent';
      } catch (error) {
        if (signal.aborted) return 'aborted';
        permanent = isPermanentRefusal(error);
        update(entry.id, (current) => ({ ...current, attempts: current.attempts + 1, lastError: describeError(error) }));
        await persist();
      }
      if (attempt >= backoff.length) break;
      try {
        await waitFor(backoff[attempt], signal);
      } catch {
        return 'aborted';
      }
    }
    if (!permanent) return 'failed';
    update(entry.id, (current) => ({ ...current, rejected: true }));
    await persist();
    notify();
    return 'rejected';
  }

  async function runDrain(sync: OutboxSync, signal: AbortSignal): Promise<DrainResult> {
    const result: DrainResult = { sent: 0, rejected: 0, stopped: null };
    await load();
    while (!signal.aborted) {
      const entry = entries?.find(sendable);
      if (!entry) break;
      const outcome = await send(entry, sync, signal);
      if (outcome === 'aborted') break;
      if (outcome === 'failed') {
        result.stopped = 'failed';
        return result;
      }
      if (outcome === 'rejected') {
        result.rejected += 1;
        continue;
      }
      entries = (entries ?? []).filter((e) => e.id !== entry.id);
      await persist();
      notify();
      result.sent += 1;
    }
    if (signal.aborted) result.stopped = 'aborted';
    return result;
  }

  function drain(sync: OutboxSync): Promise<DrainResult> {
    clearRetry();
    if (running) {
      // An aborted drain may still be winding down; the caller wants one that runs.
      if (running.controller.signal.aborted) return running.promise.catch(() => undefined).then(() => drain(sync));
      return running.promise;
    }
    const controller = new AbortController();
    const promise = runDrain(sync, controller.signal).then((result) => {
      if (result.stopped === 'failed') scheduleRetry(sync);
      else if (result.stopped === null) failedDrains = 0;
      return result;
    });
    const current: RunningDrain = { promise, controller };
    running = current;
    const settle = () => {
      if (running === current) running = null;
    };
    promise.then(settle, settle);
    return promise;
  }

  async function cancelDrain(): Promise<void> {
    clearRetry();
    const current = running;
    if (!current) return;
    current.controller.abort();
    await current.promise.catch(() => {});
  }

  return {
    async initialize(now = Date.now()) {
      const list = await load();
      const pruned = pruneEntries(list, toMs(now));
      if (pruned.length !== list.length) {
        entries = pruned;
        await persist();
      }
      notify();
    },

    async enqueue(snapshot, now = Date.now(), sttSource = getLastSttSource()) {
      const list = await load();
      if (typeof scope === 'string' && snapshot.userId !== scope) throw new Error('Dictation outbox user mismatch');
      if (list.some((entry) => entry.id === snapshot.id)) return;
      const entry: OutboxEntry = {
        id: snapshot.id,
        snapshot: serializeSnapshot(snapshot),
        sttSource,
        attempts: 0,
        createdAt: new Date(toMs(now)).toISOString(),
      };
      entries = pruneEntries([...(entries ?? list), entry], toMs(now));
      try {
        await persist();
      } catch (error) {
        // Not on disk, so not queued: the caller reports it dropped.
        entries = (entries ?? []).filter((e) => e.id !== entry.id);
        throw error;
      }
      notify();
    },

    drain,

    async clear(userId) {
      const list = await load();
      const gone = (entry: OutboxEntry) => (userId !== undefined ? entry.snapshot.userId === userId : scope === undefined || inScope(entry));
      const kept = list.filter((entry) => !gone(entry));
      if (kept.length !== list.length) {
        entries = kept;
        await persist();
      }
      notify();
    },

    setUserScope(userId) {
      if (userId === scope) return;
      running?.controller.abort();
      clearRetry();
      failedDrains = 0;
      scope = userId;
      notify();
    },

    cancelDrain,

    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },

    getPendingCount(userId) {
      if (!entries) return 0;
      const counted = (entry: OutboxEntry) => (userId !== undefined ? entry.snapshot.userId === userId && !entry.rejected : sendable(entry));
      return entries.filter(counted).length;
    },
  };
}

/** The main window's outbox. */
export const dictationOutbox: DictationOutbox = createDictationOutbox();

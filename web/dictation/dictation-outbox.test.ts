import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { deferred, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import {
  ENTRY_KEY_PREFIX,
  MAX_ENTRIES,
  OUTBOX_FILE,
  createDictationOutbox,
  createEndSessionSync,
  serializeSnapshot,
  toPayload,
  type DictationOutbox,
  type OutboxEntry,
  type OutboxSync,
} from './dictation-outbox';
import type { TerminalSnapshot } from './ports';
import { recordSttMintOutcome, resetSttKeysForTests } from './speech/stt-keys';
import { T0, terminalSnapshot as terminal } from './testing/terminal-snapshot';
import { HostError } from '@/shell/host-error';

const DAY = 24 * 60 * 60 * 1000;

function entry(id: string, fields: Partial<OutboxEntry> = {}, snapshot: Partial<TerminalSnapshot> = {}): OutboxEntry {
  return { id, snapshot: serializeSnapshot(terminal(id, snapshot)), attempts: 0, createdAt: new Date(T0).toISOString(), ...fields };
}

let shell: FakeShell;
let outbox: DictationOutbox;

beforeEach(() => {
  shell = installFakeShell();
  outbox = createDictationOutbox();
  resetSttKeysForTests();
});
afterEach(() => {
  vi.useRealTimers();
  uninstallFakeShell();
});

// A file of entries, one value each as the outbox writes them.
const seed = (entries: unknown[]) =>
  shell.seedFile(OUTBOX_FILE, Object.fromEntries(entries.map((e, i) => [`${ENTRY_KEY_PREFIX}${(e as { id?: string })?.id ?? i}`, e])));
// The entries the file holds now, one value each, in queue order.
const entriesOf = (file: Record<string, unknown> | undefined) =>
  Object.entries(file ?? {})
    .filter(([key]) => key.startsWith(ENTRY_KEY_PREFIX))
    .map(([, value]) => value) as OutboxEntry[];
const stored = () => entriesOf(shell.readFile(OUTBOX_FILE));
const storedIds = () => stored().map((e) => e.id);

type Outcome = 'ok' | 'transient' | 'permanent';

/** A sync that answers from a script per session id and notes when each try came. */
function scriptedSync(script: Record<string, Outcome[]> = {}) {
  const start = Date.now();
  const tries: string[] = [];
  const received: { snapshot: TerminalSnapshot; sttSource?: string }[] = [];
  const sync: OutboxSync = async (snapshot, { sttSource }) => {
    tries.push(`${snapshot.id}@${Date.now() - start}`);
    received.push({ snapshot, sttSource });
    const outcome = script[snapshot.id]?.shift() ?? 'ok';
    if (outcome === 'transient') throw new Error('Failed to fetch');
    if (outcome === 'permanent') throw Object.assign(new Error('Invalid input'), { data: { code: 'BAD_REQUEST', httpStatus: 400 } });
  };
  return { sync, tries, received };
}

async function drainWithTime<T>(run: () => Promise<T>, ms = 10_000): Promise<T> {
  const pending = run();
  await vi.advanceTimersByTimeAsync(ms);
  return pending;
}

describe('drain', () => {
  interface Row {
    name: string;
    script: Record<string, Outcome[]>;
    tries: string[];
    file: { id: string; attempts: number; rejected?: true; lastError?: string }[];
    stopped: 'failed' | null;
  }
  const t = 'transient' as const;
  const p = 'permanent' as const;
  const rows: Row[] = [
    { name: 'sends every report in queue order', script: {}, tries: ['a@0', 'b@0', 'c@0'], file: [], stopped: null },
    {
      name: 'stops at a transient failure after four tries, the entry first and the rest waiting',
      script: { a: [t, t, t, t] },
      tries: ['a@0', 'a@500', 'a@2000', 'a@6000'],
      file: [{ id: 'a', attempts: 4, lastError: 'Failed to fetch' }, { id: 'b', attempts: 0 }, { id: 'c', attempts: 0 }],
      stopped: 'failed',
    },
    {
      name: 'goes on with the rest once a retry passes',
      script: { a: [t, t] },
      tries: ['a@0', 'a@500', 'a@2000', 'b@2000', 'c@2000'],
      file: [],
      stopped: null,
    },
    {
      name: 'sets a refused report aside and sends the rest',
      script: { a: [p, p, p, p] },
      tries: ['a@0', 'a@500', 'a@2000', 'a@6000', 'b@6000', 'c@6000'],
      file: [{ id: 'a', attempts: 4, rejected: true, lastError: 'Invalid input' }],
      stopped: null,
    },
    {
      name: 'sets a refused report aside in the middle of the queue',
      script: { b: [p, p, p, p] },
      tries: ['a@0', 'b@0', 'b@500', 'b@2000', 'b@6000', 'c@6000'],
      file: [{ id: 'b', attempts: 4, rejected: true, lastError: 'Invalid input' }],
      stopped: null,
    },
    {
      name: 'keeps a report whose last try failed transiently, even after refusals',
      script: { a: [p, p, p, t] },
      tries: ['a@0', 'a@500', 'a@2000', 'a@6000'],
      file: [{ id: 'a', attempts: 4, lastError: 'Failed to fetch' }, { id: 'b', attempts: 0 }, { id: 'c', attempts: 0 }],
      stopped: 'failed',
    },
  ];

  it.each(rows)('$name', async (row) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    seed([entry('a'), entry('b'), entry('c')]);
    const { sync, tries } = scriptedSync(row.script);
    const result = await drainWithTime(() => outbox.drain(sync));
    expect(tries).toEqual(row.tries);
    expect(stored().map(({ id, attempts, rejected, lastError }) => ({ id, attempts, rejected, lastError }))).toEqual(
      row.file.map((f) => ({ rejected: undefined, lastError: undefined, ...f })),
    );
    expect(result.stopped).toBe(row.stopped);
    expect(outbox.getPendingCount()).toBe(row.file.filter((f) => !f.rejected).length);
  });

  it('drains again by itself after a transient failure, waiting longer each time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    seed([entry('a')]);
    const t = 'transient' as const;
    const { sync, tries } = scriptedSync({ a: [t, t, t, t, t, t, t, t] });
    await drainWithTime(() => outbox.drain(sync));
    expect(tries).toHaveLength(4);
    // The drain ended at 6 s; the next one is due 30 s later.
    await vi.advanceTimersByTimeAsync(25_999);
    expect(tries).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(1 + 6000);
    expect(tries.slice(4)).toEqual(['a@36000', 'a@36500', 'a@38000', 'a@42000']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(tries.slice(8)).toEqual(['a@102000']);
    expect(stored()).toEqual([]);
    // Nothing left to send: no further drains.
    await vi.advanceTimersByTimeAsync(600_000);
    expect(tries).toHaveLength(9);
  });

  it('never sends a set-aside report again, also after a restart', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    seed([entry('a', { attempts: 4, rejected: true, lastError: 'Invalid input' }), entry('b')]);
    const { sync, tries } = scriptedSync();
    await drainWithTime(() => outbox.drain(sync));
    expect(tries).toEqual(['b@0']);
    expect(storedIds()).toEqual(['a']);
    expect(outbox.getPendingCount()).toBe(0);
  });

  it('runs one drain at a time and sends what is queued meanwhile', async () => {
    seed([entry('a')]);
    const gate = deferred();
    const sent: string[] = [];
    const sync: OutboxSync = async (snapshot) => {
      sent.push(snapshot.id);
      if (snapshot.id === 'a') await gate.promise;
    };
    const first = outbox.drain(sync);
    const second = outbox.drain(sync);
    expect(second).toBe(first);
    await vi.waitFor(() => expect(sent).toEqual(['a']));
    await outbox.enqueue(terminal('b'), T0);
    gate.resolve();
    await expect(first).resolves.toMatchObject({ sent: 2, stopped: null });
    expect(sent).toEqual(['a', 'b']);
    expect(stored()).toEqual([]);
  });

  it('stops before the next try when the user changes during a wait, and does not come back', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    seed([entry('a')]);
    outbox.setUserScope('ana');
    const { sync, tries } = scriptedSync({ a: ['transient'] });
    const pending = outbox.drain(sync);
    await vi.advanceTimersByTimeAsync(100);
    outbox.setUserScope('bob');
    await expect(pending).resolves.toMatchObject({ stopped: 'aborted' });
    await vi.advanceTimersByTimeAsync(600_000);
    expect(tries).toEqual(['a@0']);
    expect(stored()[0]).toMatchObject({ id: 'a', attempts: 1 });
  });

  it('a cancel ends a drain whose send never answers', async () => {
    seed([entry('a')]);
    let signal: AbortSignal | undefined;
    const pending = outbox.drain((_snapshot, context) => {
      signal = context.signal;
      return new Promise(() => {});
    });
    await vi.waitFor(() => expect(signal).toBeDefined());
    await outbox.cancelDrain();
    expect(signal?.aborted).toBe(true);
    await expect(pending).resolves.toMatchObject({ sent: 0, stopped: 'aborted' });
    expect(stored()[0]).toMatchObject({ id: 'a', attempts: 0 });
  });

  it('a drain asked for right after a user change sends the new user’s reports', async () => {
    seed([entry('a1', {}, { userId: 'ana' }), entry('b1', {}, { userId: 'bob' })]);
    outbox.setUserScope('ana');
    const sent: string[] = [];
    const hang: OutboxSync = async (snapshot) => {
      sent.push(snapshot.id);
      await new Promise(() => {});
    };
    void outbox.drain(hang);
    await vi.waitFor(() => expect(sent).toEqual(['a1']));
    outbox.setUserScope('bob');
    const { sync, received } = scriptedSync();
    await expect(outbox.drain(sync)).resolves.toMatchObject({ sent: 1 });
    expect(received.map((r) => r.snapshot.id)).toEqual(['b1']);
  });
});

describe('user scope', () => {
  const seeded = () => seed([entry('a1', {}, { userId: 'ana' }), entry('b1', {}, { userId: 'bob' }), entry('a2', {}, { userId: 'ana' })]);
  const rows: { name: string; scope?: string | null; pending: number; sent: string[]; afterClear: string[] }[] = [
    { name: 'unset: every entry', pending: 3, sent: ['a1', 'b1', 'a2'], afterClear: [] },
    { name: 'a user: only that user’s', scope: 'ana', pending: 2, sent: ['a1', 'a2'], afterClear: ['b1'] },
    { name: 'null: none', scope: null, pending: 0, sent: [], afterClear: ['a1', 'b1', 'a2'] },
  ];

  it.each(rows)('$name', async (row) => {
    const scoped = () => {
      const box = createDictationOutbox();
      if (row.scope !== undefined) box.setUserScope(row.scope);
      return box;
    };
    seeded();
    const counting = scoped();
    await counting.initialize(T0);
    expect(counting.getPendingCount()).toBe(row.pending);
    const { sync, received } = scriptedSync();
    await counting.drain(sync);
    expect(received.map((r) => r.snapshot.id)).toEqual(row.sent);

    shell = installFakeShell();
    seeded();
    const clearing = scoped();
    await clearing.clear();
    expect(storedIds()).toEqual(row.afterClear);
  });

  it('refuses another user’s report while scoped, and takes any report when not', async () => {
    outbox.setUserScope('ana');
    await expect(outbox.enqueue(terminal('b1', { userId: 'bob' }), T0)).rejects.toThrow('Dictation outbox user mismatch');
    expect(shell.readFile(OUTBOX_FILE)).toBeUndefined();
    for (const scope of [null, undefined]) {
      const box = createDictationOutbox();
      if (scope !== undefined) box.setUserScope(scope);
      await box.enqueue(terminal(`x-${String(scope)}`, { userId: 'bob' }), T0);
    }
    expect(storedIds()).toEqual(['x-null', 'x-undefined']);
  });

  it('ignores a session queued twice', async () => {
    await outbox.enqueue(terminal('a'), T0);
    await outbox.enqueue(terminal('a', { finalText: 'changed' }), T0 + 1000);
    expect(stored()).toEqual([entry('a', { sttSource: 'discovery' })]);
  });

  it('tells its listeners of every change', async () => {
    const counts: number[] = [];
    outbox.subscribe(() => counts.push(outbox.getPendingCount()));
    await outbox.enqueue(terminal('a'), T0);
    await outbox.enqueue(terminal('b'), T0);
    await outbox.drain(scriptedSync().sync);
    expect(counts).toEqual([1, 2, 1, 0]);
  });
});

describe('pruning', () => {
  const created = (ms: number) => new Date(ms).toISOString();
  const rows: { name: string; createdAt: unknown; kept: boolean }[] = [
    { name: '31 days old', createdAt: created(T0 - 31 * DAY), kept: false },
    { name: '29 days old', createdAt: created(T0 - 29 * DAY), kept: true },
    { name: 'queued after now (a clock set back)', createdAt: created(T0 + DAY), kept: true },
    { name: 'an unreadable date', createdAt: 'last tuesday', kept: false },
    { name: 'no date', createdAt: undefined, kept: false },
  ];

  it.each(rows)('an entry queued $name', async ({ createdAt, kept }) => {
    seed([entry('fresh'), { ...entry('probe'), createdAt }]);
    await outbox.initialize(T0);
    expect(storedIds()).toEqual(kept ? ['fresh', 'probe'] : ['fresh']);
    // Only a load that dropped something writes the file.
    expect(shell.callsOf('store|save')).toHaveLength(kept ? 0 : 1);
  });

  it('keeps each user’s newest entries only, without counting other users', async () => {
    const others = Array.from({ length: MAX_ENTRIES }, (_, i) => entry(`bob-${i}`, {}, { userId: 'bob' }));
    const mine = Array.from({ length: MAX_ENTRIES }, (_, i) => entry(`ana-${i}`));
    seed([...others, ...mine]);
    outbox.setUserScope('ana');
    await outbox.enqueue(terminal('ana-new'), T0);
    const ids = storedIds();
    expect(ids.filter((id) => id.startsWith('bob-'))).toHaveLength(MAX_ENTRIES);
    expect(ids.filter((id) => id.startsWith('ana-'))).toEqual([...mine.slice(1).map((e) => e.id), 'ana-new']);
    expect(outbox.getPendingCount()).toBe(MAX_ENTRIES);
  });
});

describe('the report sent', () => {
  const app = { bundleId: 'firefox', exeName: 'firefox', windowTitle: 'Inbox — Mozilla Firefox' };
  const rows: { name: string; fields: Partial<TerminalSnapshot>; payload: Record<string, unknown> }[] = [
    {
      name: 'typed text goes as keystrokes',
      fields: { insertMethod: 'keyboard', finalText: 'Bonjour', targetApp: { ...app, focusedUrl: 'https://mail.example/inbox' } },
      payload: {
        id: 's1',
        startedAt: new Date(T0),
        endedAt: new Date(T0 + 4200),
        status: 'done',
        profileId: 'profile-1',
        finalText: 'Bonjour',
        insertMethod: 'keystrokes',
        sttDurationSeconds: 4,
        llmTokens: 12,
        sttSource: 'byok',
        targetApp: { bundleId: 'firefox', exeName: 'firefox', name: 'Inbox — Mozilla Firefox', focusedUrl: 'https://mail.example/inbox' },
      },
    },
    {
      name: 'a paste goes as clipboard, with an audio loss',
      fields: { insertMethod: 'clipboard', finalText: '', failureReason: 'audio_lost', targetApp: app },
      payload: {
        id: 's1',
        startedAt: new Date(T0),
        endedAt: new Date(T0 + 4200),
        status: 'done',
        profileId: 'profile-1',
        finalText: '',
        insertMethod: 'clipboard',
        sttDurationSeconds: 4,
        llmTokens: 12,
        failureReason: 'audio_lost',
        sttSource: 'byok',
        targetApp: { bundleId: 'firefox', exeName: 'firefox', name: 'Inbox — Mozilla Firefox' },
      },
    },
    {
      name: 'a cancelled session has no text and no method',
      fields: { status: 'cancelled', finalText: undefined, insertMethod: undefined, cancelReason: 'short_release', targetApp: app },
      payload: {
        id: 's1',
        startedAt: new Date(T0),
        endedAt: new Date(T0 + 4200),
        status: 'cancelled',
        profileId: 'profile-1',
        sttDurationSeconds: 4,
        llmTokens: 12,
        cancelReason: 'short_release',
        sttSource: 'byok',
        targetApp: { bundleId: 'firefox', exeName: 'firefox', name: 'Inbox — Mozilla Firefox' },
      },
    },
  ];

  it.each(rows)('$name', async ({ fields, payload }) => {
    const sent: unknown[] = [];
    const client = { dictation: { endSession: { mutate: async (input: unknown) => void sent.push(input) } } };
    recordSttMintOutcome('byok', null);
    await outbox.enqueue(terminal('s1', fields), T0);
    // The source is the session's, not whichever key was minted last.
    recordSttMintOutcome('discovery', null);

    // Sent by the next run of the program, from the file.
    const restarted = installFakeShell();
    restarted.files.set(OUTBOX_FILE, shell.files.get(OUTBOX_FILE)!);
    expect(entriesOf(restarted.readFile(OUTBOX_FILE))).toMatchObject([{ snapshot: { targetApp: { windowTitle: app.windowTitle } } }]);
    await createDictationOutbox().drain(createEndSessionSync(client));

    expect(sent).toEqual([payload]);
    expect(Object.keys(sent[0] as object)).toEqual(Object.keys(payload));
    expect(toPayload(terminal('s1', fields), 'byok')).toEqual(payload);
  });
});

describe('the file', () => {
  it('keeps an unreadable file aside and starts a new one', async () => {
    const broken = '{"entries": [{"id": "a", "snapshot": {"id": "a", "userId": "an';
    shell.files.set(OUTBOX_FILE, broken);
    await outbox.initialize(T0);
    expect(outbox.getPendingCount()).toBe(0);
    await outbox.enqueue(terminal('b'), T0);
    expect(shell.files.get(`${OUTBOX_FILE}.corrupt`)).toBe(broken);
    expect(storedIds()).toEqual(['b']);
  });

  it.each([
    { name: 'a list that is not a list', entries: 'not a list', unreadable: ['not a list'], readable: [] },
    { name: 'entries it cannot read among good ones', entries: [entry('a'), 42, { id: 'b' }], unreadable: [42, { id: 'b' }], readable: ['a'] },
  ])('keeps $name instead of overwriting them', async ({ entries, unreadable, readable }) => {
    shell.seedFile(OUTBOX_FILE, { entries });
    await outbox.initialize(T0);
    await outbox.enqueue(terminal('c'), T0);
    const file = shell.readFile(OUTBOX_FILE)!;
    expect(file.unreadableEntries).toEqual(unreadable);
    expect(storedIds()).toEqual([...readable, 'c']);
    expect(outbox.getPendingCount()).toBe(readable.length + 1);
  });

  it('keeps 200 reports of 12 KB each, more than one store value holds, across a restart', async () => {
    const long = 'word '.repeat((12 * 1024) / 5);
    for (let i = 0; i < MAX_ENTRIES; i += 1) await outbox.enqueue(terminal(`long-${i}`, { finalText: long }), T0 + i);
    const restarted = installFakeShell();
    restarted.files.set(OUTBOX_FILE, shell.files.get(OUTBOX_FILE)!);
    const again = createDictationOutbox();
    await again.initialize(T0 + MAX_ENTRIES);
    expect(again.getPendingCount()).toBe(MAX_ENTRIES);
    const { sync, received } = scriptedSync();
    await again.drain(sync);
    expect(received.map((r) => r.snapshot.id)).toEqual(Array.from({ length: MAX_ENTRIES }, (_, i) => `long-${i}`));
    expect(received.every((r) => r.snapshot.finalText === long)).toBe(true);
  });

  it('moves the single list of earlier versions to one value per entry, in queue order', async () => {
    shell.seedFile(OUTBOX_FILE, { entries: [entry('old-1'), entry('old-2')], [`${ENTRY_KEY_PREFIX}new-1`]: entry('new-1') });
    await outbox.initialize(T0);
    await outbox.enqueue(terminal('c'), T0);
    expect(shell.readFile(OUTBOX_FILE)).not.toHaveProperty('entries');
    expect(storedIds()).toEqual(['old-1', 'old-2', 'new-1', 'c']);
    const { sync, received } = scriptedSync();
    await outbox.drain(sync);
    expect(received.map((r) => r.snapshot.id)).toEqual(['old-1', 'old-2', 'new-1', 'c']);
    expect(stored()).toEqual([]);
  });

  it('a report that could not be written is not queued', async () => {
    await outbox.enqueue(terminal('a'), T0);
    shell.failOnce('store|save', 'disk full');
    await expect(outbox.enqueue(terminal('b'), T0)).rejects.toEqual(new HostError('disk full'));
    expect(outbox.getPendingCount()).toBe(1);
    const { sync, received } = scriptedSync();
    await outbox.drain(sync);
    expect(received.map((r) => r.snapshot.id)).toEqual(['a']);
  });

  it('is written whole, with the dates as text, and read back as dates', async () => {
    await outbox.enqueue(terminal('a'), T0 + 5);
    expect(stored()).toEqual([
      {
        id: 'a',
        snapshot: {
          id: 'a',
          userId: 'ana',
          profileId: 'profile-1',
          status: 'done',
          startedAt: '2026-01-05T09:00:00.000Z',
          endedAt: '2026-01-05T09:00:04.200Z',
          sttDurationSeconds: 4,
          llmTokens: 12,
          finalText: 'text of a',
          insertMethod: 'keyboard',
          targetApp: { bundleId: '/usr/bin/gedit', exeName: 'gedit', windowTitle: 'notes.txt — gedit' },
        },
        sttSource: 'discovery',
        attempts: 0,
        createdAt: '2026-01-05T09:00:00.005Z',
      },
    ]);
    const { sync, received } = scriptedSync();
    await createDictationOutbox().drain(sync);
    expect(received[0].snapshot).toEqual(terminal('a'));
  });
});

// @vitest-environment node
// The outbox through the real RPC client against the backend stand-in: what
// the backend receives, and how its real refusals are told apart.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { createRpcClient } from '@/app/backend/rpc-client';
import { installHostHttp } from '@/app/backend/test-host-http';
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { useBackend } from '../../tests/peers/backend/use-backend';
import { SESSION_COOKIE } from '../../tests/peers/backend/store';
import {
  ENTRY_KEY_PREFIX,
  OUTBOX_FILE,
  createDictationOutbox,
  createEndSessionSync,
  isPermanentRefusal,
  serializeSnapshot,
  toPayload,
  type OutboxEntry,
} from './dictation-outbox';
import { T0, terminalSnapshot as terminal } from './testing/terminal-snapshot';

const backend = useBackend();
let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  // Signed in: the host holds the session cookie.
  const user = backend.store.createUser({ email: 'ana@example.test', name: 'Ana', password: null, provider: 'email', emailVerified: true });
  installHostHttp(shell, backend.url).cookies.set(SESSION_COOKIE, backend.store.openSession(user.id).token);
});
afterEach(() => uninstallFakeShell());

const rpc = () => createRpcClient({ url: `${backend.url}/trpc` });
const sync = () => createEndSessionSync(rpc());
const received = () => [...backend.store.data.values()].flatMap((d) => [...d.sessions.values()]);

async function refusalOf(run: () => Promise<unknown>): Promise<unknown> {
  try {
    await run();
  } catch (error) {
    return error;
  }
  throw new Error('expected a refusal');
}

describe('the outbox against the backend', () => {
  it('delivers reports with their fields and real dates, counting a resent one once', async () => {
    const outbox = createDictationOutbox({ backoffMs: [0, 0, 0] });
    await outbox.enqueue(terminal('s1'), T0, 'byok');
    await outbox.enqueue(terminal('s2', { status: 'cancelled', finalText: undefined, insertMethod: undefined, cancelReason: 'esc' }), T0, 'discovery');
    await expect(outbox.drain(sync())).resolves.toMatchObject({ sent: 2, stopped: null });
    await rpc().dictation.endSession.mutate(toPayload(terminal('s1'), 'byok'));

    const [s1, s2] = received();
    expect(s1).toMatchObject({
      id: 's1',
      status: 'done',
      finalText: 'text of s1',
      insertMethod: 'keystrokes',
      sttDuration: 4,
      sttSource: 'byok',
      targetAppName: 'notes.txt — gedit',
      targetAppExeName: 'gedit',
      focusedUrl: null,
      receivedCount: 2,
    });
    expect(s1.startedAt).toBeInstanceOf(Date);
    expect(s1.endedAt.getTime()).toBe(T0 + 4200);
    expect(s2).toMatchObject({ id: 's2', status: 'cancelled', finalText: null, insertMethod: null, cancelReason: 'esc', receivedCount: 1 });
  });

  it('sets aside a report the backend cannot take and sends the ones behind it', async () => {
    // Left by an earlier version: a date the backend refuses whatever happens.
    const broken: OutboxEntry = {
      id: 'broken',
      snapshot: { ...serializeSnapshot(terminal('broken')), startedAt: 'yesterday' },
      attempts: 0,
      createdAt: new Date(T0).toISOString(),
    };
    const good: OutboxEntry = { id: 'good', snapshot: serializeSnapshot(terminal('good')), attempts: 0, createdAt: new Date(T0).toISOString() };
    shell.seedFile(OUTBOX_FILE, { entries: [broken, good] });
    const outbox = createDictationOutbox({ backoffMs: [0, 0, 0] });

    await expect(outbox.drain(sync())).resolves.toMatchObject({ sent: 1, rejected: 1, stopped: null });
    expect(received().map((s) => s.id)).toEqual(['good']);
    const left = Object.entries(shell.readFile(OUTBOX_FILE) ?? {}).filter(([key]) => key.startsWith(ENTRY_KEY_PREFIX));
    expect(left.map(([, value]) => value)).toMatchObject([{ id: 'broken', rejected: true, attempts: 4 }]);
  });

  it('retries a server failure and then delivers', async () => {
    backend.faults.set('trpc:dictation.endSession', { status: 500, message: 'database is down', times: 2 });
    const outbox = createDictationOutbox({ backoffMs: [0, 0, 0] });
    await outbox.enqueue(terminal('s1'), T0);
    await expect(outbox.drain(sync())).resolves.toMatchObject({ sent: 1, stopped: null });
    expect(received().map((s) => s.id)).toEqual(['s1']);
  });

  it('tells a refusal of the report from one that can pass later', async () => {
    const send = (payload: unknown) => () => rpc().dictation.endSession.mutate(payload as never);
    const cases: { name: string; run: () => Promise<unknown>; setup?: () => void; permanent: boolean }[] = [
      { name: 'invalid input', run: send({ ...toPayload(terminal('x')), startedAt: 'yesterday' }), permanent: true },
      { name: 'a field the backend does not take', run: send({ ...toPayload(terminal('x')), userId: 'ana' }), permanent: true },
      {
        name: 'the stored window title name',
        run: send({ ...toPayload(terminal('x')), targetApp: { bundleId: 'a', exeName: 'b', windowTitle: 'c' } }),
        permanent: true,
      },
      { name: 'a server failure', run: send(toPayload(terminal('x'))), setup: () => backend.faults.set('trpc:dictation.endSession', { status: 500, times: 1 }), permanent: false },
      { name: 'throttled', run: send(toPayload(terminal('x'))), setup: () => backend.faults.set('trpc:dictation.endSession', { status: 429, times: 1 }), permanent: false },
      {
        name: 'signed out',
        run: () => createRpcClient({ url: `${backend.url}/trpc`, fetch: (input, init) => fetch(input, init) }).dictation.endSession.mutate(toPayload(terminal('x'))),
        permanent: false,
      },
      {
        name: 'nothing listening',
        run: () => createRpcClient({ url: 'http://127.0.0.1:1/trpc', fetch: (input, init) => fetch(input, init) }).dictation.endSession.mutate(toPayload(terminal('x'))),
        permanent: false,
      },
    ];
    for (const c of cases) {
      c.setup?.();
      const error = await refusalOf(c.run);
      expect({ name: c.name, permanent: isPermanentRefusal(error) }).toEqual({ name: c.name, permanent: c.permanent });
    }
    expect(received()).toEqual([]);
  });
});

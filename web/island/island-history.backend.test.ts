// @vitest-environment node
// The island's recent history over the page's HTTP facility against the backend stand-in.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { createRpcClient } from '@/app/backend/rpc-client';
import { endedSession, signUp as signUpThroughHost } from '@/app/backend/test-backend';
import { installHostHttp } from '@/app/backend/test-host-http';
import { installFakeShell, uninstallFakeShell } from '@/shell/fake';
import { useBackend } from '../../tests/peers/backend/use-backend';
import { loadRecentIslandHistory, type SessionsClient } from './island-history';

const backend = useBackend();

beforeEach(() => {
  installHostHttp(installFakeShell(), backend.url);
});
afterEach(() => uninstallFakeShell());

const client = () => createRpcClient({ url: `${backend.url}/trpc` }) as unknown as SessionsClient & ReturnType<typeof createRpcClient>;

const signUp = () => signUpThroughHost(backend.url);

const BASE = Date.UTC(2026, 0, 5, 9, 0, 0);
const session = (id: string, minutes: number, finalText: string) => endedSession(id, new Date(BASE + minutes * 60_000), finalText);

describe('loadRecentIslandHistory against the backend', () => {
  it('lists the latest three, without the one whose text is blank, with their start times', async () => {
    await signUp();
    const rpc = client();
    await rpc.dictation.endSession.mutate(session('s1', 0, 'oldest, not among the latest three'));
    await rpc.dictation.endSession.mutate(session('s2', 1, 'second'));
    await rpc.dictation.endSession.mutate(session('s3', 2, 'third'));
    await rpc.dictation.endSession.mutate(session('s4', 3, ' \n '));
    expect(await loadRecentIslandHistory(rpc)).toEqual([
      { id: 's3', text: 'third', startedAtMs: BASE + 2 * 60_000 },
      { id: 's2', text: 'second', startedAtMs: BASE + 60_000 },
    ]);
  });

  it('rejects when signed out or when the server fails', async () => {
    await expect(loadRecentIslandHistory(client())).rejects.toThrow();
    await signUp();
    backend.faults.set('trpc:dictation.listSessions', { status: 500, message: 'database is down', times: 1 });
    await expect(loadRecentIslandHistory(client())).rejects.toThrow('database is down');
  });
});

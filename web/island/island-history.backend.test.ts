// @vitest-environment node
// The island's recent history over the page's HTTP facility against the backend stand-in.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { apiFetch } from '@/app/backend/api-fetch';
import { createRpcClient } from '@/app/backend/rpc-client';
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

async function signUp() {
  const res = await apiFetch(`${backend.url}/api/auth/sign-up/email`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'ana@example.test', password: 'correct horse', name: 'Ana', locale: 'en', callbackURL: 'https://sorvel.app/en/verify-email' }),
  });
  expect(res.status).toBe(200);
  await res.text();
}

const BASE = Date.UTC(2026, 0, 5, 9, 0, 0);
function session(id: string, minutes: number, finalText: string) {
  const startedAt = new Date(BASE + minutes * 60_000);
  return {
    id,
    startedAt,
    endedAt: new Date(startedAt.getTime() + 4000),
    status: 'done' as const,
    profileId: null,
    finalText,
    insertMethod: 'keystrokes' as const,
    sttDurationSeconds: 4,
    llmTokens: 0,
    sttSource: 'discovery' as const,
    targetApp: { bundleId: '/usr/bin/gedit', exeName: 'gedit', name: 'notes', focusedUrl: null },
  };
}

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

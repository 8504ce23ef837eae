// @vitest-environment node
// The RPC client through the page's HTTP facility against the real stand-in.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { apiFetch } from './api-fetch';
import { queryClient } from './query-cache';
import { createRpcClient, rpc } from './rpc-client';
import { endedSession, signUp as signUpThroughHost } from './test-backend';
import { installHostHttp, type HostHttp } from './test-host-http';

const backend = useBackend();
let shell: FakeShell;
let host: HostHttp;

beforeEach(() => {
  shell = installFakeShell();
  host = installHostHttp(shell, backend.url);
});
afterEach(() => uninstallFakeShell());

const client = () => createRpcClient({ url: `${backend.url}/trpc` });

const signUp = (email?: string) => signUpThroughHost(backend.url, email);

function trpcRequests() {
  return backend.log.filter((r) => r.kind === 'trpc');
}

const session = (id: string, startedAt: Date) => endedSession(id, startedAt);

describe('rpcClient', () => {
  it('sends three queries of one tick as one GET and gives each its own result', async () => {
    await signUp();
    backend.log.length = 0;
    const rpc = client();
    const [status, shortcuts, trigger] = await Promise.all([
      rpc.onboarding.getStatus.query(),
      rpc.shortcuts.list.query(),
      rpc.snippets.findByTrigger.query({ triggerPhrase: 'nothing here' }),
    ]);
    expect(status).toEqual({ completed: false, step: null });
    expect(shortcuts[0]).toMatchObject({ action: 'dictation', currentCombo: 'Alt+D' });
    expect(trigger).toBeNull();
    const sent = trpcRequests();
    expect(sent).toHaveLength(1);
    expect(sent[0].method).toBe('GET');
    expect(sent[0].procedures).toEqual(['onboarding.getStatus', 'shortcuts.list', 'snippets.findByTrigger']);
    expect(sent[0].cookie).toBe(true);
  });

  it('sends a query and a mutation of one tick as one GET and one POST', async () => {
    await signUp();
    backend.log.length = 0;
    const rpc = client();
    await Promise.all([rpc.dictionary.list.query(), rpc.dictionary.save.mutate({ term: 'Sorvel', variants: ['sorry well'] })]);
    expect(trpcRequests().map((r) => r.method).sort()).toEqual(['GET', 'POST']);
  });

  it('keeps dates as dates both ways and counts a resent session once', async () => {
    await signUp();
    const rpc = client();
    const base = Date.UTC(2026, 0, 5, 9, 0, 0);
    await rpc.dictation.endSession.mutate(session('s1', new Date(base)));
    await rpc.dictation.endSession.mutate(session('s2', new Date(base + 60_000)));
    await rpc.dictation.endSession.mutate(session('s3', new Date(base + 120_000)));
    await rpc.dictation.endSession.mutate(session('s3', new Date(base + 120_000)));

    const sent = backend.calls.find((c) => c.path === 'dictation.endSession');
    expect((sent?.input as { startedAt: unknown }).startedAt).toBeInstanceOf(Date);

    const { items } = await rpc.dictation.listSessions.query({ limit: 2 });
    expect(items.map((i) => i.id)).toEqual(['s3', 's2']);
    for (const item of items) expect(item.startedAt).toBeInstanceOf(Date);
    expect(items[0].startedAt.getTime()).toBe(base + 120_000);

    const all = await rpc.dictation.listSessions.query({ limit: 50 });
    expect(all.items.filter((i) => i.id === 's3')).toHaveLength(1);
  });

  it('passes the backend message on when signed out, and after sign-out', async () => {
    const rpc = client();
    await expect(rpc.dictionary.list.query()).rejects.toThrow('You must be signed in');
    await signUp();
    await expect(rpc.dictionary.list.query()).resolves.toEqual([]);
    await apiFetch(`${backend.url}/api/auth/sign-out`, { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
    expect(host.cookies.size).toBe(0);
    await expect(rpc.profiles.list.query()).rejects.toThrow('You must be signed in');
  });

  it('reports an injected server failure with its message', async () => {
    await signUp();
    backend.faults.set('trpc:snippets.list', { status: 500, message: 'database is down', times: 1 });
    await expect(client().snippets.list.query()).rejects.toThrow('database is down');
    await expect(client().snippets.list.query()).resolves.toEqual([]);
  });

  it('an aborted call ends its request at the host', async () => {
    await signUp();
    backend.faults.set('trpc:profiles.listTemplates', { delayMs: 2000, times: 1 });
    const controller = new AbortController();
    const pending = client().profiles.listTemplates.query(undefined, { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 50));
    controller.abort();
    await expect(pending).rejects.toThrow(/abort/i);
    expect(shell.callsOf('http|fetch_cancel').length).toBe(1);
    expect(host.open()).toBe(0);
  });

  it('rejects with the host text when the transport fails', async () => {
    shell.fail('http|fetch', 'error sending request: Connection refused');
    await expect(client().dictionary.list.query()).rejects.toThrow('error sending request: Connection refused');
  });
});

describe('stand-in procedures', () => {
  it('duplicates a snippet under a new id and finds triggers trimmed and ignoring case', async () => {
    await signUp();
    const rpc = client();
    const { id } = await rpc.snippets.save.mutate({ triggerPhrase: 'my address', expansion: '1 Main St', caseSensitive: false, scope: { type: 'global' } });
    const copy = await rpc.snippets.duplicate.mutate({ sourceId: id });
    expect(copy.id).not.toBe(id);
    expect((await rpc.snippets.findByTrigger.query({ triggerPhrase: 'my address' }))?.id).toBe(id);
    // Two triggers that differ only in case or outer blanks would fire on the same speech.
    expect((await rpc.snippets.findByTrigger.query({ triggerPhrase: ' My Address ' }))?.id).toBe(id);
    expect(await rpc.snippets.findByTrigger.query({ triggerPhrase: 'my addres' })).toBeNull();
    await expect(
      rpc.snippets.save.mutate({ triggerPhrase: 'my address', expansion: 'x', caseSensitive: false, scope: { type: 'global' } }),
    ).rejects.toThrow('Trigger "my address" already exists.');
  });

  it('keeps each user to their own records', async () => {
    await signUp('one@example.test');
    const rpc = client();
    await rpc.dictionary.save.mutate({ term: 'Kubernetes', variants: [] });
    await signUp('two@example.test');
    expect(await rpc.dictionary.list.query()).toEqual([]);
    const profiles = await rpc.profiles.list.query();
    expect(profiles.filter((p) => p.isDefault)).toHaveLength(1);
    expect(profiles[0].createdAt).toBeInstanceOf(Date);
  });

  it('mints keys with the configured expiry and stores onboarding steps', async () => {
    await signUp();
    backend.settings.mintExpirySeconds = 120;
    const rpc = client();
    const before = Date.now();
    const key = await rpc.sttCredentials.mintTempKey.query();
    expect(key.expiresAt).toBeInstanceOf(Date);
    expect(key.expiresAt.getTime() - before).toBeGreaterThanOrEqual(119_000);
    expect(key.expiresAt.getTime() - before).toBeLessThanOrEqual(121_000);
    await rpc.onboarding.setStep.mutate({ step: 'completed' });
    expect(await rpc.onboarding.getStatus.query()).toEqual({ completed: true, step: 'completed' });
  });
});

describe('rpc options proxy', () => {
  it('loads through the window cache with the addresses in force at first use', async () => {
    Object.assign(shell.window('main').meta.settings, { apiBase: backend.url });
    await signUp();
    await client().dictionary.save.mutate({ term: 'Sorvel', variants: [] });
    const entries = await queryClient.fetchQuery(rpc.dictionary.list.queryOptions());
    expect(entries.map((e) => e.term)).toEqual(['Sorvel']);
    expect(queryClient.getQueryData(rpc.dictionary.list.queryKey())).toEqual(entries);
  });
});


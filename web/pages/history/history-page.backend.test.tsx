// The history page and its data hook against the backend stand-in: what is
// listed, deleting with its confirmation and failures, a failed load, and
// clearing everything in step with the outbox.
import { act, fireEvent, renderHook, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, onTestFinished, vi } from 'vitest';

import { queryClient } from '@/app/backend';
import { createRpcClient } from '@/app/backend/rpc-client';
import { endedSession } from '@/app/backend/test-backend';
import { bindDictationShortcuts, resetDictationShortcutsForTests } from '@/dictation/dictation-shortcuts';
import { ENTRY_KEY_PREFIX, createDictationOutbox, createEndSessionSync, serializeSnapshot, type DictationOutbox } from '@/dictation/dictation-outbox';
import { terminalSnapshot } from '@/dictation/testing/terminal-snapshot';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { Providers, renderPage, signIn, usePageRig } from '@/pages/testing/page-rig';
import { pinDateAtNoon } from '@/pages/testing/noon';
import { HistoryPage } from './history-page';
import { useDictationHistory, type HistoryOutbox } from '@/app/lists/dictation-history';

const backend = useBackend();
const rig = usePageRig(backend);

const rpc = () => createRpcClient({ url: `${backend.url}/trpc` });
const recent = (minutesAgo: number) => new Date(Date.now() - minutesAgo * 60_000);

async function seed(...sessions: ReturnType<typeof endedSession>[]) {
  for (const s of sessions) await rpc().dictation.endSession.mutate(s);
}

const callsOf = (path: string) => backend.calls.filter((c) => c.path === path);

async function openRow(text: string) {
  fireEvent.click(await screen.findByText(text));
  return screen.findByRole('dialog');
}

// Generous: these walk whole pages, which a loaded machine slows down.
describe('HistoryPage', { timeout: 60_000 }, () => {
  it('renders window titles and texts as text, never as markup', async () => {
    await signIn(backend, rig);
    const hostile = { ...endedSession('x1', recent(1), 'say <b>bold</b> & <script>alert(1)</script>') };
    hostile.targetApp = { ...hostile.targetApp, name: '<img src=x onerror=alert(1)>' };
    await seed(hostile);
    const view = renderPage(HistoryPage);
    const dialog = await openRow('say <b>bold</b> & <script>alert(1)</script>');
    expect(within(dialog).getByRole('heading').textContent).toBe('<img src=x onerror=alert(1)>');
    expect(document.querySelector('img, b, script')).toBeNull();
    view.unmount();
  });

  it('deletes after a confirmation: Ctrl+Backspace sends one deleteSession with the id, the row goes', async () => {
    await signIn(backend, rig);
    await seed(endedSession('keep', recent(5), 'keep me'), endedSession('gone', recent(2), 'delete me'));
    renderPage(HistoryPage);
    const dialog = await openRow('delete me');
    fireEvent.keyDown(dialog, { key: 'Backspace', ctrlKey: true });
    const confirm = await screen.findByRole('alertdialog');
    expect(callsOf('dictation.deleteSession')).toHaveLength(0);
    fireEvent.click(within(confirm).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(screen.queryByText('delete me')).toBeNull());
    expect(screen.getByText('keep me')).toBeInTheDocument();
    expect(callsOf('dictation.deleteSession').map((c) => c.input)).toEqual([{ id: 'gone' }]);
    expect(backend.store.data.values().next().value!.sessions.has('gone')).toBe(false);
  });

  it('keeps the dialog, the row and says why when the delete fails; cancelling deletes nothing', async () => {
    await signIn(backend, rig);
    await seed(endedSession('s1', recent(2), 'stubborn'));
    backend.faults.set('trpc:dictation.deleteSession', { status: 500, message: 'disk on fire', times: 1 });
    renderPage(HistoryPage);
    const dialog = await openRow('stubborn');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not delete: disk on fire');
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(callsOf('dictation.deleteSession')).toHaveLength(1);
    expect(screen.getAllByText('stubborn').length).toBeGreaterThan(0);
  });

  it('treats a dictation already deleted elsewhere as deleted', async () => {
    const user = await signIn(backend, rig);
    await seed(endedSession('s1', recent(2), 'deleted on another device'), endedSession('s2', recent(3), 'still here'));
    renderPage(HistoryPage);
    const dialog = await openRow('deleted on another device');
    backend.store.userData(user.id).sessions.delete('s1');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(screen.queryByText('deleted on another device')).toBeNull());
    expect(screen.getByText('still here')).toBeInTheDocument();
  });

  it('shows a failed load as an error with a retry, not as an empty history', async () => {
    await signIn(backend, rig);
    await seed(endedSession('s1', recent(2), 'back again'));
    backend.faults.set('trpc:dictation.listSessions', { status: 500, message: 'database is down', times: 1 });
    renderPage(HistoryPage);
    expect(await screen.findByText('Could not load your dictations')).toBeInTheDocument();
    expect(screen.queryByText('No dictations yet')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('back again')).toBeInTheDocument();
  });

  it('keeps the loaded list when a refetch is refused', async () => {
    await signIn(backend, rig);
    await seed(endedSession('s1', recent(2), 'still on screen'));
    renderPage(HistoryPage);
    expect(await screen.findByText('still on screen')).toBeInTheDocument();
    backend.faults.set('trpc:dictation.listSessions', { status: 500, message: 'database is down', times: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    const list = () => queryClient.getQueryCache().findAll().find((q) => JSON.stringify(q.queryKey).includes('listSessions'));
    await waitFor(() => expect(list()?.state.status).toBe('error'));
    expect(screen.queryByText('Could not load your dictations')).toBeNull();
    expect(screen.getByText('still on screen')).toBeInTheDocument();
  });

  it('the empty history names the combination the runtime bound, the stored one while nothing is bound', async () => {
    const user = await signIn(backend, rig);
    backend.store.userData(user.id).shortcuts[0].currentCombo = 'Ctrl+Shift+K';
    const caps = () => [...document.querySelectorAll('[data-slot=history-empty] kbd')].map((k) => k.textContent);
    renderPage(HistoryPage);
    expect(await screen.findByText('No dictations yet')).toBeInTheDocument();
    await waitFor(() => expect(caps()).toEqual(['Ctrl', 'Shift', 'K']));

    // Another program holds it: the runtime falls back to Alt+D, and that is what works.
    rig.shell.refuseShortcut('Ctrl+Shift+K');
    try {
      await act(async () => {
        await bindDictationShortcuts({ onPress: () => {}, onRelease: () => {} }, { onUnavailable: () => {} });
      });
      await waitFor(() => expect(caps()).toEqual(['Alt', 'D']));
    } finally {
      await act(() => resetDictationShortcutsForTests());
    }
    await waitFor(() => expect(caps()).toEqual(['Ctrl', 'Shift', 'K']));
  });

  it.each([
    ['Fn+Shift', ['Alt', 'D']],
    ['Ctrl+Alt', ['Alt', 'D']],
    ['Ctrl+Shift+K', ['Ctrl', 'Shift', 'K']],
  ])('with nothing bound, a stored %s is shown as this platform would bind it', async (stored, shown) => {
    const user = await signIn(backend, rig);
    backend.store.userData(user.id).shortcuts[0].currentCombo = stored;
    const caps = () => [...document.querySelectorAll('[data-slot=history-empty] kbd')].map((k) => k.textContent);
    const listed = () =>
      queryClient.getQueryCache().findAll().some((q) => JSON.stringify(q.queryKey).includes('"shortcuts"') && q.state.status === 'success');
    renderPage(HistoryPage);
    expect(await screen.findByText('No dictations yet')).toBeInTheDocument();
    // Until the list is in, the default shows anyway.
    await waitFor(() => expect(listed()).toBe(true));
    await waitFor(() => expect(caps()).toEqual(shown));
  });

  it('speaks French: groups, row time and the dialog date', async () => {
    // Yesterday is still yesterday when the page groups it.
    pinDateAtNoon();
    onTestFinished(() => {
      vi.useRealTimers();
    });
    await signIn(backend, rig);
    const yesterday = new Date();
    yesterday.setDate(yesterday.getDate() - 1);
    yesterday.setHours(21, 7, 0, 0);
    await seed(endedSession('s1', yesterday, 'bonjour'));
    renderPage(HistoryPage, 'fr');
    expect(await screen.findByText('HIER')).toBeInTheDocument();
    const dialog = await openRow('bonjour');
    expect(within(dialog).getByText(/^Hier à 21:07 · 4s · 1 mot$/)).toBeInTheDocument();
  });
});

/** The outbox's part of the hook, recording the order of the calls and what the backend had seen by then. */
function recordingOutbox(pending: Map<string, number>) {
  const log: string[] = [];
  const listeners = new Set<() => void>();
  const sawClear = () => (callsOf('dictation.clearAllSessions').length > 0 ? 'after-backend' : 'before-backend');
  const outbox: HistoryOutbox = {
    cancelDrain: async () => void log.push(`cancel:${sawClear()}`),
    clear: async (userId) => {
      log.push(`clear:${userId}:${sawClear()}`);
      if (userId) pending.delete(userId);
      for (const l of listeners) l();
    },
    resumeDrain: () => void log.push('resume'),
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getPendingCount: (userId) => (userId ? (pending.get(userId) ?? 0) : 0),
  };
  return { outbox, log };
}

describe('useDictationHistory().clearAll', () => {
  it('cancels the drain, clears the backend, then only this user’s outbox entries, then resumes', async () => {
    const user = await signIn(backend, rig);
    await seed(endedSession('s1', recent(1)));
    const pending = new Map([[user.id, 3], ['someone-else', 2]]);
    const { outbox, log } = recordingOutbox(pending);
    const { result } = renderHook(() => useDictationHistory({ outbox }), { wrapper: Providers });
    await waitFor(() => expect(result.current.items).toHaveLength(1));
    expect(result.current.pendingCount).toBe(3);
    let answer: unknown;
    await act(async () => {
      answer = await result.current.clearAll();
    });
    expect(answer).toEqual({ deleted: 1 });
    expect(log).toEqual(['cancel:before-backend', `clear:${user.id}:after-backend`, 'resume']);
    expect(pending.get('someone-else')).toBe(2);
    await waitFor(() => expect(result.current.items).toHaveLength(0));
    expect(result.current.pendingCount).toBe(0);
  });

  it('leaves the outbox alone when the backend refuses, and still resumes the drain', async () => {
    const user = await signIn(backend, rig);
    const pending = new Map([[user.id, 2]]);
    const { outbox, log } = recordingOutbox(pending);
    backend.faults.set('trpc:dictation.clearAllSessions', { status: 500, message: 'nope', times: 1 });
    const { result } = renderHook(() => useDictationHistory({ outbox }), { wrapper: Providers });
    await act(() => expect(result.current.clearAll()).rejects.toThrow('nope'));
    expect(log).toEqual(['cancel:before-backend', 'resume']);
    expect(result.current.pendingCount).toBe(2);
    await waitFor(() => expect(result.current.clearError).not.toBeNull());
  });

  it('with the real outbox: a report waiting to be resent does not come back, another account’s stays', async () => {
    const user = await signIn(backend, rig);
    // Another account's unsent report on this desktop: not this user's to clear.
    const theirs = terminalSnapshot('theirs', { userId: 'someone-else' });
    rig.shell.seedFile('dictation-outbox.json', {
      entries: [{ id: 'theirs', snapshot: serializeSnapshot(theirs), attempts: 0, createdAt: new Date().toISOString() }],
    });
    const real: DictationOutbox = createDictationOutbox({ backoffMs: [60_000], retryDelaysMs: [60_000] });
    real.setUserScope(user.id);
    await real.initialize();
    await real.enqueue(terminalSnapshot('late', { userId: user.id }), Date.now(), 'discovery');
    // The first send fails; the drain then waits in its back-off, holding the entry.
    backend.faults.set('trpc:dictation.endSession', { status: 500, times: 1 });
    const sync = createEndSessionSync(rpc());
    const draining = real.drain(sync);
    await waitFor(() => expect(callsOf('dictation.endSession')).toHaveLength(1));
    const outbox: HistoryOutbox = {
      cancelDrain: () => real.cancelDrain(),
      clear: (id) => real.clear(id),
      resumeDrain: () => void real.drain(sync),
      subscribe: (l) => real.subscribe(l),
      getPendingCount: (id) => real.getPendingCount(id),
    };
    const { result } = renderHook(() => useDictationHistory({ outbox }), { wrapper: Providers });
    await waitFor(() => expect(result.current.pendingCount).toBe(1));
    await act(() => result.current.clearAll());
    await expect(draining).resolves.toMatchObject({ stopped: 'aborted' });
    await real.drain(sync);
    expect(callsOf('dictation.endSession')).toHaveLength(1);
    expect(backend.store.userData(user.id).sessions.size).toBe(0);
    expect(result.current.pendingCount).toBe(0);
    const left = Object.entries(rig.shell.readFile('dictation-outbox.json') ?? {})
      .filter(([key]) => key.startsWith(ENTRY_KEY_PREFIX))
      .map(([, value]) => value) as { id: string }[];
    expect(left.map((e) => e.id)).toEqual(['theirs']);
  });
});

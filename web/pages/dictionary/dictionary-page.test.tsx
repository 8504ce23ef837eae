import { act, fireEvent, getDefaultNormalizer, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { randomUUID } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), message: vi.fn() }));
vi.mock('sonner', () => ({ toast }));

import { createQueryCache, switchCacheUser } from '@/app/backend/query-cache';
import type { HostHttp } from '@/app/backend/test-host-http';
import { flush, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { SESSION_COOKIE } from '../../../tests/peers/backend/store';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { noRetryCache, renderPage, signInAgainst } from '@/pages/testing/backend-page';
import { DictionaryPage } from './dictionary-page';
import { UpdateNotifier } from '@/app/updater/update-notifier';
import { checkNow, resetUpdaterForTests } from '@/app/updater/updater-runtime';
import { useDictionary } from '@/app/lists/dictionary';
import { setupServerListCaches, windowServerLists } from '@/dictation/dictation-server-lists';

const backend = useBackend();
let userId: string;
let shell: FakeShell;
let host: HostHttp;
beforeEach(() => {
  ({ userId, shell, host } = signInAgainst(backend));
  for (const fn of Object.values(toast)) fn.mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  uninstallFakeShell();
});

const entries = () => backend.store.userData(userId).dictionary;
const seed = (term: string, variants: string[] = []) => {
  const e = { id: randomUUID(), term, variants, createdAt: new Date() };
  entries().push(e);
  return e;
};
const saves = () => backend.calls.filter((c) => c.path === 'dictionary.save');
const dialog = () => screen.getByRole('dialog');
const term = () => within(dialog()).getByRole('textbox', { name: /Term|Terme/ });
const variantsBox = () => within(dialog()).getByRole('textbox', { name: /Variants|Variantes/ });
const saveButton = () => within(dialog()).getByRole('button', { name: /^(Save|Saving…)$/ });
const exact = getDefaultNormalizer({ trim: false, collapseWhitespace: false });

async function openNew() {
  fireEvent.click((await screen.findAllByRole('button', { name: /^New term$/ }))[0]!);
  return dialog();
}

describe('the duplicate-term check', () => {
  it('refuses another spelling of an existing term, quoting it, and lets an entry change its own case', async () => {
    const k = seed('Kubernetes', ['cube'], );
    renderPage(<DictionaryPage />);
    await screen.findByRole('button', { name: 'Edit Kubernetes' });
    await openNew();
    fireEvent.change(term(), { target: { value: 'kubernetes' } });
    fireEvent.click(saveButton());
    expect(await within(dialog()).findByText('"Kubernetes" already exists.')).toBeInTheDocument();
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Cancel' }));

    fireEvent.click(await screen.findByRole('button', { name: 'Edit Kubernetes' }));
    fireEvent.change(term(), { target: { value: '  KUBERNETES ' } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Term updated'));
    expect(entries()).toEqual([expect.objectContaining({ id: k.id, term: 'KUBERNETES', variants: ['cube'] })]);
  });

  it('a cache older than its freshness is checked against the server list', async () => {
    const { client } = renderPage(<DictionaryPage />);
    const list = () => client.getQueryCache().findAll().find((q) => JSON.stringify(q.queryKey).includes('dictionary'));
    await waitFor(() => expect(list()?.state.status).toBe('success'));
    // Another device adds the term; this window's cached list still says none.
    seed('Kubernetes');
    list()!.setState({ dataUpdatedAt: Date.now() - 60_000 });
    await openNew();
    fireEvent.change(term(), { target: { value: 'kubernetes' } });
    fireEvent.click(saveButton());
    expect(await within(dialog()).findByText('"Kubernetes" already exists.')).toBeInTheDocument();
    expect(saves()).toHaveLength(0);
  });

  it('after a failed load the server list is fetched when the editor opens', async () => {
    seed('Kubernetes');
    backend.faults.set('trpc:dictionary.list', { status: 500, message: 'database is down' });
    renderPage(<DictionaryPage />, { lang: 'fr', client: noRetryCache() });
    await screen.findByText('Impossible de charger ton dictionnaire');
    backend.faults.clear();
    fireEvent.click((await screen.findAllByRole('button', { name: /^Nouveau terme$/ }))[0]!);
    fireEvent.change(term(), { target: { value: 'KUBERNETES' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Enregistrer' }));
    expect(await within(dialog()).findByText('«\u00a0Kubernetes\u00a0» existe déjà.', { normalizer: exact })).toBeInTheDocument();
    expect(saves()).toHaveLength(0);
  });

  it('when the server list cannot be had, nothing is saved and the editor says why', async () => {
    backend.faults.set('trpc:dictionary.list', { status: 500, message: 'database is down' });
    renderPage(<DictionaryPage />);
    await openNew();
    fireEvent.change(term(), { target: { value: 'Kubernetes' } });
    fireEvent.click(saveButton());
    expect(await within(dialog()).findByText('Could not check the term: database is down')).toBeInTheDocument();
    expect(saves()).toHaveLength(0);
  });

  it.each([
    ['  ', 'Term is required.'],
    ['', 'Term is required.'],
  ])('term %j → %s', async (typed, message) => {
    renderPage(<DictionaryPage />);
    await openNew();
    fireEvent.change(term(), { target: { value: typed } });
    fireEvent.click(saveButton());
    expect(await within(dialog()).findByText(message)).toBeInTheDocument();
  });
});

describe('a change of user', () => {
  it('a duplicate check still on its way for the previous user never fills the next user’s list', async () => {
    seed('Kubernetes');
    let hook!: ReturnType<typeof useDictionary>;
    function Probe() {
      hook = useDictionary();
      return null;
    }
    const { client } = renderPage(<Probe />);
    const list = () => client.getQueryCache().findAll().find((q) => JSON.stringify(q.queryKey).includes('dictionary'));
    await waitFor(() => expect(list()?.state.status).toBe('success'));
    switchCacheUser(client, userId);
    // Past its freshness, so the check asks the server.
    list()!.setState({ dataUpdatedAt: Date.now() - 60_000 });

    const answers = shell.gate('http|fetch_send');
    const checked = hook.current().then(
      (entries) => entries.map((e) => e.term),
      () => 'dropped',
    );
    const forFirst = await answers.next();
    const second = backend.store.createUser({ email: 'bo@example.test', name: 'Bo', password: null, provider: 'email', emailVerified: true });
    host.cookies.set(SESSION_COOKIE, backend.store.openSession(second.id).token);
    act(() => void switchCacheUser(client, second.id));
    const forSecond = await answers.next();
    forSecond.proceed();
    await waitFor(() => expect(list()?.state.status).toBe('success'));
    forFirst.proceed();
    await checked;
    expect(list()?.state.data).toEqual([]);
  });
});

describe('saving', () => {
  it('a variant typed and not yet a tag is saved when Save is clicked', async () => {
    const user = userEvent.setup();
    renderPage(<DictionaryPage />);
    await openNew();
    await user.type(term(), '  Kubernetes ');
    await user.type(variantsBox(), 'k8s');
    await user.click(saveButton());
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Term created'));
    expect(entries()).toEqual([expect.objectContaining({ term: 'Kubernetes', variants: ['k8s'] })]);
  });

  it('a refused save keeps what was typed', async () => {
    renderPage(<DictionaryPage />);
    await openNew();
    backend.faults.set('trpc:dictionary.save', { status: 500, message: 'quota exceeded', times: 1 });
    fireEvent.change(term(), { target: { value: 'Sorvel' } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Save failed: quota exceeded'));
    expect(term()).toHaveValue('Sorvel');
  });

  it('a refetch while editing keeps the typing; a change elsewhere is offered', async () => {
    const k = seed('Kubernetes', ['cube']);
    const { client } = renderPage(<DictionaryPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit Kubernetes' }));
    fireEvent.change(term(), { target: { value: 'Kubernetes!' } });
    await act(() => client.refetchQueries());
    expect(term()).toHaveValue('Kubernetes!');
    k.variants = ['cube', 'kuber'];
    await act(() => client.refetchQueries());
    expect(await within(dialog()).findByText('This term was changed elsewhere.')).toBeInTheDocument();
    expect(term()).toHaveValue('Kubernetes!');
  });
});

describe('loading the list', () => {
  it('a failed load says so with a retry, never "No custom terms yet"; the retry brings the terms', async () => {
    seed('Kubernetes', ['cooper netties']);
    backend.faults.set('trpc:dictionary.list', { status: 500, message: 'database is down' });
    renderPage(<DictionaryPage />, { client: noRetryCache() });
    expect(await screen.findByText('Could not load your dictionary')).toBeInTheDocument();
    expect(screen.queryByText('No custom terms yet')).toBeNull();
    backend.faults.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('button', { name: 'Edit Kubernetes' })).toBeInTheDocument();
  });

  it('a failed refetch keeps the terms and says the refresh failed, with a retry that brings the list back', async () => {
    seed('Kubernetes');
    const { client } = renderPage(<DictionaryPage />, { client: noRetryCache() });
    await screen.findByRole('button', { name: 'Edit Kubernetes' });
    backend.faults.set('trpc:dictionary.list', { status: 500, message: 'database is down' });
    await act(() => client.refetchQueries().catch(() => {}));
    expect(await screen.findByText('Could not refresh your dictionary')).toBeInTheDocument();
    expect(screen.getByText('database is down')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Edit Kubernetes' })).toBeInTheDocument();
    backend.faults.clear();
    seed('Sorvel');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('button', { name: 'Edit Sorvel' })).toBeInTheDocument();
    expect(screen.queryByText('Could not refresh your dictionary')).toBeNull();
  });
  it('the editor opened while the first load is retrying leaves the retries alone: the list and the dictation get the terms', async () => {
    seed('Kubernetes', ['cooper netties']);
    // The dictation's own try, the retried load's first, and whoever asks next.
    backend.faults.set('trpc:dictionary.list', { status: 500, message: 'database is down', times: 3 });
    const client = createQueryCache();
    const runtime = await setupServerListCaches(client, windowServerLists());
    onTestFinished(runtime.dispose);
    renderPage(<DictionaryPage />, { client });
    const list = () => client.getQueryCache().findAll().find((q) => JSON.stringify(q.queryKey).includes('dictionary'));
    await waitFor(() => expect(list()?.state.fetchFailureCount).toBe(1));
    expect(list()?.state.fetchStatus).toBe('fetching');
    await openNew();
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Cancel' }));
    expect(await screen.findByRole('button', { name: 'Edit Kubernetes' })).toBeInTheDocument();
    expect(screen.queryByText('Could not load your dictionary')).toBeNull();
    expect(runtime.dictionary().map((e) => e.term)).toEqual(['Kubernetes']);
  });
});

describe('under the critical-update view', () => {
  afterEach(() => resetUpdaterForTests());

  it('Ctrl+N opens no editor, and the view stays', async () => {
    resetUpdaterForTests({ check: async () => ({ version: '0.9.0', body: '{"critical":true}', downloadAndInstall: async () => {} }) });
    await act(() => checkNow());
    renderPage(
      <>
        <DictionaryPage />
        <UpdateNotifier />
      </>,
    );
    await screen.findByText('No custom terms yet');
    const view = await screen.findByRole('alertdialog', { name: 'Critical update required' });
    for (const target of [document.activeElement ?? document.body, document.body]) fireEvent.keyDown(target, { key: 'n', ctrlKey: true });
    await act(() => flush());
    expect(screen.queryByRole('dialog', { name: 'New term' })).toBeNull();
    expect(view).toBeInTheDocument();
  });
});

describe('deleting', () => {
  it('asks first, then says "Term deleted" once the backend confirms', async () => {
    const user = userEvent.setup();
    seed('Kubernetes');
    renderPage(<DictionaryPage />);
    await screen.findByRole('button', { name: 'Edit Kubernetes' });
    await user.click(screen.getByRole('button', { name: 'More' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    expect(entries()).toHaveLength(1);
    const confirm = await screen.findByRole('alertdialog', { name: 'Delete this term?' });
    backend.faults.set('trpc:dictionary.delete', { delayMs: 150, times: 1 });
    await user.click(within(confirm).getByRole('button', { name: 'Delete' }));
    expect(toast.success).not.toHaveBeenCalled();
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Term deleted'));
    expect(entries()).toHaveLength(0);
    await screen.findByText('No custom terms yet');
  });

  it('a refused delete says so and the row stays', async () => {
    const user = userEvent.setup();
    seed('Kubernetes');
    renderPage(<DictionaryPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit Kubernetes' }));
    backend.faults.set('trpc:dictionary.delete', { status: 500, message: 'database is down', times: 1 });
    await user.click(within(dialog()).getByRole('button', { name: 'Delete' }));
    const confirm = await screen.findByRole('alertdialog', { name: 'Delete this term?' });
    await user.click(within(confirm).getByRole('button', { name: 'Delete' }));
    expect(await within(confirm).findByRole('alert')).toHaveTextContent('Delete failed: database is down');
    expect(entries()).toHaveLength(1);
    await user.click(within(confirm).getByRole('button', { name: 'Cancel' }));
    // The editor it was asked from stays, and so does the row.
    expect(dialog()).toBeInTheDocument();
    expect(await screen.findByRole('button', { name: 'Edit Kubernetes', hidden: true })).toBeInTheDocument();
  });

  it('Ctrl+N opens a new term; Ctrl+Shift+N and Alt+N do not', async () => {
    renderPage(<DictionaryPage />);
    await screen.findByText('No custom terms yet');
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true, shiftKey: true });
    fireEvent.keyDown(window, { key: 'n', altKey: true });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.keyDown(window, { key: 'n', metaKey: true });
    expect(await screen.findByRole('dialog', { name: 'New term' })).toBeInTheDocument();
    expect(term()).toHaveFocus();
  });
});

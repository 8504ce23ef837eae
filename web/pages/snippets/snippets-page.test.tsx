import { act, fireEvent, getDefaultNormalizer, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { randomUUID } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), message: vi.fn() }));
vi.mock('sonner', () => ({ toast }));

import { uninstallFakeShell } from '@/shell/fake';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import type { Snippet as StoredSnippet } from '../../../tests/peers/backend/store';
import { noRetryCache, renderPage, signInAgainst } from '@/pages/testing/backend-page';
import { SnippetsPage } from './snippets-page';

const backend = useBackend();
let userId: string;
beforeEach(() => {
  ({ userId } = signInAgainst(backend));
  for (const fn of Object.values(toast)) fn.mockClear();
});
afterEach(() => uninstallFakeShell());

const data = () => backend.store.userData(userId);
function seed(patch: Partial<StoredSnippet> = {}): StoredSnippet {
  const s: StoredSnippet = {
    id: randomUUID(),
    triggerPhrase: 'mon calendly',
    expansion: 'https://calendly.com/ana/30min',
    caseSensitive: false,
    scope: { type: 'global' },
    createdAt: new Date(),
    ...patch,
  };
  data().snippets.push(s);
  return s;
}
const saves = () => backend.calls.filter((c) => c.path === 'snippets.save');
const dialog = () => screen.getByRole('dialog');
const trigger = () => within(dialog()).getByLabelText(/Trigger|Trigger/);
const expansion = () => within(dialog()).getByRole('textbox', { name: /Expansion|Texte inséré/ });
const saveButton = () => within(dialog()).getByRole('button', { name: /^(Save|Saving…|Enregistrer|Enregistrement…)$/ });

async function openNew() {
  fireEvent.click((await screen.findAllByRole('button', { name: /^(New snippet|Nouveau snippet)$/ }))[0]!);
  return dialog();
}

describe('saving a snippet', () => {
  it('two quick presses while the trigger check runs create one snippet', async () => {
    backend.faults.set('trpc:snippets.findByTrigger', { delayMs: 200 });
    renderPage(<SnippetsPage />);
    await openNew();
    fireEvent.change(trigger(), { target: { value: 'mon lien' } });
    fireEvent.change(expansion(), { target: { value: 'https://cal.example/ana' } });
    fireEvent.click(saveButton());
    fireEvent.click(saveButton());
    expect(saveButton()).toBeDisabled();
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Snippet created'));
    expect(saves()).toHaveLength(1);
    expect(data().snippets.map((s) => s.triggerPhrase)).toEqual(['mon lien']);
  });

  it.each([
    ['en', 'Mon Calendly', 'Trigger "mon calendly" already exists.'],
    ['fr', '  MON CALENDLY ', 'Le trigger «\u00a0mon calendly\u00a0» existe déjà.'],
  ] as const)('a trigger another snippet uses is refused (%s)', async (lang, typed, message) => {
    seed();
    renderPage(<SnippetsPage />, { lang });
    await screen.findByRole('button', { name: /mon calendly$/ });
    await openNew();
    fireEvent.change(trigger(), { target: { value: typed } });
    fireEvent.change(expansion(), { target: { value: 'x' } });
    fireEvent.click(saveButton());
    // Exact text, the French no-break spaces included.
    const exact = getDefaultNormalizer({ trim: false, collapseWhitespace: false });
    expect(await within(dialog()).findByText(message, { normalizer: exact })).toBeInTheDocument();
    expect(saves()).toHaveLength(0);
  });

  it('an unchanged existing snippet saves under its own id', async () => {
    const s = seed();
    renderPage(<SnippetsPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit mon calendly' }));
    fireEvent.click(saveButton());
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Snippet updated'));
    expect(saves().map((c) => (c.input as { id?: string }).id)).toEqual([s.id]);
  });

  it('a trigger check that cannot reach the backend says so and saves nothing', async () => {
    renderPage(<SnippetsPage />);
    await openNew();
    backend.faults.set('trpc:snippets.findByTrigger', { status: 500, message: 'database is down', times: 1 });
    fireEvent.change(trigger(), { target: { value: 'mon lien' } });
    fireEvent.change(expansion(), { target: { value: 'x' } });
    fireEvent.click(saveButton());
    expect(await within(dialog()).findByText('Could not check the trigger: database is down')).toBeInTheDocument();
    expect(saves()).toHaveLength(0);
    expect(saveButton()).toBeEnabled();
  });

  it('a trigger that can never be recognised is refused at save', async () => {
    renderPage(<SnippetsPage />);
    await openNew();
    fireEvent.change(trigger(), { target: { value: '#sig' } });
    fireEvent.change(expansion(), { target: { value: 'Ana' } });
    fireEvent.click(saveButton());
    expect(await within(dialog()).findByText(/must start and end with a letter or a digit/)).toBeInTheDocument();
    expect(backend.calls.filter((c) => c.path === 'snippets.findByTrigger')).toHaveLength(0);
  });

  it('a refused save keeps the dialog and says why', async () => {
    renderPage(<SnippetsPage />);
    await openNew();
    backend.faults.set('trpc:snippets.save', { status: 500, message: 'quota exceeded', times: 1 });
    fireEvent.change(trigger(), { target: { value: 'mon lien' } });
    fireEvent.change(expansion(), { target: { value: 'x' } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Save failed: quota exceeded'));
    expect(dialog()).toBeInTheDocument();
    expect(trigger()).toHaveValue('mon lien');
  });
});

describe('the editor while the list refreshes', () => {
  it('a refetch bringing the same record keeps what was typed; a real change is offered, not forced', async () => {
    const s = seed();
    const { client } = renderPage(<SnippetsPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit mon calendly' }));
    fireEvent.change(expansion(), { target: { value: 'typed but not saved' } });

    await act(() => client.refetchQueries());
    expect(expansion()).toHaveValue('typed but not saved');

    s.expansion = 'changed on another device';
    await act(() => client.refetchQueries());
    expect(await within(dialog()).findByText('This snippet was changed elsewhere.')).toBeInTheDocument();
    expect(expansion()).toHaveValue('typed but not saved');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Load the new version' }));
    expect(expansion()).toHaveValue('changed on another device');
  });

  it('with nothing typed, a change on the server simply reloads the form', async () => {
    const s = seed();
    const { client } = renderPage(<SnippetsPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit mon calendly' }));
    s.expansion = 'new link';
    await act(() => client.refetchQueries());
    await waitFor(() => expect(expansion()).toHaveValue('new link'));
    expect(within(dialog()).queryByText('This snippet was changed elsewhere.')).toBeNull();
  });
});

describe('duplicate and delete', () => {
  it('a copy opens filled in and saves under the copy\'s id', async () => {
    const user = userEvent.setup();
    const s = seed();
    renderPage(<SnippetsPage />);
    await screen.findByRole('button', { name: 'Edit mon calendly' });
    await user.click(screen.getByRole('button', { name: 'More' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Duplicate' }));
    await waitFor(() => expect(trigger()).toHaveValue('mon calendly (copy)'));
    const copy = data().snippets.find((x) => x.id !== s.id)!;
    expect(expansion()).toHaveValue(s.expansion);
    fireEvent.change(trigger(), { target: { value: 'mon agenda' } });
    // The list refetch after the copy must not overwrite the typing.
    await waitFor(() => expect(document.querySelectorAll('[data-slot="snippet-row"]')).toHaveLength(2));
    expect(trigger()).toHaveValue('mon agenda');
    fireEvent.click(saveButton());
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Snippet updated'));
    expect(saves().map((c) => (c.input as { id?: string }).id)).toEqual([copy.id]);
    expect(data().snippets.map((x) => x.triggerPhrase).sort()).toEqual(['mon agenda', 'mon calendly']);
  });

  it('a failed Duplicate says so', async () => {
    const user = userEvent.setup();
    seed();
    renderPage(<SnippetsPage />);
    await screen.findByRole('button', { name: 'Edit mon calendly' });
    backend.faults.set('trpc:snippets.duplicate', { status: 500, message: 'database is down', times: 1 });
    await user.click(screen.getByRole('button', { name: 'More' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Duplicate' }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Duplicate failed: database is down'));
    expect(data().snippets).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Delete asks first: Cancel keeps the snippet, Delete removes it once the backend confirms', async () => {
    const user = userEvent.setup();
    seed();
    renderPage(<SnippetsPage />);
    await screen.findByRole('button', { name: 'Edit mon calendly' });
    const askDelete = async () => {
      await user.click(screen.getByRole('button', { name: 'More' }));
      await user.click(await screen.findByRole('menuitem', { name: 'Delete' }));
      return screen.findByRole('alertdialog', { name: 'Delete this snippet?' });
    };
    const first = await askDelete();
    expect(first).toHaveTextContent('Saying mon calendly will no longer expand in your dictations.');
    await user.click(within(first).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(backend.calls.filter((c) => c.path === 'snippets.delete')).toHaveLength(0);

    await user.click(within(await askDelete()).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Snippet deleted'));
    expect(data().snippets).toHaveLength(0);
    expect(await screen.findByText('No snippets yet')).toBeInTheDocument();
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('a refused delete keeps the confirmation open with the reason; the row stays', async () => {
    const user = userEvent.setup();
    seed();
    renderPage(<SnippetsPage />);
    await screen.findByRole('button', { name: 'Edit mon calendly' });
    backend.faults.set('trpc:snippets.delete', { status: 500, message: 'database is down', times: 1 });
    await user.click(screen.getByRole('button', { name: 'More' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    const confirm = await screen.findByRole('alertdialog');
    await user.click(within(confirm).getByRole('button', { name: 'Delete' }));
    expect(await within(confirm).findByRole('alert')).toHaveTextContent('Delete failed: database is down');
    expect(data().snippets).toHaveLength(1);
    expect(toast.success).not.toHaveBeenCalled();
    await user.click(within(confirm).getByRole('button', { name: 'Cancel' }));
    expect(await screen.findByRole('button', { name: 'Edit mon calendly' })).toBeInTheDocument();
  });
});

describe('loading the list', () => {
  it('a failed load says so with a retry instead of "No snippets yet"; the retry shows the list', async () => {
    seed();
    backend.faults.set('trpc:snippets.list', { status: 500, message: 'database is down' });
    renderPage(<SnippetsPage />, { client: noRetryCache() });
    expect(await screen.findByText('Could not load your snippets')).toBeInTheDocument();
    expect(screen.getByText('database is down')).toBeInTheDocument();
    expect(screen.queryByText('No snippets yet')).toBeNull();
    backend.faults.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('button', { name: 'Edit mon calendly' })).toBeInTheDocument();
    expect(screen.queryByText('Could not load your snippets')).toBeNull();
  });

  it('an empty list shows the empty state, in French too', async () => {
    renderPage(<SnippetsPage />, { lang: 'fr' });
    expect(await screen.findByText('Aucun snippet pour le moment')).toBeInTheDocument();
    expect(screen.queryByText('Impossible de charger tes snippets')).toBeNull();
  });
});

describe('scopes', () => {
  it('shows only profiles that still exist, and lets deleted ones be removed before saving', async () => {
    const def = data().profiles[0]!;
    seed({ scope: { type: 'profiles', profileIds: ['gone-1'] }, triggerPhrase: 'old scope' });
    seed({ scope: { type: 'profiles', profileIds: [def.id, 'gone-2'] }, triggerPhrase: 'mixed scope' });
    renderPage(<SnippetsPage />);
    await screen.findByText('old scope');
    const rows = screen.getAllByRole('listitem');
    expect(within(rows[0]!).getByText('No profile')).toBeInTheDocument();
    expect(within(rows[1]!).getByText('Default')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Edit mixed scope' }));
    fireEvent.click(saveButton());
    expect(await within(dialog()).findByText(/Some profiles of this snippet were deleted/)).toBeInTheDocument();
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Remove Deleted profile' }));
    fireEvent.click(saveButton());
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Snippet updated'));
    expect(data().snippets[1]!.scope).toEqual({ type: 'profiles', profileIds: [def.id] });
  });

  it('Specific → Global → Specific starts with no profile selected; the tags keep the order pressed', async () => {
    const user = userEvent.setup();
    const a = { ...data().profiles[0]!, id: randomUUID(), name: 'Mail', isDefault: false };
    data().profiles.push(a);
    renderPage(<SnippetsPage />);
    await openNew();
    await waitFor(() => expect(within(dialog()).getByRole('radio', { name: 'Specific profiles' })).toBeEnabled());
    await user.click(within(dialog()).getByRole('radio', { name: 'Specific profiles' }));
    await user.click(within(dialog()).getByRole('button', { name: 'Mail' }));
    await user.click(within(dialog()).getByRole('button', { name: 'Default' }));
    await user.click(within(dialog()).getByRole('radio', { name: 'Global' }));
    await user.click(within(dialog()).getByRole('radio', { name: 'Specific profiles' }));
    expect(within(dialog()).getByRole('button', { name: 'Mail' })).toHaveAttribute('aria-pressed', 'false');
    await user.click(within(dialog()).getByRole('button', { name: 'Mail' }));
    await user.click(within(dialog()).getByRole('button', { name: 'Default' }));
    fireEvent.change(trigger(), { target: { value: 'mon lien' } });
    fireEvent.change(expansion(), { target: { value: 'x' } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Snippet created'));
    expect(data().snippets[0]!.scope).toEqual({ type: 'profiles', profileIds: [a.id, data().profiles[0]!.id] });
  });
});

describe('the page', () => {
  it('Ctrl+N opens a new snippet with the focus in its trigger, not while the editor is open; a new one starts empty after a save', async () => {
    renderPage(<SnippetsPage />);
    await screen.findByText('No snippets yet');
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true, shiftKey: true });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
    await waitFor(() => expect(trigger()).toHaveFocus());
    fireEvent.change(trigger(), { target: { value: 'mon lien' } });
    fireEvent.change(expansion(), { target: { value: 'x' } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await screen.findByText('1 snippet · expands during dictation.');
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    expect(trigger()).toHaveValue('');
    expect(expansion()).toHaveValue('');
  });

  it('a row shows line breaks as blanks and the preview marks the trigger and the expansion as text', async () => {
    seed({ triggerPhrase: 'ma signature', expansion: 'Ana\nSorvel <b>team</b>\n' });
    renderPage(<SnippetsPage />);
    expect(await screen.findByText('Ana Sorvel <b>team</b>')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Edit ma signature' }));
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Try it' }));
    const marks = [...dialog().querySelectorAll('mark')].map((m) => m.textContent);
    expect(marks).toEqual(['ma signature', 'Ana\nSorvel <b>team</b>\n']);
    expect(dialog().querySelector('b')).toBeNull();
  });
});

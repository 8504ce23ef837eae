// Clearing dictations and resetting data against the backend stand-in, with an
// outbox that records what was asked of it and when.
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionStore } from '@/app/auth/session-state';
import { installHostHttp } from '@/app/backend/test-host-http';
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { SESSION_COOKIE } from '../../../tests/peers/backend/store';
import { ClearDictationsDialog, ResetDataDialog } from '@/pages/settings-kit/danger-zone';
import { renderSettingsPage } from '@/pages/testing/settings-page';

const backend = useBackend();
let shell: FakeShell;
let userId: string;

function seedSession(owner: string, id: string) {
  const at = new Date('2026-03-02T10:00:00Z');
  backend.store.userData(owner).sessions.set(id, {
    id,
    startedAt: at,
    endedAt: new Date(at.getTime() + 3000),
    status: 'done',
    profileId: null,
    finalText: `text ${id}`,
    insertMethod: 'keystrokes',
    sttDuration: 3,
    llmTokens: 0,
    cancelReason: null,
    failureReason: null,
    sttSource: 'discovery',
    targetAppBundleId: '/usr/bin/gedit',
    targetAppName: 'notes',
    targetAppExeName: 'gedit',
    focusedUrl: null,
    receivedCount: 1,
  } as never);
}

/** Pending reports of two users; every call is logged with how far the backend had got. */
function recordingOutbox(procedure: string) {
  const steps: string[] = [];
  const reached = () => backend.log.some((r) => r.procedures?.includes(procedure));
  const entries = [
    { id: 'mine', userId },
    { id: 'theirs', userId: 'another-user' },
  ];
  return {
    steps,
    entries,
    cancelDrain: vi.fn(async () => {
      steps.push(reached() ? 'cancel after backend' : 'cancel');
    }),
    clear: vi.fn(async (who?: string) => {
      steps.push(`clear ${who === userId ? 'current user' : String(who)}${reached() ? '' : ' before backend'}`);
      for (let i = entries.length - 1; i >= 0; i -= 1) if (entries[i].userId === who) entries.splice(i, 1);
    }),
    resumeDrain: vi.fn(() => {
      steps.push('resume');
    }),
    subscribe: () => () => {},
    getPendingCount: () => 0,
  };
}

beforeEach(async () => {
  toast.dismiss();
  sessionStore.reset();
  shell = installFakeShell();
  const meta = shell.window('main').meta as unknown as { settings: object };
  meta.settings = { ...meta.settings, apiBase: backend.url };
  const user = backend.store.createUser({ email: 'ana@example.test', name: 'Ana', password: null, provider: 'email', emailVerified: true });
  userId = user.id;
  installHostHttp(shell, backend.url).cookies.set(SESSION_COOKIE, backend.store.openSession(user.id).token);
  await sessionStore.refetch();
});
afterEach(() => uninstallFakeShell());

describe('clear dictations', () => {
  async function open(outbox: ReturnType<typeof recordingOutbox>) {
    const onOpenChange = vi.fn();
    renderSettingsPage(() => <ClearDictationsDialog open onOpenChange={onOpenChange} outbox={outbox} />, { path: '/general' });
    await screen.findByRole('alertdialog');
    return onOpenChange;
  }

  it('stops the drain, clears on the server, drops only this user’s reports, then resumes and refreshes the list', async () => {
    seedSession(userId, 's1');
    const outbox = recordingOutbox('dictation.clearAllSessions');
    const onOpenChange = await open(outbox);
    await waitFor(() => expect(backend.log.some((r) => r.procedures?.includes('dictation.listSessions'))).toBe(true));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Clear dictations' }));
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(outbox.steps).toEqual(['cancel', 'clear current user', 'resume']);
    expect(outbox.entries.map((e) => e.id)).toEqual(['theirs']);
    expect(backend.store.userData(userId).sessions.size).toBe(0);
    const lists = backend.log.filter((r) => r.procedures?.includes('dictation.listSessions'));
    expect(lists.length).toBeGreaterThanOrEqual(2);
  });

  it('stays open with the error and leaves the outbox alone when the server fails', async () => {
    seedSession(userId, 's1');
    backend.faults.set('trpc:dictation.clearAllSessions', { status: 500, message: 'database is away' });
    const outbox = recordingOutbox('dictation.clearAllSessions');
    const onOpenChange = await open(outbox);
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Clear dictations' }));
    expect(await within(screen.getByRole('alertdialog')).findByText(/database is away/)).toBeInTheDocument();
    expect(onOpenChange).not.toHaveBeenCalledWith(false);
    expect(outbox.clear).not.toHaveBeenCalled();
    // The drain that was stopped goes on.
    expect(outbox.steps).toEqual(['cancel', 'resume']);
    expect(outbox.entries).toHaveLength(2);
  });
});

describe('ResetDataDialog', () => {
  async function open(outbox: ReturnType<typeof recordingOutbox>) {
    const onOpenChange = vi.fn();
    renderSettingsPage(() => <ResetDataDialog open onOpenChange={onOpenChange} outbox={outbox} />, { path: '/general' });
    const dialog = await screen.findByRole('alertdialog');
    const field = within(dialog).getByPlaceholderText('RESET');
    const confirm = within(dialog).getByRole('button', { name: 'Reset everything' });
    return { onOpenChange, dialog, field, confirm };
  }

  it.each([
    ['RESET', true],
    ['reset', false],
    [' RESET', false],
    ['RESET ', false],
    ['RESE', false],
    ['', false],
  ])('the phrase %j enables the reset: %s', async (phrase, enabled) => {
    const { field, confirm } = await open(recordingOutbox('account.wipeUserData'));
    fireEvent.change(field, { target: { value: phrase } });
    if (enabled) expect(confirm).toBeEnabled();
    else expect(confirm).toBeDisabled();
  });

  it('wipes once, drops only this user’s reports after the wipe, and closes', async () => {
    backend.store.userData(userId).snippets.push({ id: 'x' } as never);
    const outbox = recordingOutbox('account.wipeUserData');
    const { onOpenChange, field, confirm } = await open(outbox);
    fireEvent.change(field, { target: { value: 'RESET' } });
    fireEvent.click(confirm);
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false));
    expect(backend.log.filter((r) => r.procedures?.includes('account.wipeUserData'))).toHaveLength(1);
    expect(backend.store.userData(userId).snippets).toHaveLength(0);
    expect(outbox.steps).toEqual(['cancel', 'clear current user', 'resume']);
    expect(outbox.entries.map((e) => e.id)).toEqual(['theirs']);
  });

  it('stays open with the server’s message and leaves the outbox alone on failure', async () => {
    backend.faults.set('trpc:account.wipeUserData', { status: 500, message: 'wipe refused' });
    const outbox = recordingOutbox('account.wipeUserData');
    const { onOpenChange, dialog, field, confirm } = await open(outbox);
    fireEvent.change(field, { target: { value: 'RESET' } });
    fireEvent.click(confirm);
    expect(await within(dialog).findByText(/wipe refused/)).toBeInTheDocument();
    expect(onOpenChange).not.toHaveBeenCalledWith(false);
    expect(outbox.clear).not.toHaveBeenCalled();
    expect(outbox.entries).toHaveLength(2);
    expect(outbox.steps).toEqual(['cancel', 'resume']);
  });

  it('ignores Escape while the reset runs, then shows how it ended', async () => {
    backend.faults.set('trpc:account.wipeUserData', { status: 500, message: 'slow failure', delayMs: 300 });
    const { onOpenChange, dialog, field, confirm } = await open(recordingOutbox('account.wipeUserData'));
    fireEvent.change(field, { target: { value: 'RESET' } });
    fireEvent.click(confirm);
    await waitFor(() => expect(within(dialog).getByRole('button', { name: 'Resetting…' })).toBeDisabled());
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(await within(dialog).findByText(/slow failure/)).toBeInTheDocument();
    expect((field as HTMLInputElement).value).toBe('RESET');
  });

  it('forgets the typed phrase when closed', async () => {
    const { onOpenChange, field, dialog } = await open(recordingOutbox('account.wipeUserData'));
    fireEvent.change(field, { target: { value: 'RESET' } });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect((field as HTMLInputElement).value).toBe('');
  });
});

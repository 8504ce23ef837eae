// The profiles page against the backend stand-in: create, edit, duplicate and
// delete, the card switch over a stale cache, ids the catalogue does not know,
// the template confirmation and a profile that vanished while open.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';

import { queryClient } from '@/app/backend';
import { PROFILE_TEMPLATES, type Profile } from '../../../tests/peers/backend/store';
import { useBackend } from '../../../tests/peers/backend/use-backend';
import { renderPage, signIn, usePageRig } from '@/pages/testing/page-rig';
import { ProfilesPage } from './profiles-page';

const backend = useBackend();
const rig = usePageRig(backend);

function addProfile(userId: string, over: Partial<Profile>): Profile {
  const profile: Profile = {
    id: `p-${Math.random().toString(36).slice(2)}`,
    name: 'Work chat',
    priority: 10,
    isDefault: false,
    promptContent: 'Short and friendly.',
    languages: ['fr', 'en'],
    cleanupEnabled: false,
    cleanupModel: null,
    matcher: { appIds: ['slack'], customPatterns: [] },
    createdAt: new Date(),
    ...over,
  };
  backend.store.userData(userId).profiles.push(profile);
  return profile;
}

const stored = (userId: string) => backend.store.userData(userId).profiles;
const callsOf = (path: string) => backend.calls.filter((c) => c.path === path);

async function openEditor(name: string) {
  fireEvent.click(await screen.findByRole('button', { name: `Edit ${name}` }));
  return screen.findByRole('textbox', { name: 'Profile name' });
}

// Everything the editor asks for (templates, the language-model key, the list)
// answers late: `arrive()` lets the answers through and waits until the
// templates' buttons show they have come.
function answerLate() {
  const answers = rig.shell.gate('http|fetch_send');
  const keyring = rig.shell.gate('secrets_get');
  return async () => {
    await act(async () => {
      answers.release();
      keyring.release();
    });
    await waitFor(() => expect(screen.getAllByRole('button').some((b) => b.getAttribute('aria-pressed') !== null)).toBe(true), { timeout: 30_000 });
  };
}

// Generous: these walk whole pages, which a loaded machine slows down.
describe('ProfilesPage', { timeout: 60_000 }, () => {
  it('a name typed while the editor fills in is kept whole, spaces and all', async () => {
    await signIn(backend, rig);
    renderPage(ProfilesPage);
    await screen.findByRole('button', { name: 'Create your first profile' });
    const arrive = answerLate();
    const typist = userEvent.setup();
    await typist.click(screen.getByRole('button', { name: 'New profile' }));
    const name = await screen.findByRole('textbox', { name: 'Profile name' });
    await typist.click(name);
    await typist.keyboard('Work');
    await arrive();
    await typist.keyboard(' email');
    expect(screen.getByRole('textbox', { name: 'Profile name' })).toHaveValue('Work email');
    expect(screen.getByRole('textbox', { name: 'Profile name' })).toHaveFocus();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a name typed right after Ctrl+N, without a click, lands whole in the name field', async () => {
    await signIn(backend, rig);
    renderPage(ProfilesPage);
    await screen.findByRole('button', { name: 'Create your first profile' });
    const arrive = answerLate();
    const typist = userEvent.setup();
    await typist.keyboard('{Control>}n{/Control}Work');
    await arrive();
    await typist.keyboard(' email');
    expect(screen.getByRole('textbox', { name: 'Profile name' })).toHaveValue('Work email');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('the editor opens with the focus in the first field it can change, however it was opened', async () => {
    const user = await signIn(backend, rig);
    addProfile(user.id, { name: 'Work chat' });
    renderPage(ProfilesPage);
    const name = () => screen.getByRole('textbox', { name: 'Profile name' });
    const openings: [string, () => void, () => HTMLElement][] = [
      ['the New profile button', () => fireEvent.click(screen.getByRole('button', { name: 'New profile' })), name],
      ['Ctrl+N', () => fireEvent.keyDown(window, { key: 'n', ctrlKey: true }), name],
      ['a custom profile', () => fireEvent.click(screen.getByRole('button', { name: 'Edit Work chat' })), name],
      // Its name is locked: the instruction comes first.
      ['the default profile', () => fireEvent.click(screen.getByRole('button', { name: 'Edit Default' })), () => screen.getByRole('textbox', { name: 'Instructions' })],
    ];
    for (const [what, open, field] of openings) {
      await screen.findByRole('button', { name: 'Edit Work chat' });
      open();
      await waitFor(() => expect(field(), what).toHaveFocus());
      fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    }
  });

  it('creates a profile: Save waits for a matcher, one custom pattern is enough, the list shows it', async () => {
    const user = await signIn(backend, rig);
    renderPage(ProfilesPage);
    fireEvent.click(await screen.findByRole('button', { name: 'Create your first profile' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Profile name' }), { target: { value: '  Docs  ' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Instructions' }), { target: { value: 'Write like a manual.' } });
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Add app' }));
    const picker = await screen.findByRole('dialog');
    fireEvent.click(within(picker).getByRole('button', { name: 'Add custom URL pattern' }));
    const field = within(picker).getByRole('textbox', { name: 'Add custom URL pattern' });
    fireEvent.change(field, { target: { value: '  docs.example.com/*  ' } });
    fireEvent.submit(field.closest('form')!);
    // Twice the same pattern keeps one.
    fireEvent.click(within(picker).getByRole('button', { name: 'Add custom URL pattern' }));
    const again = within(picker).getByRole('textbox', { name: 'Add custom URL pattern' });
    fireEvent.change(again, { target: { value: 'docs.example.com/*' } });
    fireEvent.submit(again.closest('form')!);
    // Escape in the field closes the field only.
    fireEvent.click(within(picker).getByRole('button', { name: 'Add custom URL pattern' }));
    fireEvent.keyDown(within(picker).getByRole('textbox', { name: 'Add custom URL pattern' }), { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    expect(screen.getAllByText('docs.example.com/*')).toHaveLength(1);
    expect(save).toBeEnabled();
    fireEvent.click(save);
    expect(await screen.findByRole('button', { name: 'Edit Docs' })).toBeInTheDocument();
    expect(screen.getByText('Custom · 1')).toBeInTheDocument();
    const created = stored(user.id).find((p) => !p.isDefault)!;
    expect(created).toMatchObject({ name: 'Docs', isDefault: false, cleanupModel: null, matcher: { appIds: [], customPatterns: ['docs.example.com/*'] } });
    expect(callsOf('profiles.save')[0].input).not.toHaveProperty('id');
  });

  it('keeps the form and shows the refusal when a save is refused', async () => {
    const user = await signIn(backend, rig);
    addProfile(user.id, { name: 'Work chat' });
    backend.faults.set('trpc:profiles.save', { status: 409, message: 'Name taken', times: 1 });
    renderPage(ProfilesPage);
    const name = await openEditor('Work chat');
    fireEvent.change(name, { target: { value: 'Personal' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Name taken')).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: 'Profile name' })).toHaveValue('Personal');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('button', { name: 'Edit Personal' })).toBeInTheDocument();
    expect(stored(user.id).map((p) => p.name)).toContain('Personal');
  });

  it('the default profile: name locked, no matcher, no Delete; it saves with any name and instruction', async () => {
    const user = await signIn(backend, rig);
    renderPage(ProfilesPage);
    const name = await openEditor('Default');
    expect(name).toBeDisabled();
    expect(screen.queryByText('When to apply')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull();
    fireEvent.change(screen.getByRole('textbox', { name: 'Instructions' }), { target: { value: 'Keep it as said.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByRole('button', { name: 'New profile' });
    expect(stored(user.id)[0]).toMatchObject({ isDefault: true, promptContent: 'Keep it as said.' });
  });

  it('duplicates and deletes from the card menu; deleting asks first', async () => {
    const u = userEvent.setup();
    const user = await signIn(backend, rig);
    const original = addProfile(user.id, { name: 'Mail' });
    renderPage(ProfilesPage);
    const card = (await screen.findByRole('button', { name: 'Edit Mail' })).closest('[data-slot="profile-card"]') as HTMLElement;
    await u.click(within(card).getByRole('button', { name: 'More' }));
    await u.click(await screen.findByRole('menuitem', { name: 'Duplicate' }));
    expect(await screen.findByRole('button', { name: 'Edit Mail (copy)' })).toBeInTheDocument();
    const copy = stored(user.id).find((p) => p.name === 'Mail (copy)')!;
    expect(copy.id).not.toBe(original.id);
    expect(copy.matcher).toEqual(original.matcher);

    await u.click(within(card).getByRole('button', { name: 'More' }));
    await u.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    const confirm = await screen.findByRole('alertdialog');
    expect(callsOf('profiles.delete')).toHaveLength(0);
    await u.click(within(confirm).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Edit Mail' })).toBeNull());
    expect(stored(user.id).some((p) => p.id === original.id)).toBe(false);
  });

  it('a failed delete keeps the confirmation open with the reason', async () => {
    const user = await signIn(backend, rig);
    addProfile(user.id, { name: 'Mail' });
    backend.faults.set('trpc:profiles.delete', { status: 500, message: 'locked', times: 1 });
    renderPage(ProfilesPage);
    await openEditor('Mail');
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('Could not delete: locked')).toBeInTheDocument();
    expect(stored(user.id)).toHaveLength(2);
  });

  it('a failed load says so with a retry, not as "No custom profiles yet"; the retry brings the list', async () => {
    const user = await signIn(backend, rig);
    addProfile(user.id, { name: 'Mail' });
    backend.faults.set('trpc:profiles.list', { status: 500, message: 'database is down' });
    renderPage(ProfilesPage);
    expect(await screen.findByText('Could not load your profiles')).toBeInTheDocument();
    expect(screen.queryByText('No custom profiles yet')).toBeNull();
    backend.faults.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('button', { name: 'Edit Mail' })).toBeInTheDocument();
  });

  it('the card switch writes over the server record, so an edit made elsewhere is kept', async () => {
    const user = await signIn(backend, rig);
    const profile = addProfile(user.id, { name: 'Mail', promptContent: 'old', cleanupEnabled: false });
    renderPage(ProfilesPage);
    await screen.findByRole('button', { name: 'Edit Mail' });
    // Another device renames it; this window's cache still holds the old record.
    Object.assign(profile, { promptContent: 'edited elsewhere', matcher: { appIds: ['gmail'], customPatterns: [] } });
    const card = screen.getByRole('button', { name: 'Edit Mail' }).closest('[data-slot="profile-card"]') as HTMLElement;
    fireEvent.click(within(card).getByRole('switch', { name: 'Toggle cleanup' }));
    await waitFor(() => expect(profile.cleanupEnabled).toBe(true));
    expect(profile).toMatchObject({ promptContent: 'edited elsewhere', matcher: { appIds: ['gmail'] } });
    await waitFor(() => expect(within(card).getByRole('switch', { name: 'Toggle cleanup' })).toBeChecked());
  });

  it('a failed switch says so and shows the stored value again', async () => {
    const user = await signIn(backend, rig);
    addProfile(user.id, { name: 'Mail', cleanupEnabled: false });
    backend.faults.set('trpc:profiles.save', { status: 500, message: 'down', times: 1 });
    renderPage(ProfilesPage);
    const card = (await screen.findByRole('button', { name: 'Edit Mail' })).closest('[data-slot="profile-card"]') as HTMLElement;
    const toggle = within(card).getByRole('switch', { name: 'Toggle cleanup' });
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle).toBeEnabled());
    expect(toggle).not.toBeChecked();
    expect(callsOf('profiles.save')).toHaveLength(1);
  });

  it('shows an id the catalogue does not know, lets it be removed, and does not count it', async () => {
    const user = await signIn(backend, rig);
    addProfile(user.id, { name: 'Odd', matcher: { appIds: ['slack', 'not-in-catalogue'], customPatterns: [] } });
    renderPage(ProfilesPage);
    expect(await screen.findByText('Slack')).toBeInTheDocument();
    await openEditor('Odd');
    expect(screen.getByText('Unknown app (not-in-catalogue)')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Add app' }));
    expect(within(await screen.findByRole('dialog')).getByText('1 added')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Remove Slack' }));
    // Only the unknown id is left: nothing visible would match, so no save.
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Remove Unknown app (not-in-catalogue)' }));
    expect(screen.queryByText('Unknown app (not-in-catalogue)')).toBeNull();
  });

  it('on Linux the picker marks the applications it cannot recognise there', async () => {
    await signIn(backend, rig);
    renderPage(ProfilesPage);
    fireEvent.click(await screen.findByRole('button', { name: 'Create your first profile' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add app' }));
    const picker = await screen.findByRole('dialog');
    const card = (name: string) => within(picker).getByRole('button', { name: `Add ${name}` }).closest('[data-slot="app-picker-card"]') as HTMLElement;
    for (const [name, marked] of [['Slack', false], ['VS Code', false], ['Xcode', true], ['Gmail', true]] as const) {
      expect(card(name).hasAttribute('data-unmatched'), name).toBe(marked);
      expect(within(card(name)).queryByText(/Not recognised on Linux/) !== null, name).toBe(marked);
    }
  });

  it('asks before a template replaces typed instructions', async () => {
    await signIn(backend, rig);
    renderPage(ProfilesPage);
    fireEvent.click(await screen.findByRole('button', { name: 'New profile' }));
    const [first, second] = PROFILE_TEMPLATES;
    const instructions = screen.getByRole('textbox', { name: 'Instructions' });
    // Empty: taken at once, and shown as pressed.
    fireEvent.click(await screen.findByRole('button', { name: first.name }));
    expect(instructions).toHaveValue(first.content);
    expect(screen.getByRole('button', { name: first.name })).toHaveAttribute('aria-pressed', 'true');
    // Another template over an untouched template: no question either.
    fireEvent.click(screen.getByRole('button', { name: second.name }));
    expect(instructions).toHaveValue(second.content);
    fireEvent.change(instructions, { target: { value: 'my own words' } });
    fireEvent.click(screen.getByRole('button', { name: first.name }));
    const ask = await screen.findByRole('alertdialog');
    fireEvent.click(within(ask).getByRole('button', { name: 'Keep mine' }));
    expect(instructions).toHaveValue('my own words');
    fireEvent.click(screen.getByRole('button', { name: first.name }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Replace' }));
    expect(instructions).toHaveValue(first.content);
  });

  it('closes the editor with a message when its profile disappears', async () => {
    const user = await signIn(backend, rig);
    const profile = addProfile(user.id, { name: 'Short-lived' });
    renderPage(ProfilesPage);
    await openEditor('Short-lived');
    const list = stored(user.id);
    list.splice(list.indexOf(profile), 1);
    await act(() => queryClient.invalidateQueries());
    expect(await screen.findByRole('button', { name: 'New profile' })).toBeInTheDocument();
    expect(screen.queryByRole('textbox', { name: 'Profile name' })).toBeNull();
  });

  it('speaks French', async () => {
    const user = await signIn(backend, rig);
    addProfile(user.id, { name: 'Mail', matcher: { appIds: ['slack', 'gmail'], customPatterns: ['a/*'] } });
    renderPage(ProfilesPage, 'fr');
    expect(await screen.findByText('Slack · Gmail + 1 URL personnalisée')).toBeInTheDocument();
    expect(screen.getByText('Personnalisés · 1')).toBeInTheDocument();
    expect(screen.getByText('FR · EN')).toBeInTheDocument();
  });
});

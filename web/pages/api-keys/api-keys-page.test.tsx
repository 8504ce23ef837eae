// The API keys page against the speech REST and language-model stand-ins,
// with the keyring in memory on the fake host.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { toast } from 'sonner';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPreferences, resetPreferencesForTests, setPreferenceSection } from '@/app/preferences-store';
import { getSecret, resetSecretsCacheForTests } from '@/dictation/speech';
import { usePeer } from '@/dictation/testing/peers';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { installKeyring, renderSettingsPage, type Keyring } from '@/pages/testing/settings-page';
import { pinDateAtNoon } from '@/pages/testing/noon';
import { hostFailure } from '@/shell/host-error';
import { ApiKeysPage } from './api-keys-page';
import { maskKey } from '@/pages/keys/use-api-keys';

const soniox = usePeer('soniox-rest');
const anthropic = usePeer('anthropic');
let shell: FakeShell;
let keyring: Keyring;

type Req = { method: string; path: string; headers: Record<string, string>; body?: any; query?: string };
const sonioxMints = async () =>
  (await soniox.control<{ requests: Req[] }>('/__control/requests')).requests.filter((r) => r.method === 'POST');
const anthropicChecks = async () =>
  (await anthropic.control<{ requests: Req[] }>('/__control/requests')).requests.filter((r) => r.path === '/v1/models');

// A port that refuses connections: one the stand-in had and gave back.
const REFUSED = 'http://127.0.0.1:9';

function setup(keys: Record<string, string> = {}, bases: { sonioxRest?: string; anthropicBase?: string } = {}) {
  shell = installFakeShell();
  const meta = shell.window('main').meta as unknown as { settings: object };
  meta.settings = { ...meta.settings, sonioxRest: bases.sonioxRest ?? soniox.url, anthropicBase: bases.anthropicBase ?? anthropic.url };
  keyring = installKeyring(shell, keys);
}

beforeEach(() => {
  // A check and the day it is shown with never fall on either side of midnight.
  pinDateAtNoon();
  toast.dismiss();
  resetPreferencesForTests();
  resetSecretsCacheForTests();
  window.localStorage.clear();
});
afterEach(() => {
  uninstallFakeShell();
  vi.useRealTimers();
});

const card = (provider: 'soniox' | 'anthropic') => document.querySelector<HTMLElement>(`[data-provider="${provider}"]`)!;
const tag = (provider: 'soniox' | 'anthropic') => within(card(provider)).getByText((_, el) => el?.getAttribute('data-slot') === 'api-key-status');

async function openPage(lang: 'en' | 'fr' = 'en') {
  renderSettingsPage(ApiKeysPage, { path: '/api-keys', lang });
  await waitFor(() => expect(tag('soniox').textContent).not.toMatch(/Reading|Lecture/));
  await waitFor(() => expect(tag('anthropic').textContent).not.toMatch(/Reading|Lecture/));
}

async function paste(provider: 'soniox' | 'anthropic', text: string) {
  const input = within(card(provider)).getByPlaceholderText(/Paste your key here|Colle ta clé ici/);
  fireEvent.change(input, { target: { value: text } });
  fireEvent.submit(input.closest('form')!);
}

const today = (locale: string) => new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' }).format(new Date());

describe('maskKey', () => {
  it.each([
    ['', '…'],
    ['abcd', '…'],
    ['abcde', 'abc…bcde'],
    ['sk-ant-0123456789abcdefghijklmnopqrstuvwxyz', 'sk-…wxyz'],
  ])('%j → %j', (key, masked) => {
    expect(maskKey(key)).toBe(masked);
  });
});

describe('typing while the page fills in', () => {
  // The keyring and the preferences answer late; keys typed before that must all reach the check.
  it('keeps every typed character through the load and checks the whole key', async () => {
    setup();
    const keyringRead = shell.gate('secrets_get');
    const user = userEvent.setup();
    renderSettingsPage(ApiKeysPage, { path: '/api-keys' });
    await waitFor(() => expect(card('anthropic')).not.toBeNull());
    const input = await within(card('anthropic')).findByPlaceholderText('Paste your key here');
    await user.click(input);
    await user.keyboard('sk-ant-');
    await act(async () => {
      keyringRead.release();
      await flush();
    });
    await waitFor(() => expect(tag('anthropic').textContent).not.toMatch(/Reading/));
    await user.keyboard('typed-at-once 42');
    const field = within(card('anthropic')).getByPlaceholderText('Paste your key here');
    expect(field).toHaveValue('sk-ant-typed-at-once 42');
    expect(field).toHaveFocus();
    await anthropic.control('/__control/keys', { valid: ['sk-ant-typed-at-once 42'] });
    await user.keyboard('{Enter}');
    await waitFor(() => expect(keyring.values.get('anthropic')).toBe('sk-ant-typed-at-once 42'));
    const [check] = await anthropicChecks();
    expect(check.headers['x-api-key']).toBe('sk-ant-typed-at-once 42');
  });
});

describe('saving a key', () => {
  it.each([
    // [script for the mint, stored?, tag, mark]
    ['200', null, true, /^Valid on /, null],
    ['401', { kind: 'status', status: 401, body: 'Invalid API key.' }, false, /^Absent$/, 'Invalid key — check the copy'],
    ['402', { kind: 'status', status: 402, body: 'insufficient credit' }, false, /^Absent$/, 'Invalid key — check the copy'],
    ['429', { kind: 'status', status: 429, body: 'slow down' }, false, /^Absent$/, 'Could not verify the key'],
    ['500', { kind: 'status', status: 500, body: 'boom' }, false, /^Absent$/, 'Could not verify the key'],
    ['a dropped connection', { kind: 'reset' }, false, /^Absent$/, 'Could not verify the key'],
  ])('speech service answering %s', async (_name, script, stored, tagText, mark) => {
    setup();
    if (script) await soniox.control('/__control/script', { scripts: [script] });
    await openPage();
    await paste('soniox', '  sx-live-key-0123456789  ');
    await waitFor(() => expect(within(card('soniox')).queryByText(/Validating…/)).toBeNull());
    await flush();

    expect(keyring.values.get('soniox')).toBe(stored ? 'sx-live-key-0123456789' : undefined);
    expect(shell.callsOf('secrets_set')).toHaveLength(stored ? 1 : 0);
    expect(tag('soniox').textContent).toMatch(tagText);
    if (mark) expect(within(card('soniox')).getByText(new RegExp(mark))).toBeInTheDocument();
    const record = (await loadPreferences()).apiKeys;
    expect(record.sonioxStatus).toBe(stored ? 'valid' : 'absent');
    if (stored) {
      expect(within(card('soniox')).getByText('sx-…6789')).toBeInTheDocument();
      expect(await screen.findByText('Key stored in the keyring.')).toBeInTheDocument();
      // The tutorial is for users without a key.
      expect(screen.queryByText('Create my Soniox key')).toBeNull();
    }
    // The check is a one-minute key with its own reference, sent with the trimmed key.
    const [mint] = await sonioxMints();
    expect(mint.body).toMatchObject({ expires_in_seconds: 60, client_reference_id: 'key-validation', usage_type: 'transcribe_websocket' });
    expect(mint.headers.authorization).toBe('Bearer sx-live-key-0123456789');
  });

  it('reports a refused connection as a check that could not run', async () => {
    setup({}, { sonioxRest: REFUSED });
    await openPage();
    await paste('soniox', 'sx-key-12345');
    expect(await within(card('soniox')).findByText(/Could not verify the key/)).toBeInTheDocument();
    expect(keyring.values.has('soniox')).toBe(false);
  });

  it.each([
    ['200', null, true, null],
    ['401', 'keys', false, 'Invalid key — check the copy'],
    ['429', { kind: 'status', status: 429 }, false, 'Could not verify the key'],
    ['500', { kind: 'status', status: 500 }, false, 'Could not verify the key'],
    ['a dropped connection', { kind: 'reset' }, false, 'Could not verify the key'],
  ])('language-model service answering %s', async (_name, script, stored, mark) => {
    setup();
    if (script === 'keys') await anthropic.control('/__control/keys', { valid: ['some-other-key'] });
    else if (script) await anthropic.control('/__control/models-script', { scripts: [script] });
    await openPage();
    await paste('anthropic', 'sk-ant-abcdefgh1234');
    await waitFor(() => expect(within(card('anthropic')).queryByText(/Validating…/)).toBeNull());
    await flush();
    expect(keyring.values.get('anthropic')).toBe(stored ? 'sk-ant-abcdefgh1234' : undefined);
    if (mark) expect(within(card('anthropic')).getByText(new RegExp(mark))).toBeInTheDocument();
    else expect(tag('anthropic').textContent).toMatch(/^Valid on /);
    const [check] = await anthropicChecks();
    expect(check.query).toBe('?limit=1');
    expect(check.headers).toMatchObject({
      'x-api-key': 'sk-ant-abcdefgh1234',
      'anthropic-version': '2023-06-01',
      'anthropic-dangerous-direct-browser-access': 'true',
    });
  });

  it('keeps both providers’ records when both are saved at once, and busies only the one validating', async () => {
    setup();
    await openPage();
    await soniox.control('/__control/script', { scripts: [{ kind: 'hang' }] });
    await paste('soniox', 'sx-hanging-key');
    await waitFor(() => expect(within(card('soniox')).getByRole('button', { name: 'Validating…' })).toBeDisabled());
    // The other card is not held by this validation.
    fireEvent.change(within(card('anthropic')).getByPlaceholderText('Paste your key here'), { target: { value: 'sk-ant-1' } });
    expect(within(card('anthropic')).getByRole('button', { name: 'Validate' })).toBeEnabled();
    uninstallFakeShell();
  });

  it('records both statuses when two saves land together', async () => {
    setup();
    await openPage();
    await paste('soniox', 'sx-first-key');
    await paste('anthropic', 'sk-ant-second');
    await waitFor(() => expect(keyring.values.size).toBe(2));
    await waitFor(async () => {
      const record = (await loadPreferences()).apiKeys;
      expect(record.sonioxStatus).toBe('valid');
      expect(record.anthropicStatus).toBe('valid');
    });
  });

  it('still shows a stored key when recording its status fails', async () => {
    setup();
    await openPage();
    shell.fail('store|save', 'disk full');
    await paste('soniox', 'sx-key-after-disk');
    await waitFor(() => expect(keyring.values.get('soniox')).toBe('sx-key-after-disk'));
    await waitFor(() => expect(within(card('soniox')).getByText('sx-…disk')).toBeInTheDocument());
  });

  it('keeps the old key and its status when a replacement fails its check', async () => {
    setup({ soniox: 'sx-old-key-1111' });
    await setPreferenceSection('apiKeys', { sonioxStatus: 'valid', sonioxValidatedAt: '2025-01-15T10:00:00.000Z' });
    await openPage();
    fireEvent.click(within(card('soniox')).getByRole('button', { name: 'Replace' }));
    await soniox.control('/__control/script', { scripts: [{ kind: 'status', status: 401 }] });
    await paste('soniox', 'sx-new-bad-key');
    expect(await within(card('soniox')).findByText('Invalid key — check the copy')).toBeInTheDocument();
    fireEvent.click(within(card('soniox')).getByRole('button', { name: 'Cancel' }));
    expect(within(card('soniox')).queryByText('Invalid key — check the copy')).toBeNull();
    expect(within(card('soniox')).getByText('sx-…1111')).toBeInTheDocument();
    expect(tag('soniox').textContent).toBe('Valid on 15 Jan 2025');
    expect(keyring.values.get('soniox')).toBe('sx-old-key-1111');
  });
});

describe('loading', () => {
  it.each([
    // [keyring, recorded, tag]
    ['present', { sonioxStatus: 'valid', sonioxValidatedAt: '2025-01-15T10:00:00.000Z' }, 'Valid on 15 Jan 2025'],
    ['present', { sonioxStatus: 'error', sonioxValidatedAt: null }, 'Failing — test or replace the key'],
    ['present', { sonioxStatus: 'absent', sonioxValidatedAt: null }, 'Valid on '],
    ['present', null, 'Valid on '],
    ['absent', { sonioxStatus: 'valid', sonioxValidatedAt: '2025-01-15T10:00:00.000Z' }, 'Absent'],
    ['unreadable', { sonioxStatus: 'valid', sonioxValidatedAt: '2025-01-15T10:00:00.000Z' }, 'Keyring unreadable'],
    ['locked', { sonioxStatus: 'valid', sonioxValidatedAt: '2025-01-15T10:00:00.000Z' }, 'Keyring locked'],
  ])('keyring %s, recorded %j → %j', async (secret, recorded, tagText) => {
    setup(secret === 'present' ? { soniox: 'sx-stored-key-9999' } : {});
    if (secret === 'unreadable') shell.fail('secrets_get', 'keyring: the secret service did not answer');
    if (secret === 'locked') shell.fail('secrets_get', hostFailure('keyring_locked', 'keyring: the keyring holding the secret is locked', { entry: true }));
    if (recorded) await setPreferenceSection('apiKeys', recorded);
    await openPage();
    expect(tag('soniox').textContent).toBe(tagText);
    if (secret === 'unreadable' || secret === 'locked') {
      // No editor over a key that may exist: the user would overwrite it.
      expect(within(card('soniox')).queryByPlaceholderText('Paste your key here')).toBeNull();
      const alert = within(card('soniox')).getByRole('alert').textContent ?? '';
      if (secret === 'locked') expect(alert).toContain('The system keyring is locked');
      else expect(alert).toContain('the secret service did not answer');
      expect(alert).not.toMatch(/network|offline|unreachable/i);
    }
  });

  it('a failure that only says "locked" in its words, without the host\'s code, is an unreadable keyring', async () => {
    setup({});
    shell.fail('secrets_get', 'keyring: Cannot create an item in a locked collection');
    await openPage();
    expect(tag('soniox').textContent).toBe('Keyring unreadable');
    expect(within(card('soniox')).getByRole('alert').textContent ?? '').toContain('Cannot create an item in a locked collection');
  });
});

describe('a locked keyring', () => {
  it('with no entry of ours to be seen, keeps the field: saving goes through the keyring’s own unlock', async () => {
    setup();
    shell.fail('secrets_get', hostFailure('keyring_locked', 'keyring: the keyring is locked', { entry: false }));
    await openPage();
    expect(tag('soniox').textContent).toBe('Keyring locked');
    expect(within(card('soniox')).getByRole('alert').textContent).toContain('Saving a key asks you to unlock it');
    expect(document.querySelector('[data-slot=speech-key-tutorial]')).not.toBeNull();
    await soniox.control('/__control/keys', { valid: ['sx-through-the-lock-1234'] });
    await paste('soniox', 'sx-through-the-lock-1234');
    await waitFor(() => expect(keyring.values.get('soniox')).toBe('sx-through-the-lock-1234'));
    await waitFor(() => expect(tag('soniox').textContent).toBe(`Valid on ${today('en-GB')}`));
    expect(within(card('soniox')).queryByRole('alert')).toBeNull();
  });

  it.each([true, false])('unlocked by Retry, a failure of another kind is shown as that failure (entry seen: %s)', async (entry) => {
    setup(entry ? { soniox: 'sx-stored-key-9999' } : {});
    shell.fail('secrets_get', hostFailure('keyring_locked', 'keyring: the keyring is locked', { entry }));
    await openPage();
    expect(tag('soniox').textContent).toBe('Keyring locked');
    shell.clearFailure('secrets_get').fail('secrets_get', 'keyring: the secret service did not answer');
    fireEvent.click(within(card('soniox')).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(tag('soniox').textContent).toBe('Keyring unreadable'));
    expect(within(card('soniox')).getByRole('alert').textContent).toContain('the secret service did not answer');
    // Nothing known of what is stored: no field to overwrite it.
    expect(within(card('soniox')).queryByPlaceholderText('Paste your key here')).toBeNull();
    shell.clearFailure('secrets_get');
    fireEvent.click(within(card('soniox')).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(tag('soniox').textContent).toBe(entry ? 'Valid on ' : 'Absent'));
  });

  it('a save that ends before the first keyring read has answered keeps what it stored', async () => {
    setup();
    const firstRead = shell.gate('secrets_get');
    renderSettingsPage(ApiKeysPage, { path: '/api-keys' });
    const held = await firstRead.next();
    await waitFor(() => expect(within(card('anthropic')).getByPlaceholderText('Paste your key here')).toBeInTheDocument());
    await anthropic.control('/__control/keys', { valid: ['sk-ant-saved-first-5678'] });
    await paste('anthropic', 'sk-ant-saved-first-5678');
    await waitFor(() => expect(keyring.values.get('anthropic')).toBe('sk-ant-saved-first-5678'));
    await waitFor(() => expect(tag('anthropic').textContent).toBe(`Valid on ${today('en-GB')}`));
    // The read begun before the save answers only now, from a keyring still locked then.
    const anthropicRead = held.args.provider === 'anthropic' ? held : await firstRead.next();
    await act(async () => {
      anthropicRead.reject(hostFailure('keyring_locked', 'keyring: the keyring is locked', { entry: false }));
      firstRead.release();
      await flush();
    });
    expect(tag('anthropic').textContent).toBe(`Valid on ${today('en-GB')}`);
    expect(within(card('anthropic')).getByText('sk-…5678')).toBeInTheDocument();
  });
});

describe('a stored key', () => {
  it('fails a test, passes the next, and is removed only after confirming', async () => {
    setup({ soniox: 'sx-lifecycle-key' });
    await openPage('fr');
    await soniox.control('/__control/script', { scripts: [{ kind: 'status', status: 401 }] });
    fireEvent.click(within(card('soniox')).getByRole('button', { name: 'Tester' }));
    await waitFor(() => expect(tag('soniox').textContent).toBe('En échec — teste ou remplace la clé'));
    expect((await loadPreferences()).apiKeys).toMatchObject({ sonioxStatus: 'error', sonioxValidatedAt: null });
    expect(keyring.values.get('soniox')).toBe('sx-lifecycle-key');

    fireEvent.click(within(card('soniox')).getByRole('button', { name: 'Tester' }));
    await waitFor(() => expect(tag('soniox').textContent).toBe(`Valide depuis le ${today('fr-FR')}`));

    fireEvent.click(within(card('soniox')).getByRole('button', { name: 'Supprimer' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(keyring.values.has('soniox')).toBe(true);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Supprimer' }));
    await waitFor(() => expect(tag('soniox').textContent).toBe('Absente'));
    expect(keyring.values.has('soniox')).toBe(false);
    expect(screen.getByText('Créer ma clé Soniox')).toBeInTheDocument();
    // The window's copy follows: no command needed to know it is gone.
    const reads = shell.callsOf('secrets_get').length;
    expect(await getSecret('soniox')).toBeNull();
    expect(shell.callsOf('secrets_get')).toHaveLength(reads);
  });

  it('keeps its status when a test could not reach the provider', async () => {
    setup({ soniox: 'sx-steady-key' });
    await setPreferenceSection('apiKeys', { sonioxStatus: 'valid', sonioxValidatedAt: '2025-01-15T10:00:00.000Z' });
    await openPage();
    await soniox.control('/__control/script', { scripts: [{ kind: 'status', status: 503, body: 'maintenance' }] });
    fireEvent.click(within(card('soniox')).getByRole('button', { name: 'Test' }));
    expect(await screen.findByText('Could not verify the key: the provider did not answer.')).toBeInTheDocument();
    expect(tag('soniox').textContent).toBe('Valid on 15 Jan 2025');
    expect((await loadPreferences()).apiKeys.sonioxStatus).toBe('valid');
  });

  it('stays stored when removal is cancelled or the keyring refuses it', async () => {
    setup({ anthropic: 'sk-ant-keep-me' });
    await openPage();
    fireEvent.click(within(card('anthropic')).getByRole('button', { name: 'Remove' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(keyring.values.get('anthropic')).toBe('sk-ant-keep-me');

    shell.fail('secrets_delete', 'keyring: no answer');
    fireEvent.click(within(card('anthropic')).getByRole('button', { name: 'Remove' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Remove' }));
    expect(await screen.findByText('The keyring did not answer.')).toBeInTheDocument();
    expect(within(card('anthropic')).getByText('sk-…p-me')).toBeInTheDocument();
    await act(async () => flush());
  });
});

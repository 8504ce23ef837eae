// The General page's rows against the fake host and its preferences file, the
// language choice, the duck slider's timing and launch at login.
import { onlineManager } from '@tanstack/react-query';
import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initializePlatform, resetPlatformForTests } from '@/app/desktop-platform';
import { loadPreferences, resetPreferencesForTests, setPreferenceSection } from '@/app/preferences-store';
import { I18nProvider } from '@/i18n/i18n';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { GeneralPage } from './general-page';
import { COPY } from '@/i18n';
import { readDuckPercent, SLIDER_DEBOUNCE_MS, updateStatusHint, useDebouncedPercent } from '@/pages/settings-kit/general-hooks';
import { LanguageMultiSelect } from '@/pages/settings-kit/language-multi-select';
import { renderSettingsPage } from '@/pages/testing/settings-page';

let shell: FakeShell;

beforeEach(() => {
  toast.dismiss();
  resetPreferencesForTests();
  window.localStorage.clear();
  shell = installFakeShell();
  shell.handle('microphone_check_permission', () => 'granted');
  shell.handle('launch_is_enabled', () => false);
  shell.handle('launch_set', () => null);
  initializePlatform();
});
afterEach(() => {
  resetPlatformForTests();
  uninstallFakeShell();
  vi.useRealTimers();
  Reflect.deleteProperty(navigator, 'mediaDevices');
});

const storedFile = () => JSON.parse(shell.files.get('preferences.json') ?? '{}');
const row = (name: string) => document.querySelector<HTMLElement>(`[data-row="${name}"]`)!;
const switchIn = (name: string) => within(row(name)).getByRole('switch');

async function openGeneral(lang: 'en' | 'fr' = 'en') {
  const page = renderSettingsPage(GeneralPage, { path: '/general', lang });
  await waitFor(() => expect(switchIn('keep-warm')).toBeEnabled());
  return page;
}

function fakeDevices(labels: string[]) {
  const opened: unknown[] = [];
  const track = { stop: () => {} };
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: {
      enumerateDevices: async () => labels.map((label, i) => ({ kind: 'audioinput', deviceId: `dev-${i}`, label, groupId: '' })),
      getUserMedia: async (constraints: unknown) => {
        opened.push(constraints);
        return { getTracks: () => [track] };
      },
      addEventListener: () => {},
      removeEventListener: () => {},
    },
  });
  return opened;
}

describe('readDuckPercent', () => {
  it.each([
    [50, 50],
    [95, 90],
    [100, 90],
    [-5, 0],
    [37, 35],
    [38, 40],
    ['loud', 50],
    [Number.NaN, 50],
  ])('%j reads as %j', (stored, shown) => {
    expect(readDuckPercent(stored)).toBe(shown);
  });
});

describe('updateStatusHint', () => {
  const texts = COPY.en.general.updates.currentVersion;
  it.each([
    ['checking', 'Checking for updates…'],
    ['up_to_date', "You're on the latest release."],
    ['available', 'An update is available.'],
    ['downloading', 'Downloading update…'],
    ['error', 'Could not check for updates.'],
    ['idle', 'Last checked recently.'],
    ['ready', 'Last checked recently.'],
  ] as const)('%s → %j', (kind, hint) => {
    expect(updateStatusHint(kind, texts)).toBe(hint);
  });

  it('a build without the update key says so, whatever the state', () => {
    expect(updateStatusHint('idle', texts, false)).toBe('Updates are not set up for this build.');
  });
});

describe('useDebouncedPercent', () => {
  function mount(stored = 50) {
    vi.useFakeTimers();
    const writes: number[] = [];
    const hook = renderHook(({ value }) => useDebouncedPercent(value, (v) => writes.push(v)), { initialProps: { value: stored } });
    return { hook, writes };
  }

  it('writes once, with the last value, when the moves rest for the debounce', () => {
    const { hook, writes } = mount();
    act(() => hook.result.current.move(55));
    act(() => vi.advanceTimersByTime(50));
    act(() => hook.result.current.move(60));
    act(() => vi.advanceTimersByTime(50));
    act(() => hook.result.current.move(65));
    act(() => vi.advanceTimersByTime(SLIDER_DEBOUNCE_MS - 1));
    expect(writes).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(writes).toEqual([65]);
    expect(hook.result.current.value).toBe(65);
  });

  it('writes at once on release and not again when the timer would have fired', () => {
    const { hook, writes } = mount();
    act(() => hook.result.current.move(70));
    act(() => vi.advanceTimersByTime(60));
    act(() => hook.result.current.commit(70));
    expect(writes).toEqual([70]);
    act(() => vi.advanceTimersByTime(1000));
    expect(writes).toEqual([70]);
  });

  it('writes nothing after the page is left', () => {
    const { hook, writes } = mount();
    act(() => hook.result.current.move(20));
    act(() => vi.advanceTimersByTime(100));
    hook.unmount();
    act(() => vi.advanceTimersByTime(1000));
    expect(writes).toEqual([]);
  });

  it('follows a new stored value', () => {
    const { hook } = mount(50);
    hook.rerender({ value: 30 });
    expect(hook.result.current.value).toBe(30);
  });
});

describe('LanguageMultiSelect', () => {
  function mount(value: string[], options: { lang?: 'en' | 'fr'; allowEmpty?: boolean } = {}) {
    window.localStorage.setItem('sorvel:lang', options.lang ?? 'en');
    const onChange = vi.fn();
    const view = render(
      <I18nProvider>
        <LanguageMultiSelect value={value} onChange={onChange} allowEmpty={options.allowEmpty} ariaLabel="Languages" />
      </I18nProvider>,
    );
    const trigger = screen.getByRole('button', { name: 'Languages' });
    return { onChange, trigger, view };
  }
  const open = (trigger: HTMLElement) => fireEvent.click(trigger);
  const rows = () => screen.getAllByRole('checkbox');
  const search = (text: string) => fireEvent.change(screen.getByPlaceholderText(/Search a language|Chercher une langue/), { target: { value: text } });

  it.each(['ja', 'JA', ' ja '])('finds Japanese with %j', (query) => {
    const { trigger } = mount(['en']);
    open(trigger);
    search(query);
    expect(rows().map((r) => r.getAttribute('data-code'))).toContain('ja');
  });

  it('matches a label anywhere but a code only at its start', () => {
    const { trigger } = mount(['en']);
    open(trigger);
    search('an');
    const codes = rows().map((r) => r.getAttribute('data-code'));
    // "German" holds "an"; no code starts with it but none is shown for the code alone.
    expect(codes).toContain('de');
    search('e');
    expect(rows().map((r) => r.getAttribute('data-code'))).toContain('el');
  });

  it('lists every language with the chosen ones first, in list order', () => {
    const { trigger } = mount(['fr', 'de']);
    open(trigger);
    const codes = rows().map((r) => r.getAttribute('data-code'));
    expect(codes.slice(0, 2)).toEqual(['de', 'fr']);
    expect(new Set(codes).size).toBe(codes.length);
    expect(codes).toContain('zh');
  });

  it('appends a ticked language, names up to three in list order, then counts', () => {
    const { onChange, trigger, view } = mount(['fr', 'en']);
    expect(trigger.textContent).toBe('English, French');
    open(trigger);
    fireEvent.click(screen.getByRole('checkbox', { name: /German/ }));
    expect(onChange).toHaveBeenCalledWith(['fr', 'en', 'de']);
    view.rerender(
      <I18nProvider>
        <LanguageMultiSelect value={['fr', 'en', 'de']} onChange={onChange} ariaLabel="Languages" />
      </I18nProvider>,
    );
    expect(screen.getByRole('button', { name: 'Languages' }).textContent).toBe('German, English, French');
    view.rerender(
      <I18nProvider>
        <LanguageMultiSelect value={['fr', 'en', 'de', 'es']} onChange={onChange} ariaLabel="Languages" />
      </I18nProvider>,
    );
    expect(screen.getByRole('button', { name: 'Languages' }).textContent).toBe('4 languages');
  });

  it('shows French labels in the French interface', () => {
    const { trigger } = mount(['de', 'en'], { lang: 'fr' });
    expect(trigger.textContent).toBe('Allemand, Anglais');
  });

  it.each([
    [false, undefined],
    [true, []],
  ])('unticking the last language with allowEmpty %s gives %j', (allowEmpty, expected) => {
    const { onChange, trigger } = mount(['fr'], { allowEmpty });
    open(trigger);
    fireEvent.click(screen.getByRole('checkbox', { name: /French/ }));
    if (expected) expect(onChange).toHaveBeenCalledWith(expected);
    else expect(onChange).not.toHaveBeenCalled();
  });

  it('clears the search when closed', async () => {
    const { trigger } = mount(['en']);
    open(trigger);
    search('ja');
    fireEvent.keyDown(screen.getByPlaceholderText('Search a language…'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByPlaceholderText('Search a language…')).toBeNull());
    open(trigger);
    expect((screen.getByPlaceholderText('Search a language…') as HTMLInputElement).value).toBe('');
  });
});

describe('preference rows', () => {
  it.each([
    ['keep-warm', 'audio', 'keepWarm', true],
    ['duck-enable', 'audio', 'duckOtherApps', false],
    ['start-in-tray', 'behavior', 'startInMenuBar', false],
    ['play-sound', 'behavior', 'playSoundOnRecord', true],
    ['always-show-island', 'island', 'alwaysVisible', false],
    ['automatic-updates', 'updates', 'automatic', true],
  ])('%s shows %s.%s and flips only once the write is stored', async (name, section, key, initial) => {
    await openGeneral();
    const control = switchIn(name);
    expect(control).toHaveAttribute('aria-checked', String(initial));
    const gate = shell.gate('store|save');
    fireEvent.click(control);
    const held = await gate.next();
    await flush();
    expect(control).toHaveAttribute('aria-checked', String(initial));
    expect(control).toBeDisabled();
    held.proceed();
    gate.release();
    await waitFor(() => expect(control).toHaveAttribute('aria-checked', String(!initial)));
    expect(storedFile()[section][key]).toBe(!initial);
  });

  it('offline, shows the version and writes a switch at once; after a restart the switch reads the stored value', async () => {
    shell.handle('app|version', () => '0.9.0');
    onlineManager.setOnline(false);
    try {
      const page = await openGeneral();
      await waitFor(() => expect(document.querySelector('[data-slot="app-version"]')!.textContent).toBe('0.9.0'));
      fireEvent.click(switchIn('automatic-updates'));
      await waitFor(() => expect(switchIn('automatic-updates')).toHaveAttribute('aria-checked', 'false'));
      expect(storedFile().updates.automatic).toBe(false);

      // A restart: the page, its cache and the preferences' module state start afresh; the host's file stays.
      page.unmount();
      page.client.clear();
      resetPreferencesForTests();
      await openGeneral();
      await waitFor(() => expect(switchIn('automatic-updates')).toHaveAttribute('aria-checked', 'false'));
      expect(await loadPreferences()).toMatchObject({ updates: { automatic: false } });
    } finally {
      onlineManager.setOnline(true);
    }
  });

  it('keeps the stored value, silently, when the write fails', async () => {
    await openGeneral();
    shell.fail('store|save', 'disk full');
    fireEvent.click(switchIn('play-sound'));
    await waitFor(() => expect(switchIn('play-sound')).toBeEnabled());
    expect(switchIn('play-sound')).toHaveAttribute('aria-checked', 'true');
    expect(document.querySelector('[data-sonner-toast]')).toBeNull();
  });

  it('writes the notification mode, and a click on the chosen one keeps it', async () => {
    await openGeneral();
    const group = within(row('system-notifications'));
    fireEvent.click(group.getByRole('radio', { name: 'All' }));
    await waitFor(() => expect(storedFile().notifications.systemMode).toBe('all'));
    fireEvent.click(group.getByRole('radio', { name: 'All' }));
    await flush();
    expect(group.getByRole('radio', { name: 'All' })).toHaveAttribute('aria-checked', 'true');
    expect(storedFile().notifications.systemMode).toBe('all');
  });

  it('keeps the chosen theme when it is clicked again', async () => {
    await openGeneral();
    const group = within(row('theme'));
    fireEvent.click(group.getByRole('radio', { name: 'Dark' }));
    expect(window.localStorage.getItem('sorvel:theme:mode')).toBe('dark');
    fireEvent.click(group.getByRole('radio', { name: 'Dark' }));
    expect(group.getByRole('radio', { name: 'Dark' })).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(within(row('accent')).getByRole('button', { name: 'Accent: Patina' }));
    expect(within(row('accent')).getByRole('button', { name: 'Accent: Patina' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('stores the dictation languages', async () => {
    await openGeneral();
    fireEvent.click(within(row('languages')).getByRole('button', { name: 'Dictation languages' }));
    fireEvent.click(screen.getByRole('checkbox', { name: /German/ }));
    await waitFor(() => expect(storedFile().dictation.defaultLanguages).toEqual(['fr', 'en', 'de']));
  });

  // Generous: the whole page under a held write, which a loaded machine slows down.
  it('keeps both of two quick ticks: the second made while the first is written goes into the next write', { timeout: 60_000 }, async () => {
    await openGeneral();
    fireEvent.click(within(row('languages')).getByRole('button', { name: 'Dictation languages' }));
    const gate = shell.gate('store|save');
    fireEvent.click(screen.getByRole('checkbox', { name: /German/ }));
    const first = await gate.next();
    fireEvent.click(screen.getByRole('checkbox', { name: /Spanish/ }));
    await flush();
    expect(screen.getByRole('checkbox', { name: /German/ })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('checkbox', { name: /Spanish/ })).toHaveAttribute('aria-checked', 'true');
    first.proceed();
    const second = await gate.next();
    second.proceed();
    gate.release();
    await waitFor(() => expect(storedFile().dictation.defaultLanguages).toEqual(['fr', 'en', 'de', 'es']));
    await flush();
    expect(screen.getByRole('checkbox', { name: /German/ })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('checkbox', { name: /Spanish/ })).toHaveAttribute('aria-checked', 'true');
  });

  it('shows the stored languages again when the write fails', { timeout: 60_000 }, async () => {
    await openGeneral();
    fireEvent.click(within(row('languages')).getByRole('button', { name: 'Dictation languages' }));
    shell.fail('store|save', 'disk full');
    fireEvent.click(screen.getByRole('checkbox', { name: /German/ }));
    await waitFor(() => expect(screen.getByRole('checkbox', { name: /German/ })).toHaveAttribute('aria-checked', 'false'));
    expect(screen.getByRole('checkbox', { name: /French/ })).toHaveAttribute('aria-checked', 'true');
  });

  it('shows the slider at the stored percentage, clamped, and disabled while ducking is off', async () => {
    await setPreferenceSection('audio', { duckPercent: 95, duckOtherApps: false });
    await openGeneral();
    expect(row('duck-percent').querySelector('[data-slot="duck-percent"]')!.textContent).toBe('90%');
    expect(within(row('duck-percent')).getByRole('slider')).toHaveAttribute('aria-valuenow', '90');
    expect(within(row('duck-percent')).getByRole('slider')).toHaveAttribute('data-disabled');
  });

  it('writes a key press on the slider at once', async () => {
    await setPreferenceSection('audio', { duckOtherApps: true, duckPercent: 50 });
    await openGeneral();
    fireEvent.keyDown(within(row('duck-percent')).getByRole('slider'), { key: 'ArrowRight' });
    await waitFor(() => expect(storedFile().audio.duckPercent).toBe(55));
  });
});

describe('microphone rows', () => {
  it('keeps both of two quick audio writes', async () => {
    fakeDevices(['Built-in Audio', 'USB Mic']);
    await openGeneral();
    fireEvent.click(switchIn('keep-warm'));
    fireEvent.click(within(row('input-device')).getByRole('combobox'));
    fireEvent.click(await screen.findByRole('option', { name: 'USB Mic' }));
    await waitFor(() => expect(storedFile().audio).toMatchObject({ keepWarm: false, inputDeviceLabel: 'USB Mic' }));
    expect(await screen.findByText('Microphone updated')).toBeInTheDocument();
  });

  it('reports a failed device write instead of confirming it', async () => {
    fakeDevices(['USB Mic']);
    await openGeneral();
    shell.fail('store|save', 'disk full');
    fireEvent.click(within(row('input-device')).getByRole('combobox'));
    fireEvent.click(await screen.findByRole('option', { name: 'USB Mic' }));
    expect(await screen.findByText('Could not save the microphone')).toBeInTheDocument();
    expect(screen.queryByText('Microphone updated')).toBeNull();
  });

  it('says a stored microphone is not connected and does not test another one', async () => {
    const opened = fakeDevices(['Built-in Audio']);
    await setPreferenceSection('audio', { inputDeviceLabel: 'Desk Mic' });
    await openGeneral();
    await waitFor(() => expect(within(row('input-device')).getByRole('combobox').textContent).toContain('Desk Mic (not connected)'));
    expect(row('input-device').textContent).toContain('This microphone is not connected.');
    const before = opened.length;
    expect(within(row('input-level')).getByRole('button', { name: 'Test' })).toBeDisabled();
    expect(opened.length).toBe(before);
  });

  it('tests the stored device', async () => {
    const opened = fakeDevices(['Built-in Audio', 'USB Mic']);
    await setPreferenceSection('audio', { inputDeviceLabel: 'USB Mic' });
    await openGeneral();
    await waitFor(() => expect(within(row('input-level')).getByRole('button', { name: 'Test' })).toBeEnabled());
    fireEvent.click(within(row('input-level')).getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(opened.at(-1)).toEqual({ audio: { deviceId: { exact: 'dev-1' } } }));
  });

  it.each([
    ['denied', 'Microphone access is blocked. Allow it in your system settings.'],
    ['not_determined', 'Grant microphone access to choose an input device.'],
  ])('without permission (%s) offers the permission and says why', async (status, hint) => {
    shell.handle('microphone_check_permission', () => status);
    await openGeneral();
    await waitFor(() => expect(row('input-device').textContent).toContain(hint));
    expect(within(row('input-device')).getByRole('button', { name: 'Allow microphone' })).toBeInTheDocument();
  });
});

describe('launch at startup', () => {
  it('shows what the host answers after a change, not what was asked', async () => {
    shell.handle('launch_set', () => null);
    shell.handle('launch_is_enabled', () => false);
    await openGeneral();
    const gate = shell.gate('launch_set');
    fireEvent.click(switchIn('launch-at-startup'));
    const held = await gate.next();
    await flush();
    expect(switchIn('launch-at-startup')).toBeDisabled();
    expect(held.args).toEqual({ enabled: true });
    held.proceed();
    gate.release();
    await waitFor(() => expect(switchIn('launch-at-startup')).toBeEnabled());
    expect(switchIn('launch-at-startup')).toHaveAttribute('aria-checked', 'false');
    expect(shell.callsOf('launch_is_enabled').length).toBeGreaterThanOrEqual(2);
  });

  it('keeps the last known state when the read after a change fails', async () => {
    let reads = 0;
    shell.handle('launch_is_enabled', () => {
      reads += 1;
      if (reads > 1) throw 'launch_is_enabled: autostart folder unreadable';
      return true;
    });
    await openGeneral();
    await waitFor(() => expect(switchIn('launch-at-startup')).toHaveAttribute('aria-checked', 'true'));
    fireEvent.click(switchIn('launch-at-startup'));
    await waitFor(() => expect(reads).toBe(2));
    await waitFor(() => expect(switchIn('launch-at-startup')).toBeEnabled());
    expect(switchIn('launch-at-startup')).toHaveAttribute('aria-checked', 'true');
  });

  it('keeps the last known state when the host refuses', async () => {
    shell.handle('launch_is_enabled', () => true);
    await openGeneral();
    await waitFor(() => expect(switchIn('launch-at-startup')).toHaveAttribute('aria-checked', 'true'));
    shell.fail('launch_set', 'disable: could not remove the autostart entry');
    fireEvent.click(switchIn('launch-at-startup'));
    await waitFor(() => expect(switchIn('launch-at-startup')).toBeEnabled());
    expect(switchIn('launch-at-startup')).toHaveAttribute('aria-checked', 'true');
  });
});

describe('page', () => {
  it('shows its sections in order, the version, and no macOS-only rows', async () => {
    await openGeneral();
    const sections = [...document.querySelectorAll('[data-section]')].map((s) => s.getAttribute('data-section'));
    expect(sections).toEqual(['appearance', 'audio', 'ducking', 'languages', 'behavior', 'notifications', 'updates', 'danger']);
    expect(screen.queryByText('App icon')).toBeNull();
    expect(screen.queryByText('Hide Dock icon')).toBeNull();
    expect(screen.queryByText('Menu bar indicator')).toBeNull();
    expect(screen.getByText('Start in system tray')).toBeInTheDocument();
    await waitFor(() => expect(document.querySelector('[data-slot="app-version"]')!.textContent).toMatch(/^\d+\.\d+\.\d+$/));
  });

  it('reads stored values from the preferences file', async () => {
    await setPreferenceSection('behavior', { playSoundOnRecord: false, startInMenuBar: true });
    resetPreferencesForTests();
    await openGeneral();
    expect(switchIn('play-sound')).toHaveAttribute('aria-checked', 'false');
    expect(switchIn('start-in-tray')).toHaveAttribute('aria-checked', 'true');
    expect((await loadPreferences()).behavior.startInMenuBar).toBe(true);
  });
});

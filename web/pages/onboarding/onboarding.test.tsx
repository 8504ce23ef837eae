import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider, type AnyRouter } from '@tanstack/react-router';
import { useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryCache } from '@/app/backend/query-cache';
import { initializePlatform, resetPlatformForTests } from '@/app/desktop-platform';
import { resetPreferencesForTests, setPreferenceSection } from '@/app/preferences-store';
import { INITIAL_DICTATION_SNAPSHOT, type CompletionSnapshot, type DictationSnapshot } from '@/dictation/ports';
import { provideDictationSource } from '@/dictation/use-dictation';
import { bindDictationShortcuts, resetDictationShortcutsForTests } from '@/dictation/dictation-shortcuts';
import { I18nProvider } from '@/i18n';
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
// Also gives jsdom what the kit's select measures and scrolls with.
import '@/pages/testing/settings-page';

const fakes = vi.hoisted(() => ({
  onboarding: {
    status: undefined as { completed: boolean; step?: string | null } | undefined,
    isLoading: false,
    advance: null as unknown as (step: string) => Promise<void>,
    isAdvancing: false,
  },
  onPeak: null as ((level: number) => void) | null,
  shortcuts: {
    shortcuts: [{ action: 'dictation', currentCombo: 'Ctrl+Shift+K', defaultCombo: 'Alt+D', source: 'user', storedCombo: 'Ctrl+Shift+K' }],
    update: null as unknown as (change: unknown) => Promise<unknown>,
    isUpdating: false,
  },
}));

vi.mock('./use-onboarding', () => ({ useOnboarding: () => fakes.onboarding }));
vi.mock('@/audio/waveform', () => ({
  Waveform: ({ onPeak }: { onPeak?: (level: number) => void }) => {
    fakes.onPeak = onPeak ?? null;
    return <div data-testid="waveform" />;
  },
}));
vi.mock('../shortcut-kit/use-shortcuts', () => ({ useShortcuts: () => fakes.shortcuts }));
vi.mock('@/pages/keys/use-api-keys', () => ({
  useApiKeys: () => ({
    soniox: {
      provider: 'soniox', status: 'absent', validatedAt: null, masked: null, busy: false, loading: false, unreadable: null, mark: null,
      save: async () => false, test: async () => false, remove: async () => false, clearMark: () => {}, reload: async () => {},
    },
  }),
}));

import { HotkeyStep } from './hotkey-step';
import { MicrophoneStep } from './microphone-step';
import { NotificationsStep } from './notifications-step';
import { OnboardingLayout } from './onboarding-layout';
import { SonioxKeyStep } from './soniox-key-step';
import { SuccessStep } from './success-step';
import { usePermissionWatcher } from './use-permission-watcher';
import { WelcomeStep } from './welcome-step';

let shell: FakeShell;
let advance: ReturnType<typeof vi.fn<(step: string) => Promise<void>>>;

// ---- a scripted dictation view
let snapshot: DictationSnapshot = INITIAL_DICTATION_SNAPSHOT;
const listeners = new Set<() => void>();
function publish(patch: Partial<DictationSnapshot>) {
  snapshot = Object.freeze({ ...snapshot, ...patch });
  for (const l of [...listeners]) l();
}
function completion(sessionId: string, finalText: string): CompletionSnapshot {
  return { sessionId, finalText, rawTranscript: finalText, cleanupApplied: false, insertMethod: 'keyboard', completedAt: new Date() };
}

beforeEach(() => {
  localStorage.setItem('sorvel:lang', 'en');
  resetPreferencesForTests();
  shell = installFakeShell();
  initializePlatform();
  advance = vi.fn(async (_step: string) => {});
  fakes.onboarding.advance = advance;
  fakes.onboarding.status = { completed: false, step: 'microphone' };
  fakes.onboarding.isLoading = false;
  fakes.onPeak = null;
  fakes.shortcuts.update = vi.fn(async () => ({}));
  snapshot = INITIAL_DICTATION_SNAPSHOT;
  listeners.clear();
  provideDictationSource({
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getSnapshot: () => snapshot,
  });
});

afterEach(() => {
  vi.useRealTimers();
  provideDictationSource(null);
  uninstallFakeShell();
  resetPlatformForTests();
  localStorage.clear();
  vi.restoreAllMocks();
});

function onboardingRouter(path: string): AnyRouter {
  const root = createRootRoute({ component: Outlet });
  const layout = createRoute({ getParentRoute: () => root, path: '/onboarding', component: OnboardingLayout });
  const steps = {
    welcome: WelcomeStep,
    microphone: MicrophoneStep,
    hotkey: HotkeyStep,
    notifications: NotificationsStep,
    'soniox-key': SonioxKeyStep,
    success: SuccessStep,
  };
  const children = Object.entries(steps).map(([p, component]) => createRoute({ getParentRoute: () => layout, path: p, component }));
  const history = createRoute({ getParentRoute: () => root, path: '/history', component: () => <p>history page</p> });
  return createRouter({ routeTree: root.addChildren([layout.addChildren(children), history]), history: createMemoryHistory({ initialEntries: [path] }) });
}

/** Lets promises, effects and due timers run (fake timers or real). */
async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
      else await new Promise((r) => setTimeout(r, 0));
    });
  }
}

function app(router: AnyRouter, client: QueryClient) {
  return (
    <QueryClientProvider client={client}>
      <I18nProvider>
        <RouterProvider router={router} />
      </I18nProvider>
    </QueryClientProvider>
  );
}

async function mount(path: string) {
  const router = onboardingRouter(path);
  const client = createQueryCache();
  const view = render(app(router, client));
  await settle();
  return { router, view, rerender: () => view.rerender(app(router, client)) };
}

const pips = () => [...document.querySelectorAll('[data-pip]')].map((p) => p.getAttribute('data-pip'));
const path = (router: AnyRouter) => router.state.location.pathname;
const skipLink = () => screen.queryByRole('button', { name: 'Skip setup →' });

describe('welcome', () => {
  it.each<[string | null, boolean, string, (string | null)[]]>([
    ['microphone', false, '/onboarding/microphone', ['active', 'todo', 'todo', 'todo']],
    ['screen_recording', false, '/onboarding/hotkey', ['done', 'active', 'todo', 'todo']],
    ['accessibility', false, '/onboarding/hotkey', ['done', 'active', 'todo', 'todo']],
    ['hotkey', false, '/onboarding/hotkey', ['done', 'active', 'todo', 'todo']],
    ['notifications', false, '/onboarding/notifications', ['done', 'done', 'active', 'todo']],
    ['soniox_key', false, '/onboarding/soniox-key', ['done', 'done', 'done', 'active']],
    ['completed', true, '/history', []],
    [null, false, '/onboarding/microphone', ['active', 'todo', 'todo', 'todo']],
    ['from_a_newer_build', false, '/onboarding/microphone', ['active', 'todo', 'todo', 'todo']],
  ])('stored step %s: "Get started" opens its route', async (step, completed, destination, arrival) => {
    fakes.onboarding.status = { completed, step };
    const { router } = await mount('/onboarding/welcome');
    expect(pips()).toEqual(['todo', 'todo', 'todo', 'todo']);
    expect(skipLink()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Get started/ }));
    await settle();
    expect(path(router)).toBe(destination);
    expect(pips()).toEqual(arrival);
    expect(advance).not.toHaveBeenCalled();
  });

  it('"Get started" rests while the status loads', async () => {
    fakes.onboarding.status = undefined;
    fakes.onboarding.isLoading = true;
    await mount('/onboarding/welcome');
    expect(screen.getByRole('button', { name: /Get started/ })).toBeDisabled();
  });

  it('shows this build\'s step labels', async () => {
    await mount('/onboarding/welcome');
    expect(document.querySelector('[data-slot="welcome-meta"]')!.textContent).toBe('① Microphone·② Hotkey test·③ Notifications');
    expect(screen.getByText(/anywhere on your PC/)).toBeInTheDocument();
  });
});

describe('skip', () => {
  it.each(['/onboarding/microphone', '/onboarding/hotkey', '/onboarding/notifications', '/onboarding/soniox-key'])(
    'from %s: completed, then the history',
    async (from) => {
      shell.handle('microphone_check_permission', () => 'granted');
      const { router } = await mount(from);
      fireEvent.click(skipLink()!);
      fireEvent.click(skipLink()!);
      await settle();
      expect(advance.mock.calls).toEqual([['completed']]);
      expect(path(router)).toBe('/history');
    },
  );

  it('a failed store leaves the user on the step with the link usable', async () => {
    advance.mockRejectedValueOnce(new Error('backend down'));
    const { router } = await mount('/onboarding/notifications');
    fireEvent.click(skipLink()!);
    await settle();
    expect(path(router)).toBe('/onboarding/notifications');
    fireEvent.click(skipLink()!);
    await settle();
    expect(path(router)).toBe('/history');
  });

  it('is not offered on the success step, where no pip is active', async () => {
    await mount('/onboarding/success');
    expect(skipLink()).toBeNull();
    expect(pips()).toEqual(['todo', 'todo', 'todo', 'todo']);
  });
});

describe('microphone', () => {
  function fakeStream(label: string) {
    const track = { label, stop: vi.fn(), kind: 'audio' };
    const stream = { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream;
    return { stream, track };
  }

  function withMedia(stream: MediaStream) {
    const getUserMedia = vi.fn(async () => stream);
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: { getUserMedia, enumerateDevices: async () => [], addEventListener: () => {}, removeEventListener: () => {} },
    });
    return getUserMedia;
  }

  /** Inputs "dev-<i>" named by `labels`; each opening is kept with its track. */
  function withDevices(labels: string[]) {
    const opened: { audio: unknown; track: { stop: ReturnType<typeof vi.fn> } }[] = [];
    const getUserMedia = async ({ audio }: { audio: true | { deviceId: { exact: string } } }) => {
      const id = audio === true ? 'dev-0' : audio.deviceId.exact;
      const { stream, track } = fakeStream(labels[Number(id.slice(4))]);
      opened.push({ audio, track });
      return stream;
    };
    const enumerateDevices = async () => labels.map((label, i) => ({ kind: 'audioinput', deviceId: `dev-${i}`, label, groupId: '' }));
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: { getUserMedia, enumerateDevices, addEventListener: () => {}, removeEventListener: () => {} },
    });
    return opened;
  }

  const storedDevice = () => JSON.parse(shell.files.get('preferences.json') ?? '{}').audio?.inputDeviceLabel;
  const devicePicker = () => within(document.querySelector<HTMLElement>('[data-slot="microphone-device"]')!).getByRole('combobox');
  async function pick(label: string) {
    fireEvent.click(devicePicker());
    fireEvent.click(await screen.findByRole('option', { name: label }));
  }

  const button = () => document.querySelector<HTMLButtonElement>('[data-slot="onboarding-step"] button[data-variant]')!;

  it('Continue enables only above the threshold and stays enabled; one store, then the hotkey step; the stream is closed', async () => {
    shell.handle('microphone_check_permission', () => 'granted');
    const { stream, track } = fakeStream('Virtual mic');
    const getUserMedia = withMedia(stream);
    const { router } = await mount('/onboarding/microphone');
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(screen.getByText('🎙 Virtual mic')).toBeInTheDocument();
    const seen: [number, boolean][] = [];
    for (const level of [0, 0.05, 0.08, 0.081, 0]) {
      act(() => fakes.onPeak!(level));
      seen.push([level, !button().disabled]);
    }
    expect(seen).toEqual([[0, false], [0.05, false], [0.08, false], [0.081, true], [0, true]]);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Looking good. We hear you.');
    fireEvent.click(button());
    fireEvent.click(button());
    await settle();
    expect(advance.mock.calls).toEqual([['hotkey']]);
    expect(path(router)).toBe('/onboarding/hotkey');
    expect(track.stop).toHaveBeenCalled();
  });

  it('a failing store leaves the user on the step with Continue usable', async () => {
    shell.handle('microphone_check_permission', () => 'granted');
    withMedia(fakeStream('').stream);
    advance.mockRejectedValueOnce(new Error('backend down'));
    const { router } = await mount('/onboarding/microphone');
    expect(screen.getByText('🎙 Default microphone')).toBeInTheDocument();
    act(() => fakes.onPeak!(0.5));
    fireEvent.click(button());
    await settle();
    expect(path(router)).toBe('/onboarding/microphone');
    expect(button()).not.toBeDisabled();
    expect(button().textContent).toBe('Continue');
  });

  it('leaving the step stops the test stream', async () => {
    shell.handle('microphone_check_permission', () => 'granted');
    const { stream, track } = fakeStream('Virtual mic');
    withMedia(stream);
    const { router } = await mount('/onboarding/microphone');
    await act(() => router.navigate({ to: '/onboarding/welcome' }));
    await settle();
    expect(track.stop).toHaveBeenCalled();
  });

  it('opens the stored device; a chosen one is stored and the level restarts on it', async () => {
    shell.handle('microphone_check_permission', () => 'granted');
    const opened = withDevices(['Built-in Audio', 'USB Mic']);
    await setPreferenceSection('audio', { inputDeviceLabel: 'USB Mic' });
    await mount('/onboarding/microphone');
    await waitFor(() => expect(screen.getByText('🎙 USB Mic')).toBeInTheDocument());
    // Never the default input first, then the stored one.
    expect(opened.map((o) => o.audio)).toEqual([{ deviceId: { exact: 'dev-1' } }]);
    expect(devicePicker().textContent).toBe('USB Mic');

    await pick('Built-in Audio');
    await waitFor(() => expect(screen.getByText('🎙 Built-in Audio')).toBeInTheDocument());
    expect(storedDevice()).toBe('Built-in Audio');
    expect(opened.map((o) => o.audio)).toEqual([{ deviceId: { exact: 'dev-1' } }, { deviceId: { exact: 'dev-0' } }]);
    expect(opened[0].track.stop).toHaveBeenCalled();
    expect(opened[1].track.stop).not.toHaveBeenCalled();
  });

  it('with no microphone at all, the step says so once the list is read', async () => {
    shell.handle('microphone_check_permission', () => 'granted');
    let answer: () => void = () => {};
    const listed = new Promise<void>((resolve) => (answer = resolve));
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: {
        getUserMedia: async () => Promise.reject(new DOMException('Requested device not found', 'NotFoundError')),
        enumerateDevices: async () => {
          await listed;
          return [];
        },
        addEventListener: () => {},
        removeEventListener: () => {},
      },
    });
    await mount('/onboarding/microphone');
    const step = document.querySelector('[data-slot="onboarding-step"]')!;
    // Not read yet: nothing claims there is no microphone.
    expect(step.textContent).not.toContain('No input device detected.');
    await act(async () => answer());
    await waitFor(() => expect(step.textContent).toContain('No input device detected.'));
    expect(button()).toBeDisabled();
  });

  it('a stored device that is unplugged is said so and not stood in for, until another is chosen', async () => {
    shell.handle('microphone_check_permission', () => 'granted');
    const opened = withDevices(['Built-in Audio']);
    await setPreferenceSection('audio', { inputDeviceLabel: 'Desk Mic' });
    await mount('/onboarding/microphone');
    await waitFor(() => expect(devicePicker().textContent).toBe('Desk Mic (not connected)'));
    const step = document.querySelector('[data-slot="onboarding-step"]')!;
    expect(step.textContent).toContain('This microphone is not connected.');
    expect(opened).toEqual([]);
    expect(screen.queryByTestId('waveform')).toBeNull();
    expect(button()).toBeDisabled();

    await pick('Built-in Audio');
    await waitFor(() => expect(screen.getByText('🎙 Built-in Audio')).toBeInTheDocument());
    expect(storedDevice()).toBe('Built-in Audio');
    expect(opened.map((o) => o.audio)).toEqual([{ deviceId: { exact: 'dev-0' } }]);
    expect(step.textContent).not.toContain('not connected');
  });

  it.each<[string, string, string, boolean]>([
    ['denied', 'Microphone access is off.', 'Open system settings', false],
    ['not_determined', "Let's hear your voice.", 'Allow microphone', false],
  ])('permission %s: "%s" and %s', async (answer, title, label, disabled) => {
    shell.handle('microphone_check_permission', () => answer);
    await mount('/onboarding/microphone');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
    expect(button().textContent).toBe(label);
    expect(button().disabled).toBe(disabled);
  });

  it('a failing check stays at "Checking…"', async () => {
    shell.fail('microphone_check_permission');
    await mount('/onboarding/microphone');
    expect(button().textContent).toBe('Checking…');
    expect(button()).toBeDisabled();
  });
});

describe('hotkey', () => {
  const title = () => screen.getByRole('heading', { level: 1 }).textContent;
  const ticked = () => [...document.querySelectorAll('[data-slot="hotkey-checklist"] li')].map((li) => li.hasAttribute('data-done'));

  it.each([
    ['the saved one is taken', ['CmdOrCtrl+Shift+K'], 'saved-taken', 'Your saved shortcut Ctrl+Shift+K is used by another app, so this one works in its place.'],
    [
      'nothing could be bound',
      ['CmdOrCtrl+Shift+K', 'Alt+D'],
      'shortcut-unbound',
      'Could not register the dictation shortcut (Ctrl+Shift+K, Alt+D). Another application may be using it. Choose another combination in Shortcuts.',
    ],
  ])('says so when %s', async (_case, refused, slot, text) => {
    for (const combo of refused) shell.refuseShortcut(combo);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await bindDictationShortcuts({ onPress: () => {}, onRelease: () => {} }, {
      loadBindings: async () => [{ action: 'dictation', currentCombo: 'CmdOrCtrl+Shift+K' }],
      onUnavailable: () => {},
    }).catch(() => {});
    try {
      await mount('/onboarding/hotkey');
      expect(document.querySelector(`[data-slot="${slot}"]`)?.textContent).toBe(text);
    } finally {
      await act(() => resetDictationShortcutsForTests());
    }
  });

  it('hold, speak, release: one store, the next step 800 ms later, never again', async () => {
    vi.useFakeTimers();
    const { router } = await mount('/onboarding/hotkey');
    expect(screen.getByRole('img', { name: 'Ctrl + Shift + K' })).toBeInTheDocument();
    expect(title()).toBe('Try your hotkey.');
    act(() => publish({ state: 'recording', sessionId: 's1' }));
    expect(title()).toBe('Listening… say something.');
    act(() => publish({ transcript: 'hi' }));
    expect(title()).toBe('Got it. Now release.');
    act(() => publish({ state: 'completed', transcript: '', history: [completion('s1', 'hi')] }));
    await settle();
    expect(title()).toBe('Nailed it.');
    expect(ticked()).toEqual([true, true, true]);
    expect(advance.mock.calls).toEqual([['notifications']]);
    await act(() => vi.advanceTimersByTimeAsync(790));
    expect(path(router)).toBe('/onboarding/hotkey');
    act(() => publish({ state: 'completed' }));
    await act(() => vi.advanceTimersByTimeAsync(20));
    await settle();
    expect(path(router)).toBe('/onboarding/notifications');
    expect(advance).toHaveBeenCalledTimes(1);
  });

  it('with an earlier dictation in the history it waits for a new one, and never while the key is held', async () => {
    vi.useFakeTimers();
    snapshot = Object.freeze({ ...INITIAL_DICTATION_SNAPSHOT, state: 'completed', history: [completion('s0', 'earlier')] });
    const { router } = await mount('/onboarding/hotkey');
    expect(ticked()).toEqual([false, false, false]);
    act(() => publish({ state: 'recording', sessionId: 's1', transcript: '' }));
    act(() => publish({ transcript: 'hello' }));
    // A finished entry showing up while the key is still down does not count.
    act(() => publish({ history: [completion('sX', 'other'), ...snapshot.history] }));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(ticked()).toEqual([true, true, false]);
    expect(advance).not.toHaveBeenCalled();
    expect(path(router)).toBe('/onboarding/hotkey');
    act(() => publish({ state: 'completed', transcript: '', history: [completion('s1', 'hello'), ...snapshot.history] }));
    await settle();
    expect(advance.mock.calls).toEqual([['notifications']]);
    await act(() => vi.advanceTimersByTimeAsync(800));
    await settle();
    expect(path(router)).toBe('/onboarding/notifications');
  });

  it('leaving before the delay is over cancels the navigation', async () => {
    vi.useFakeTimers();
    const { router } = await mount('/onboarding/hotkey');
    act(() => publish({ state: 'recording', sessionId: 's1', transcript: 'hi' }));
    act(() => publish({ state: 'completed', transcript: '', history: [completion('s1', 'hi')] }));
    await settle();
    fireEvent.click(skipLink()!);
    await settle();
    expect(path(router)).toBe('/history');
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(path(router)).toBe('/history');
  });

  it('a failed automatic store offers a retry', async () => {
    vi.useFakeTimers();
    advance.mockRejectedValueOnce(new Error('backend down'));
    const { router } = await mount('/onboarding/hotkey');
    act(() => publish({ state: 'recording', sessionId: 's1', transcript: 'hi' }));
    act(() => publish({ state: 'completed', transcript: '', history: [completion('s1', 'hi')] }));
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(path(router)).toBe('/onboarding/hotkey');
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await settle();
    expect(advance.mock.calls).toEqual([['notifications'], ['notifications']]);
    await act(() => vi.advanceTimersByTimeAsync(800));
    await settle();
    expect(path(router)).toBe('/onboarding/notifications');
  });

  it('focus rests on a read-only target, also while dictating', async () => {
    await mount('/onboarding/hotkey');
    const target = document.querySelector<HTMLTextAreaElement>('[data-slot="hotkey-try-target"]')!;
    expect(target.readOnly).toBe(true);
    expect(document.activeElement).toBe(target);
    screen.getByRole('button', { name: 'Choose another shortcut' }).focus();
    act(() => publish({ state: 'recording', sessionId: 's1' }));
    expect(document.activeElement).toBe(target);
  });

  it('after the shortcut dialog closes the focus goes back to the read-only target, not the button', async () => {
    await mount('/onboarding/hotkey');
    // A real click focuses the button first; the dialog gives the focus back there when it closes.
    const change = screen.getByRole('button', { name: 'Choose another shortcut' });
    change.focus();
    fireEvent.click(change);
    await settle();
    const dialog = screen.getByRole('dialog');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await settle(10);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(document.querySelector('[data-slot="hotkey-try-target"]'));
  });

  it('without a stored entry it shows Alt+D and the change button rests', async () => {
    const saved = fakes.shortcuts.shortcuts;
    fakes.shortcuts.shortcuts = [];
    try {
      await mount('/onboarding/hotkey');
      expect(screen.getByRole('img', { name: 'Alt + D' })).toBeInTheDocument();
      expect(screen.getByRole('button', { name: 'Choose another shortcut' })).toBeDisabled();
    } finally {
      fakes.shortcuts.shortcuts = saved;
    }
  });
});

describe('notifications and speech key', () => {
  it('not granted: Allow asks and checks again; Skip stores "soniox_key" and moves on', async () => {
    let granted = false;
    shell.handle('notification|is_permission_granted', () => granted);
    shell.handle('notification|request_permission', () => {
      granted = true;
      return 'granted';
    });
    const { router } = await mount('/onboarding/notifications');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Stay in the loop.');
    fireEvent.click(screen.getByRole('button', { name: 'Allow notifications' }));
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Notifications on.');
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await settle();
    expect(advance.mock.calls).toEqual([['soniox_key']]);
    expect(path(router)).toBe('/onboarding/soniox-key');
  });

  it.each([
    ['linux', 'It stays in your system keyring.'],
    ['macos', 'It stays in your system keychain.'],
  ])('on %s the speech key step names the store the key goes to', async (platform, words) => {
    uninstallFakeShell();
    shell = installFakeShell({ platform });
    resetPlatformForTests();
    initializePlatform();
    await mount('/onboarding/soniox-key');
    expect(screen.getByText(words, { exact: false })).toBeInTheDocument();
  });

  it('"Later" without a key completes the onboarding', async () => {
    const { router } = await mount('/onboarding/soniox-key');
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    await settle();
    // The success step then stores it once more.
    expect(advance.mock.calls[0]).toEqual(['completed']);
    expect(path(router)).toBe('/onboarding/success');
  });
});

describe('success', () => {
  // As in use: the speech key step opens it.
  async function arrive() {
    const mounted = await mount('/onboarding/soniox-key');
    await act(() => mounted.router.navigate({ to: '/onboarding/success' }));
    return mounted;
  }

  const countdown = () => document.querySelector('[data-slot="success-countdown"]')?.textContent;

  it('stores "completed" once, counts 2, 1, 0 and opens the history once', async () => {
    vi.useFakeTimers();
    const navigated: string[] = [];
    const { router } = await arrive();
    router.subscribe('onResolved', (e) => navigated.push(e.toLocation.pathname));
    expect(countdown()).toBe('Opening Sorvel in 2…');
    await act(() => vi.advanceTimersByTimeAsync(900));
    expect(countdown()).toBe('Opening Sorvel in 1…');
    await act(() => vi.advanceTimersByTimeAsync(899));
    expect(path(router)).toBe('/onboarding/success');
    await act(() => vi.advanceTimersByTimeAsync(1));
    await settle();
    expect(path(router)).toBe('/history');
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(navigated).toEqual(['/history']);
    expect(advance.mock.calls).toEqual([['completed']]);
  });

  it('re-renders do not store again; leaving at 1000 ms stops the countdown', async () => {
    vi.useFakeTimers();
    const { router, rerender } = await arrive();
    rerender();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await act(() => router.navigate({ to: '/onboarding/welcome' }));
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(path(router)).toBe('/onboarding/welcome');
    expect(advance.mock.calls).toEqual([['completed']]);
  });
});

describe('usePermissionWatcher', () => {
  function Probe({ check, onStatus }: { check: () => Promise<string>; onStatus: (s: string) => void }) {
    const { status } = usePermissionWatcher(check);
    useEffect(() => {
      onStatus(status);
    }, [status, onStatus]);
    return <p>{status}</p>;
  }

  it('a rejecting check stays "checking"; a focus of the main window asks again', async () => {
    let answer: () => Promise<string> = async () => {
      throw new Error('no answer');
    };
    const check = vi.fn(() => answer());
    render(<Probe check={check} onStatus={() => {}} />);
    await settle();
    expect(screen.getByText('checking')).toBeInTheDocument();
    answer = async () => 'granted';
    await act(() => shell.hostEmit('window://focus', null, 'main'));
    await settle();
    expect(screen.getByText('granted')).toBeInTheDocument();
    expect(check).toHaveBeenCalledTimes(2);
  });

  it('an answer after unmount is dropped', async () => {
    let release!: (v: string) => void;
    const seen: string[] = [];
    const { unmount } = render(<Probe check={() => new Promise((r) => (release = r))} onStatus={(s) => seen.push(s)} />);
    await settle();
    unmount();
    release('granted');
    await settle();
    expect(seen).toEqual(['checking']);
  });

  it('only the newest answer counts', async () => {
    const pending: ((v: string) => void)[] = [];
    function Rechecker() {
      const { status, recheck } = usePermissionWatcher(() => new Promise<string>((r) => pending.push(r)));
      const [, force] = useState(0);
      return (
        <button onClick={() => { void recheck(); force((n) => n + 1); }}>{status}</button>
      );
    }
    render(<Rechecker />);
    await settle();
    fireEvent.click(screen.getByRole('button'));
    await settle();
    pending[1]('newest');
    await settle();
    pending[0]('stale');
    await settle();
    expect(screen.getByRole('button').textContent).toBe('newest');
  });
});

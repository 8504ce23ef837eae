import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QuitGuard } from './quit-guard';
import { clearSessionProbesForTests, registerSessionProbe } from './session-probes';
import { COPY, I18nProvider } from '@/i18n';
import { deferred, flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';

let shell: FakeShell;

beforeEach(() => {
  localStorage.setItem('sorvel:lang', 'en');
  shell = installFakeShell();
});
afterEach(() => {
  clearSessionProbesForTests();
  uninstallFakeShell();
  localStorage.clear();
  vi.restoreAllMocks();
});

async function mount() {
  const view = render(
    <I18nProvider>
      <QuitGuard />
    </I18nProvider>,
  );
  await act(() => flush());
  return view;
}

async function requestQuit() {
  await act(() => shell.hostEmit('app:quit-requested'));
}

/** A request that should ask: the dialog's parts load the first time it opens. */
async function requestQuitAndAsk() {
  await requestQuit();
  return screen.findByRole('alertdialog');
}

function dictating(cancel: (reason: string) => Promise<void> = async () => {}) {
  const probe = { label: 'Dictation', isActive: () => true, cancel: vi.fn(cancel) };
  registerSessionProbe('dictation', probe);
  return probe;
}

describe('QuitGuard', () => {
  it('quits with exit code 0 and no dialog when no session is active', async () => {
    await mount();
    await requestQuit();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(shell.exits).toEqual([0]);
  });

  it('asks while a dictation runs; two requests give one dialog', async () => {
    dictating();
    await mount();
    await requestQuitAndAsk();
    await requestQuit();
    expect(screen.getAllByRole('alertdialog')).toHaveLength(1);
    expect(screen.getByText('Quit Sorvel?')).toBeInTheDocument();
    expect(screen.getByText('Dictation in progress. Quitting now will end the current session.')).toBeInTheDocument();
    expect(shell.exits).toEqual([]);
  });

  it('brings a hidden main window forward to ask', async () => {
    dictating();
    shell.windowState.get('main')!.visible = false;
    await mount();
    await requestQuit();
    await act(() => flush());
    expect(shell.windowState.get('main')).toEqual({ visible: true, focused: true });
  });

  it('joins the labels of every active session', async () => {
    dictating();
    registerSessionProbe('meeting', { label: 'Meeting', isActive: () => true, cancel: async () => {} });
    await mount();
    await requestQuitAndAsk();
    expect(screen.getByText('Dictation, Meeting in progress. Quitting now will end the current session.')).toBeInTheDocument();
  });

  it('Stay closes the dialog and changes nothing; a later request asks again', async () => {
    const probe = dictating();
    await mount();
    await requestQuitAndAsk();
    fireEvent.click(screen.getByRole('button', { name: 'Stay' }));
    await act(() => flush());
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(probe.cancel).not.toHaveBeenCalled();
    expect(shell.exits).toEqual([]);
    expect(await requestQuitAndAsk()).toBeInTheDocument();
  });

  it('Quit waits for the sessions to end with app_quit, then exits', async () => {
    const ending = deferred();
    const probe = dictating(() => ending.promise);
    await mount();
    await requestQuitAndAsk();
    fireEvent.click(screen.getByRole('button', { name: 'Quit' }));
    await act(() => flush());
    expect(probe.cancel).toHaveBeenCalledWith('app_quit');
    expect(shell.exits).toEqual([]);
    ending.resolve();
    await act(() => flush());
    expect(shell.exits).toEqual([0]);
  });

  it('quits anyway, and logs, when ending a session fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    dictating(() => Promise.reject(new Error('actor gone')));
    await mount();
    await requestQuitAndAsk();
    fireEvent.click(screen.getByRole('button', { name: 'Quit' }));
    await act(() => flush());
    expect(shell.exits).toEqual([0]);
    expect(log).toHaveBeenCalledWith(expect.stringContaining('[quit-guard]'), expect.any(Error));
  });

  it('unmounted before its listen is in place, it leaves no listener', async () => {
    const gate = shell.gateListen('app:quit-requested');
    const view = render(
      <I18nProvider>
        <QuitGuard />
      </I18nProvider>,
    );
    const held = await gate.next();
    view.unmount();
    held.proceed();
    await flush();
    expect(shell.listenerCount('app:quit-requested')).toBe(0);
  });

  it('shows French texts when French is chosen', async () => {
    localStorage.setItem('sorvel:lang', 'fr');
    dictating();
    await mount();
    await requestQuitAndAsk();
    expect(screen.getByText(COPY.fr.quit.title, { normalizer: (s) => s })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: COPY.fr.quit.cancel })).toBeInTheDocument();
  });
});

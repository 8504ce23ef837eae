import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_FILE, resetPreferencesForTests } from '@/app/preferences-store';
import { I18nProvider } from '@/i18n';
import { flush, installFakeShell, uninstallFakeShell } from '@/shell/fake';
import { createIslandPageRuntime, IslandApp } from './island-app';
import { smokeScene } from './island-smoke';
import { createLevelFeed } from './island-waveform';
import { IDLE_MIC_LEVEL } from './island-window';

beforeEach(() => {
  resetPreferencesForTests();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});
afterEach(() => {
  uninstallFakeShell();
  vi.restoreAllMocks();
});

function mount() {
  const shell = installFakeShell().install('island');
  const runtime = createIslandPageRuntime();
  const utils = render(
    <I18nProvider defaultLang="en">
      <IslandApp runtime={runtime} level={createLevelFeed(IDLE_MIC_LEVEL)} />
    </I18nProvider>,
  );
  return { shell, runtime, ...utils };
}

const surface = () => screen.getByTestId('island-surface');

describe('the island page', () => {
  it('follows a dictation from the main window: placed, shown, then drawn', async () => {
    const { shell, runtime } = mount();
    await waitFor(() => expect(shell.emitsOf('dictation:actions')).toContainEqual({ kind: 'request-replay' }));
    await shell.window('main').emit('dictation:stream', { kind: 'state', status: 'recording', profileName: 'Mail', sttFailure: null });
    await waitFor(() => expect(surface()).toHaveAttribute('data-state', 'dictating'));
    expect(surface()).toHaveTextContent('DICTATION·Mail');
    const cmds = shell.calls.map((c) => c.cmd);
    expect(cmds.lastIndexOf('window|set_position')).toBeLessThan(cmds.indexOf('window|show'));
    expect(shell.windowState.get('island')?.visible).toBe(true);
    runtime.dispose();
  });

  it('shows the ambient pill when the stored preference asks for it', async () => {
    const shell = installFakeShell().install('island');
    shell.seedFile(PREFERENCES_FILE, { island: { alwaysVisible: true } });
    const runtime = createIslandPageRuntime();
    render(
      <I18nProvider defaultLang="en">
        <IslandApp runtime={runtime} level={createLevelFeed(IDLE_MIC_LEVEL)} />
      </I18nProvider>,
    );
    await waitFor(() => expect(surface()).toHaveAttribute('data-state', 'ambient'));
    runtime.dispose();
    await flush();
  });
});

describe('smoke mode', () => {
  it.each([
    ['?sorvel-smoke=island&island-state=cycle', true, 'cycle'],
    ['?sorvel-smoke=island', true, 'recording'],
    ['?sorvel-smoke=main', true, null],
    ['?sorvel-smoke=island&island-state=cycle', false, null],
  ])('%s in a development build %s → %s', (search, devBuild, scene) => {
    installFakeShell({ devBuild });
    expect(smokeScene(search)).toBe(scene);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { followPreferences } from './island-preferences';
import { PREFERENCES_FILE, resetPreferencesForTests, setPreferenceSection, type Preferences } from './preferences-store';
import { bindLivePreferenceEffects } from './preferences';
import { flush, installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';

let shell: FakeShell;
beforeEach(() => {
  resetPreferencesForTests();
  shell = installFakeShell();
});
afterEach(() => {
  uninstallFakeShell();
  vi.restoreAllMocks();
});

describe('island preferences', () => {
  it('reads once, then follows writes made in the main window', async () => {
    shell.seedFile(PREFERENCES_FILE, { island: { alwaysVisible: true } });
    const seen: Preferences[] = [];
    const stop = shell.as('island', () => followPreferences((p) => seen.push(p)));
    await flush();
    expect(seen.at(-1)?.island.alwaysVisible).toBe(true);

    const unbind = bindLivePreferenceEffects();
    await setPreferenceSection('island', { alwaysVisible: false });
    await flush();
    expect(seen.at(-1)?.island.alwaysVisible).toBe(false);
    stop();
    unbind();
    await flush();
    expect(shell.listenerCount('preferences:changed', 'island')).toBe(0);
  });

  it('a broadcast during the first read is not overwritten by the older read', async () => {
    const gate = shell.gate('store|get');
    const seen: Preferences[] = [];
    shell.as('island', () => followPreferences((p) => seen.push(p)));
    await flush();
    await shell.window('main').emit('preferences:changed', { section: 'audio', values: { duckPercent: 10 } });
    await flush();
    gate.release();
    await flush();
    expect(seen.at(-1)?.audio.duckPercent).toBe(10);
  });

  it('uses the defaults and logs when the read fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('store|load', 'no store');
    const seen: Preferences[] = [];
    shell.as('island', () => followPreferences((p) => seen.push(p)));
    await flush();
    expect(seen.at(-1)?.dictation.defaultLanguages).toEqual(['fr', 'en']);
    expect(log).toHaveBeenCalledWith('[island] preferences load failed', expect.anything());
  });
});

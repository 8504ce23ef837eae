import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onPreferencesStream } from './broadcast-channels';
import { PreferencesError } from './errors';
import { bindLivePreferenceEffects } from './preferences';
import {
  DEFAULT_PREFERENCES,
  getCachedPreferences,
  loadPreferences,
  PREFERENCES_FILE,
  resetPreferencesForTests,
  setPreferenceSection,
  subscribePreferences,
} from './preferences-store';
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

describe('loadPreferences merge', () => {
  const cases: Array<[string, Record<string, unknown> | null, (p: typeof DEFAULT_PREFERENCES) => void]> = [
    ['no file gives exactly the defaults', null, (p) => expect(p).toEqual(DEFAULT_PREFERENCES)],
    [
      'a stored key is overlaid on the section defaults',
      { audio: { duckPercent: 20 } },
      (p) => expect(p.audio).toEqual({ duckOtherApps: false, duckPercent: 20, inputDeviceLabel: null, keepWarm: true }),
    ],
    ['a stored array replaces the default whole', { dictation: { defaultLanguages: ['en'] } }, (p) => expect(p.dictation.defaultLanguages).toEqual(['en'])],
    ['a section stored as null gives its defaults', { island: null }, (p) => expect(p.island).toEqual({ alwaysVisible: false })],
    ['a section stored as a text gives its defaults', { updates: 'yes' }, (p) => expect(p.updates).toEqual({ automatic: true })],
    [
      'unknown keys inside a section are kept, unknown sections ignored',
      { audio: { legacyGain: 3 }, bogus: { a: 1 } },
      (p) => {
        expect((p.audio as Record<string, unknown>).legacyGain).toBe(3);
        expect(p).not.toHaveProperty('bogus');
      },
    ],
    ['a value of another type is kept as stored', { audio: { duckPercent: 'loud' } }, (p) => expect(p.audio.duckPercent).toBe('loud')],
  ];
  it.each(cases)('%s', async (_name, file, check) => {
    if (file) shell.seedFile(PREFERENCES_FILE, file);
    const loaded = await loadPreferences();
    check(loaded);
    expect(getCachedPreferences()).toEqual(loaded);
  });

  it('fails with load_failed and keeps the old snapshot', async () => {
    await loadPreferences();
    const before = getCachedPreferences();
    shell.fail('store|get', 'store: read failed');
    const error = await loadPreferences().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PreferencesError);
    expect(error).toMatchObject({ code: 'load_failed', message: 'loadPreferences failed: store: read failed' });
    expect(getCachedPreferences()).toBe(before);
  });

  it('retries opening the store after a failed open', async () => {
    shell.failOnce('store|load', 'store: cannot open');
    await expect(loadPreferences()).rejects.toMatchObject({ code: 'load_failed' });
    await expect(loadPreferences()).resolves.toEqual(DEFAULT_PREFERENCES);
  });
});

describe('setPreferenceSection', () => {
  it('writes the whole section on a fresh install and reaches a listener in the other window', async () => {
    const unbind = bindLivePreferenceEffects();
    const local: unknown[] = [];
    subscribePreferences((section, values) => local.push([section, values]));
    const island: unknown[] = [];
    await shell.as('island', () => onPreferencesStream((m) => island.push(m)));

    const next = await setPreferenceSection('island', { alwaysVisible: true });
    await flush();

    expect(next).toEqual({ alwaysVisible: true });
    expect(shell.files.get(PREFERENCES_FILE)).toBe('{\n  "island": {\n    "alwaysVisible": true\n  }\n}');
    expect(local).toEqual([['island', { alwaysVisible: true }]]);
    expect(island).toEqual([{ section: 'island', values: { alwaysVisible: true } }]);
    unbind();
  });

  it('keeps unknown keys across writes and always stores every default key', async () => {
    shell.seedFile(PREFERENCES_FILE, { audio: { legacyGain: 3 } });
    await setPreferenceSection('audio', { keepWarm: false });
    expect(shell.readFile(PREFERENCES_FILE)).toEqual({
      audio: { duckOtherApps: false, duckPercent: 50, inputDeviceLabel: null, keepWarm: false, legacyGain: 3 },
    });
  });

  it('a failed save changes nothing: no listener, no broadcast, snapshot and file intact', async () => {
    shell.seedFile(PREFERENCES_FILE, { audio: { duckPercent: 20 } });
    const fileBefore = shell.files.get(PREFERENCES_FILE);
    await loadPreferences();
    const snapshotBefore = getCachedPreferences();
    const unbind = bindLivePreferenceEffects();
    const listener = vi.fn();
    subscribePreferences(listener);
    shell.fail('store|save', 'write store: read-only file system');

    const error = await setPreferenceSection('audio', { duckPercent: 80 }).catch((e: unknown) => e);
    await flush();

    expect(error).toBeInstanceOf(PreferencesError);
    expect(error).toMatchObject({ code: 'save_failed', message: 'setPreferenceSection failed: write store: read-only file system' });
    expect(listener).not.toHaveBeenCalled();
    expect(shell.emitsOf('preferences:changed')).toEqual([]);
    expect(getCachedPreferences()).toBe(snapshotBefore);
    expect(shell.files.get(PREFERENCES_FILE)).toBe(fileBefore);
    // The host's in-memory copy agrees with the file again.
    shell.clearFailure('store|save');
    expect((await loadPreferences()).audio.duckPercent).toBe(20);
    unbind();
  });

  it('two writes of different keys started in the same tick both persist', async () => {
    const [a, b] = await Promise.all([
      setPreferenceSection('audio', { duckOtherApps: true }),
      setPreferenceSection('audio', { duckPercent: 30 }),
    ]);
    expect(a.duckOtherApps).toBe(true);
    expect(b).toMatchObject({ duckOtherApps: true, duckPercent: 30 });
    expect(shell.readFile(PREFERENCES_FILE)?.audio).toMatchObject({ duckOtherApps: true, duckPercent: 30 });
  });

  it('a failed write does not block the next one in its queue', async () => {
    shell.failOnce('store|save', 'disk full');
    const first = setPreferenceSection('audio', { duckOtherApps: true });
    const second = setPreferenceSection('audio', { duckPercent: 30 });
    await expect(first).rejects.toMatchObject({ code: 'save_failed' });
    await expect(second).resolves.toMatchObject({ duckOtherApps: false, duckPercent: 30 });
  });

  it('a throwing listener is logged, the others still run and the write succeeds', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const order: string[] = [];
    subscribePreferences(() => {
      order.push('first');
      throw new Error('boom');
    });
    subscribePreferences(() => order.push('second'));
    await expect(setPreferenceSection('updates', { automatic: false })).resolves.toEqual({ automatic: false });
    expect(order).toEqual(['first', 'second']);
    expect(log).toHaveBeenCalledWith(expect.stringContaining('[preferences] listener failed'), expect.any(Error));
  });

  it('updates a loaded snapshot and leaves an unloaded one null', async () => {
    await setPreferenceSection('island', { alwaysVisible: true });
    expect(getCachedPreferences()).toBeNull();
    await loadPreferences();
    await setPreferenceSection('dictation', { defaultLanguages: ['de'] });
    expect(getCachedPreferences()?.dictation.defaultLanguages).toEqual(['de']);
    expect(getCachedPreferences()?.island.alwaysVisible).toBe(true);
  });
});

describe('live effects', () => {
  it.each([
    [{ startInMenuBar: true }, true],
    [{ hideDockIcon: true }, false],
  ])('a behavior write %j sends the dock icon visible=%s once', async (values, visible) => {
    const unbind = bindLivePreferenceEffects();
    await setPreferenceSection('behavior', values);
    await flush();
    expect(shell.callsOf('window_set_dock_icon_visible')).toEqual([{ visible }]);
    unbind();
  });

  it('a failing dock icon command does not fail the write', async () => {
    shell.fail('window_set_dock_icon_visible', 'dock: no');
    const unbind = bindLivePreferenceEffects();
    await expect(setPreferenceSection('behavior', { startInMenuBar: true })).resolves.toMatchObject({ startInMenuBar: true });
    await flush();
    expect(shell.emitsOf('preferences:changed')).toHaveLength(1);
    unbind();
  });

  it('other sections send no dock icon command', async () => {
    const unbind = bindLivePreferenceEffects();
    await setPreferenceSection('audio', { keepWarm: false });
    await flush();
    expect(shell.callsOf('window_set_dock_icon_visible')).toEqual([]);
    unbind();
  });
});

describe('load during a write', () => {
  it('waits for a write under way, so the snapshot is not older than it', async () => {
    await loadPreferences();
    const gate = shell.gate('store|save');
    const write = setPreferenceSection('audio', { duckPercent: 5 });
    const load = loadPreferences();
    (await gate.next()).proceed();
    gate.release();
    await write;
    expect((await load).audio.duckPercent).toBe(5);
    expect(getCachedPreferences()?.audio.duckPercent).toBe(5);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { createChannel, emit, invoke, listen } from './core';
import { flush, installFakeShell, uninstallFakeShell } from './fake';
import { Store } from './store';
import { HostError } from '@/shell/host-error';

afterEach(() => uninstallFakeShell());

describe('fake shell', () => {
  it('logs calls, answers through handlers and rejects unknown commands with the host text', async () => {
    const shell = installFakeShell();
    shell.handle('launch_is_enabled', () => true);
    await expect(invoke('launch_is_enabled')).resolves.toBe(true);
    // @ts-expect-error: a name the host does not declare is refused by the types too
    await expect(invoke('launch_sett', { enabled: true })).rejects.toEqual(new HostError('Command launch_sett not found'));
    expect(shell.calls.map((c) => c.cmd)).toEqual(['launch_is_enabled', 'launch_sett']);
  });

  it('injects failures a number of times, then recovers', async () => {
    const shell = installFakeShell();
    shell.fail('window|show', 'window not found: main', 2);
    await expect(invoke('window|show', { label: 'main' })).rejects.toEqual(new HostError('window not found: main'));
    await expect(invoke('window|show', { label: 'main' })).rejects.toEqual(new HostError('window not found: main'));
    await expect(invoke('window|show', { label: 'main' })).resolves.toBeUndefined();
  });

  it('holds gated calls until the test lets them go', async () => {
    const shell = installFakeShell();
    const gate = shell.gate('store|load');
    let done = false;
    const p = invoke('store|load', { path: 'a.json' }).then(() => (done = true));
    const held = await gate.next();
    await flush();
    expect(done).toBe(false);
    expect(held.args).toEqual({ path: 'a.json' });
    held.proceed();
    await p;
    expect(done).toBe(true);
  });

  it('delivers a page emit to every window, the sender included, and holds listens at a gate', async () => {
    const shell = installFakeShell();
    const island = shell.window('island');
    const seen: string[] = [];
    await listen('x:y', (e) => seen.push(`main:${String(e.payload)}`));
    const gate = shell.gateListen('x:y');
    const pending = island.listen('x:y', (e) => seen.push(`island:${String(e.payload)}`));
    await flush();
    expect(shell.listenerCount('x:y')).toBe(1);
    await emit('x:y', 1);
    await flush();
    (await gate.next()).proceed();
    const off = await pending;
    await emit('x:y', 2);
    await flush();
    expect(seen).toEqual(['main:1', 'main:2', 'island:2']);
    await off();
    expect(shell.listenerCount('x:y', 'island')).toBe(0);
  });

  it('passes channels by reference and delivers host messages', async () => {
    const shell = installFakeShell();
    shell.handle('microphone_start', () => null);
    const got: unknown[] = [];
    await invoke('microphone_start', { sampleRate: 16000, channel: createChannel((m) => got.push(m)) });
    const ref = shell.callsOf('microphone_start')[0].channel;
    expect(ref).toMatch(/^__sorvel_channel__:\d+$/);
    await shell.sendOnChannel(ref, [1, 2]);
    expect(got).toEqual([[1, 2]]);
  });

  it('shares one store copy between windows and saves it pretty-printed', async () => {
    const shell = installFakeShell();
    const store = await Store.load('prefs.json');
    await store.set('island', { alwaysVisible: true });
    const fromIsland = await shell.as('island', () => Store.load('prefs.json'));
    await expect(fromIsland.get('island')).resolves.toEqual({ alwaysVisible: true });
    expect(shell.files.has('prefs.json')).toBe(false);
    await store.save();
    expect(shell.files.get('prefs.json')).toBe('{\n  "island": {\n    "alwaysVisible": true\n  }\n}');
  });
});

describe('page bridge without a host', () => {
  it('rejects instead of throwing, so callers in effects stay alive', async () => {
    uninstallFakeShell();
    await expect(invoke('launch_is_enabled')).rejects.toEqual(new HostError('shell bridge unavailable'));
    await expect(listen('x:y', () => {})).rejects.toThrow('shell bridge unavailable');
    await expect(emit('x:y', 1)).rejects.toThrow('shell bridge unavailable');
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell, uninstallFakeShell, type FakeShell } from './fake';
import { register, unregister } from './global-shortcut';

// Escape is bound at every dictation: a channel the page kept per binding
// would keep each one's handler for as long as the app runs.
describe('global-shortcut channels', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(() => uninstallFakeShell());

  const channelOf = (combo: string) => shell.channel(shell.shortcutHost.live.get(combo)!.channel);

  it('a binding lets its channel go once every combination it serves is unregistered', async () => {
    const heard: string[] = [];
    await register(['Alt+D', 'Alt+E'], (event) => heard.push(`${event.shortcut} ${event.state}`));
    const channel = channelOf('Alt+D');
    await unregister('Alt+D');
    expect(channel.closed).toBe(false);
    await shell.shortcutHost.event('Alt+E', 'Pressed');
    await unregister('Alt+E');
    expect(channel.closed).toBe(true);
    expect(heard).toEqual(['Alt+E Pressed']);
  });

  it('a refused registration lets its channel go at once', async () => {
    await register('Escape', () => {});
    const kept = channelOf('Escape');
    await expect(register('Escape', () => {})).rejects.toThrow('already registered');
    const refused = shell.channel(shell.callsOf('global-shortcut|register')[1].handler);
    expect([kept.closed, refused.closed]).toEqual([false, true]);
  });

  it('binding Escape over and over keeps one open channel', async () => {
    const channels = [];
    for (let i = 0; i < 5; i += 1) {
      await register('Escape', () => {});
      channels.push(channelOf('Escape'));
      await unregister('Escape');
    }
    expect(channels.map((c) => c.closed)).toEqual([true, true, true, true, true]);
  });
});

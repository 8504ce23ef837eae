// The fake host's global shortcuts: one live registration per combination,
// as the host keeps them; combinations another program has taken are refused.
import type { FakeShell } from './fake';

export class FakeShortcuts {
  readonly live = new Map<string, { channel: unknown; window: string; id: number }>();
  readonly refused = new Map<string, unknown>();
  nextId = 1;

  constructor(private readonly shell: FakeShell) {}

  /** `at`: when the host heard the key (epoch ms); left out, the event says nothing of it. */
  async event(combo: string, state: 'Pressed' | 'Released', at?: number): Promise<boolean> {
    const registration = this.live.get(combo);
    if (!registration) return false;
    await this.shell.sendOnChannel(registration.channel, { shortcut: combo, id: registration.id, state, ...(at === undefined ? {} : { at }) });
    return true;
  }
}

const combos = (value: unknown) => (Array.isArray(value) ? value : [value]).map(String);

export function installFake(shell: FakeShell): void {
  const shortcuts = shell.shortcutHost;
  shell.handle('global-shortcut|register', (a, ctx) => {
    const list = combos(a.shortcuts);
    for (const combo of list) {
      const refusal = shortcuts.refused.get(combo);
      if (refusal !== undefined) throw refusal;
      if (shortcuts.live.has(combo)) throw `shortcut already registered: ${combo}`;
    }
    for (const combo of list) shortcuts.live.set(combo, { channel: a.handler, window: ctx.window.label, id: shortcuts.nextId++ });
    return null;
  });
  shell.handle('global-shortcut|unregister', (a) => {
    for (const combo of combos(a.shortcuts)) shortcuts.live.delete(combo);
    return null;
  });
  shell.handle('global-shortcut|unregister_all', () => void shortcuts.live.clear());
  shell.handle('global-shortcut|is_registered', (a) => shortcuts.live.has(String(a.shortcut)));
  shell.handle('global-shortcut|is_available', (a) => shortcuts.live.has(String(a.shortcut)) || !shortcuts.refused.has(String(a.shortcut)));
}

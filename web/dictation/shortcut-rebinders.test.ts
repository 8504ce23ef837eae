import { afterEach, describe, expect, it } from 'vitest';
import { rebindShortcut, registerShortcutRebinder, resetShortcutBindingsForTests } from './shortcut-rebinders';

afterEach(() => resetShortcutBindingsForTests());

describe('rebinders', () => {
  it('route a rebind to the action and are removed only by their own remover', async () => {
    const first = registerShortcutRebinder('dictation', async (combo) => ({ shortcut: `first ${combo}`, unregister: async () => {} }));
    const removeSecond = registerShortcutRebinder('dictation', async (combo) => ({ shortcut: `second ${combo}`, unregister: async () => {} }));
    first();
    await expect(rebindShortcut('dictation', 'F9')).resolves.toMatchObject({ shortcut: 'second F9' });
    removeSecond();
    await expect(rebindShortcut('dictation', 'F9')).rejects.toThrow("No rebinder registered for action 'dictation'");
  });
});

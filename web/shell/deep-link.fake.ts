// The fake host's deep links: the links the program was started with (FakeShell.currentLinks).
import type { FakeShell } from './fake';

export function installFake(shell: FakeShell): void {
  shell.handle('deep-link|get_current', () => shell.currentLinks);
}

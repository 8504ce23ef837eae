// The fake host's clipboard: one text (FakeShell.clipboard).
import type { FakeShell } from './fake';

export function installFake(shell: FakeShell): void {
  shell.handle('clipboard|write_text', (a) => void (shell.clipboard = String(a.text ?? '')));
  shell.handle('clipboard|read_text', () => shell.clipboard);
}

// The fake host's opener: every link is taken.
import type { FakeShell } from './fake';

export function installFake(shell: FakeShell): void {
  shell.handle('opener|open_url', () => null);
}

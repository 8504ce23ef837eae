// The fake host's updater: no update is offered.
import type { FakeShell } from './fake';

export function installFake(shell: FakeShell): void {
  shell.handle('updater|check', () => null);
}

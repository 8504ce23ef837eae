// The fake host's dialogs: the save dialog is cancelled.
import type { FakeShell } from './fake';

export function installFake(shell: FakeShell): void {
  shell.handle('dialog|save', () => null);
}

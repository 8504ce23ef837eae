// The fake host's notifications: permission granted, every notification taken.
import type { FakeShell } from './fake';

export function installFake(shell: FakeShell): void {
  shell.handle('notification|is_permission_granted', () => true);
  shell.handle('notification|request_permission', () => 'granted');
  shell.handle('notification|notify', () => null);
}

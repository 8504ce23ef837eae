// The fake host's clipboard: one text (FakeShell.clipboard). A tracked write
// counts as read once `shell.clipboardReadByTarget()` is called, and as
// replaced once the text changes under it.
import type { FakeShell } from './fake';

export function installFake(shell: FakeShell): void {
  const tracked = shell.trackedClipboard;
  shell.handle('clipboard|write_text', (a) => void (shell.clipboard = String(a.text ?? '')));
  shell.handle('clipboard|read_text', () => shell.clipboard);
  shell.handle('clipboard|write_tracked', (a) => {
    shell.clipboard = String(a.text ?? '');
    tracked.settle('replaced');
    tracked.current = { id: ++tracked.lastId, text: shell.clipboard, served: false };
    return tracked.current.id;
  });
  shell.handle('clipboard|wait_served', (a) => {
    const current = tracked.current;
    if (!current || current.id !== a.id) return 'replaced';
    if (current.served) return 'served';
    if (shell.clipboard !== current.text) return 'replaced';
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        tracked.waiters.delete(answer);
        resolve(shell.clipboard === current.text ? 'not_served' : 'replaced');
      }, Number(a.timeoutMs ?? 5000));
      const answer = (taken: string) => {
        clearTimeout(timer);
        resolve(taken);
      };
      tracked.waiters.add(answer);
    });
  });
}

// The fake host's process: exits and restarts are counted, and never answered.
import type { FakeShell } from './fake';

export function installFake(shell: FakeShell): void {
  shell.handle('process|exit', (a) => {
    shell.exits.push(Number(a.code ?? 0));
    // The real host never answers: the process is gone.
    return new Promise(() => {});
  });
  shell.handle('process|restart', () => {
    shell.restarts += 1;
    return new Promise(() => {});
  });
}

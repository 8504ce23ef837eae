// Fault and delay injection, keyed by target ("trpc:dictation.listSessions",
// "auth:/sign-in/email", "google:authorize" or "*" for every request).
export interface Fault {
  status?: number;
  message?: string;
  delayMs?: number;
  /** With `status`: the refusal's body carries no message. */
  noMessage?: boolean;
  /** The connection is closed without any answer. */
  drop?: boolean;
  /** How many requests it applies to; absent: until cleared. */
  times?: number;
}

export class Faults {
  private table = new Map<string, Fault>();

  set(target: string, fault: Fault): void {
    this.table.set(target, { ...fault });
  }

  clear(): void {
    this.table.clear();
  }

  take(target: string): Fault | undefined {
    for (const key of [target, '*']) {
      const fault = this.table.get(key);
      if (!fault) continue;
      if (fault.times !== undefined) {
        fault.times -= 1;
        if (fault.times <= 0) this.table.delete(key);
      }
      return fault;
    }
    return undefined;
  }
}

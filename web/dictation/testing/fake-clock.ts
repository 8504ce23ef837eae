import { flush } from './deferred';

interface Timer {
  at: number;
  resolve(): void;
}

/**
 * Manual time. `wait` resolves only when `advance` passes its deadline and
 * rejects at once when its signal aborts, as the real one must.
 */
export class FakeClock {
  private monotonic = 0;
  private wallOffset: number;
  private timers: Timer[] = [];
  readonly waits: number[] = [];

  constructor(startWallMs = Date.UTC(2026, 0, 5, 9, 0, 0)) {
    this.wallOffset = startWallMs;
  }

  now = (): number => this.wallOffset + this.monotonic;
  monotonicNow = (): number => this.monotonic;

  wait = (ms: number, signal: AbortSignal): Promise<void> => {
    this.waits.push(ms);
    return new Promise<void>((resolve, reject) => {
      const abortReason = () => {
        const error = new Error('wait aborted');
        error.name = 'AbortError';
        return error;
      };
      if (signal.aborted) {
        reject(abortReason());
        return;
      }
      const timer: Timer = {
        at: this.monotonic + ms,
        resolve: () => {
          signal.removeEventListener('abort', onAbort);
          resolve();
        },
      };
      const onAbort = () => {
        this.timers = this.timers.filter((t) => t !== timer);
        reject(abortReason());
      };
      signal.addEventListener('abort', onAbort, { once: true });
      this.timers.push(timer);
    });
  };

  get pendingWaits(): number {
    return this.timers.length;
  }

  /** Moves time on, firing due waits in deadline order and letting their effects run. */
  async advance(ms: number): Promise<void> {
    const target = this.monotonic + ms;
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at);
      const next = this.timers[0];
      if (!next || next.at > target) break;
      this.timers.shift();
      this.monotonic = next.at;
      next.resolve();
      await flush();
    }
    this.monotonic = target;
    await flush();
  }

  /** Steps the wall clock only (a user or NTP changing the time). */
  stepWall(ms: number): void {
    this.wallOffset += ms;
  }
}

// Hand-driven effects for the island runtime: a manual clock with its timers,
// a frame queue, and window operations the test settles itself.
import { deferred, flush, type Deferred } from '@/shell/fake';
import type { HistoryItem } from './island-model';
import type { IslandEffects } from './island-runtime';

interface Timer {
  id: number;
  at: number;
  callback: () => void;
}

export class FakeIslandEffects implements IslandEffects {
  nowMs: number;
  readonly shows: Deferred<void>[] = [];
  readonly hides: Deferred<void>[] = [];
  readonly copies: Array<{ text: string; done: Deferred<void> }> = [];
  readonly loads: Deferred<readonly HistoryItem[]>[] = [];
  readonly errors: Array<{ action: string; error: unknown }> = [];
  /** Settle window operations and copies at once instead of holding them. */
  autoSettle = false;
  private timers: Timer[] = [];
  private frames: Array<{ id: number; callback: () => void }> = [];
  private nextId = 1;

  constructor(startMs = Date.UTC(2026, 0, 5, 9, 0, 0)) {
    this.nowMs = startMs;
  }

  showWindow = (): Promise<void> => this.hold(this.shows);
  hideWindow = (): Promise<void> => this.hold(this.hides);
  now = (): number => this.nowMs;

  schedule = (callback: () => void, delayMs: number): number => {
    const id = this.nextId++;
    this.timers.push({ id, at: this.nowMs + delayMs, callback });
    return id;
  };
  cancelSchedule = (handle: unknown): void => {
    this.timers = this.timers.filter((t) => t.id !== handle);
  };
  requestFrame = (callback: () => void): number => {
    const id = this.nextId++;
    this.frames.push({ id, callback });
    return id;
  };
  cancelFrame = (handle: unknown): void => {
    this.frames = this.frames.filter((f) => f.id !== handle);
  };
  copyText = (text: string): Promise<void> => {
    const done = deferred<void>();
    this.copies.push({ text, done });
    if (this.autoSettle) done.resolve();
    return done.promise;
  };
  loadRecentHistory = (): Promise<readonly HistoryItem[]> => {
    const d = deferred<readonly HistoryItem[]>();
    this.loads.push(d);
    return d.promise;
  };
  reportError = (action: string, error: unknown): void => {
    this.errors.push({ action, error });
  };

  private hold(list: Deferred<void>[]): Promise<void> {
    const d = deferred<void>();
    list.push(d);
    if (this.autoSettle) d.resolve();
    return d.promise;
  }

  get pendingFrames(): number {
    return this.frames.length;
  }

  get pendingTimers(): number {
    return this.timers.length;
  }

  /** Runs the frames requested so far. */
  async runFrame(): Promise<void> {
    const due = this.frames.splice(0);
    for (const f of due) f.callback();
    await flush();
  }

  /** Moves the clock on, firing due timers in order and letting their effects run. */
  async advance(ms: number): Promise<void> {
    const target = this.nowMs + ms;
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const next = this.timers[0];
      if (!next || next.at > target) break;
      this.timers.shift();
      this.nowMs = Math.max(this.nowMs, next.at);
      next.callback();
      await flush();
    }
    this.nowMs = target;
    await flush();
  }
}

import { createAsyncQueue, type AsyncQueue } from '@/audio/async-queue';
import type { AudioCapturePort, AudioSource } from '../ports';
import type { FakeClock } from './fake-clock';

/**
 * One microphone capture: the test pushes chunks or fails the read. A stop
 * with a tail captures until the clock reaches it, as the host does; without
 * a clock it ends at once.
 */
export class FakeAudioSource implements AudioSource {
  private readonly queue: AsyncQueue<Uint8Array> = createAsyncQueue<Uint8Array>();
  private ending: Promise<void> | null = null;
  private readonly cut = new AbortController();
  stopCalls = 0;
  /** The `until` of every stop call, in order. */
  readonly stopUntil: Array<number | undefined> = [];

  constructor(private readonly clock?: FakeClock) {}

  push(chunk: Uint8Array = new Uint8Array([1, 2, 3, 4])): void {
    this.queue.push(chunk);
  }

  fail(error: unknown): void {
    this.queue.fail(error);
  }

  /** The capture has ended. */
  get stopped(): boolean {
    return this.queue.closed;
  }

  stop(until?: number): Promise<void> {
    this.stopCalls += 1;
    this.stopUntil.push(until);
    if (this.ending) {
      if (until === undefined) this.cut.abort();
      return this.ending;
    }
    const tail = until !== undefined && this.clock ? this.clock.wait(Math.max(0, until - this.clock.now()), this.cut.signal) : Promise.resolve();
    this.ending = tail.catch(() => {}).then(() => this.queue.close());
    return this.ending;
  }

  [Symbol.asyncIterator](): AsyncIterator<Uint8Array> {
    return this.queue[Symbol.asyncIterator]();
  }
}

export class FakeAudioPort implements AudioCapturePort {
  readonly sources: FakeAudioSource[] = [];
  /** When set, the next `start` throws it (a microphone that cannot open). */
  failNextStart: unknown = undefined;

  constructor(
    private readonly log: string[],
    private readonly clock?: FakeClock,
  ) {}

  start(): AudioSource {
    this.log.push('mic');
    if (this.failNextStart !== undefined) {
      const error = this.failNextStart;
      this.failNextStart = undefined;
      throw error;
    }
    const source = new FakeAudioSource(this.clock);
    this.sources.push(source);
    return source;
  }

  get last(): FakeAudioSource {
    const source = this.sources[this.sources.length - 1];
    if (!source) throw new Error('no audio source started');
    return source;
  }
}

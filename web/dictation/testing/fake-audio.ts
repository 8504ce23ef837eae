import { createAsyncQueue, type AsyncQueue } from '@/audio/async-queue';
import type { AudioCapturePort, AudioSource } from '../ports';

/** One microphone capture: the test pushes chunks or fails the read. */
export class FakeAudioSource implements AudioSource {
  private readonly queue: AsyncQueue<Uint8Array> = createAsyncQueue<Uint8Array>();
  stopCalls = 0;

  push(chunk: Uint8Array = new Uint8Array([1, 2, 3, 4])): void {
    this.queue.push(chunk);
  }

  fail(error: unknown): void {
    this.queue.fail(error);
  }

  get stopped(): boolean {
    return this.stopCalls > 0;
  }

  async stop(): Promise<void> {
    this.stopCalls += 1;
    this.queue.close();
  }

  [Symbol.asyncIterator](): AsyncIterator<Uint8Array> {
    return this.queue[Symbol.asyncIterator]();
  }
}

export class FakeAudioPort implements AudioCapturePort {
  readonly sources: FakeAudioSource[] = [];
  /** When set, the next `start` throws it (a microphone that cannot open). */
  failNextStart: unknown = undefined;

  constructor(private readonly log: string[]) {}

  start(): AudioSource {
    this.log.push('mic');
    if (this.failNextStart !== undefined) {
      const error = this.failNextStart;
      this.failNextStart = undefined;
      throw error;
    }
    const source = new FakeAudioSource();
    this.sources.push(source);
    return source;
  }

  get last(): FakeAudioSource {
    const source = this.sources[this.sources.length - 1];
    if (!source) throw new Error('no audio source started');
    return source;
  }
}

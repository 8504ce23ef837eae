// A scripted audio source: chunks pushed by the test, then an end or a failure.
import { createAsyncQueue } from '@/audio/async-queue';
import type { AudioSource } from '../../ports';

export interface ScriptedAudio extends AudioSource {
  push(chunk: Uint8Array): void;
  end(): void;
  fail(error: unknown): void;
  stopped: boolean;
}

export function scriptedAudio(): ScriptedAudio {
  const queue = createAsyncQueue<Uint8Array>();
  const source: ScriptedAudio = {
    push: (chunk) => queue.push(chunk),
    end: () => queue.close(),
    fail: (error) => queue.fail(error),
    stopped: false,
    async stop() {
      source.stopped = true;
      queue.close();
    },
    [Symbol.asyncIterator]: () => queue[Symbol.asyncIterator](),
  };
  return source;
}

/** A PCM chunk whose bytes say which chunk it is. */
export function pcmChunk(index: number, bytes = 640): Uint8Array {
  const chunk = new Uint8Array(bytes);
  for (let i = 0; i < bytes; i++) chunk[i] = (index * 31 + i) & 0xff;
  return chunk;
}

export async function drain<T>(stream: AsyncIterable<T>): Promise<{ items: T[]; error: unknown }> {
  const items: T[] = [];
  try {
    for await (const item of stream) items.push(item);
    return { items, error: null };
  } catch (error) {
    return { items, error };
  }
}

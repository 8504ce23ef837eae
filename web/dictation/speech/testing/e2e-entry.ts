// Bundled into the end-to-end page script: runs the real speech stack inside
// the app's web view (its bridge, fetch and WebSocket) for one dictation.
import { getSecret, resetSecretsCacheForTests, setSecret } from '../secrets-cache';
import { SonioxClient } from '../soniox-client';
import { getLastSttFailure, getLastSttSource, mintSttKey } from '../stt-keys';
import { SonioxTranscriptionAdapter } from '../transcription-adapter';
import type { AudioSource, TranscriptToken } from '../../ports';

interface RunArgs {
  userKey: string;
  userId: string;
  pcmBase64: string;
  chunkBytes: number;
  chunkIntervalMs: number;
  languageHints: string[];
  dictionaryEntries?: Array<{ id: string; term: string; variants: string[] }>;
  snippetTriggers?: string[];
}

type Ops = Record<string, (args: any) => unknown>;
const e2e = (window as unknown as { __e2e?: { ops: Ops } }).__e2e;

/** The fixture in chunks at a pace; `drained` settles once every chunk was taken. */
function pcmSource(bytes: Uint8Array, chunkBytes: number, intervalMs: number): AudioSource & { drained: Promise<void> } {
  let stopped = false;
  let ranOut: () => void = () => {};
  const drained = new Promise<void>((resolve) => (ranOut = resolve));
  return {
    drained,
    async stop() {
      stopped = true;
    },
    async *[Symbol.asyncIterator]() {
      try {
        for (let offset = 0; offset < bytes.length && !stopped; offset += chunkBytes) {
          yield bytes.subarray(offset, Math.min(offset + chunkBytes, bytes.length));
          await new Promise((r) => setTimeout(r, intervalMs));
        }
      } finally {
        ranOut();
      }
    },
  };
}

if (e2e) {
  e2e.ops.speechDictation = async (args: RunArgs) => {
    resetSecretsCacheForTests();
    await setSecret('soniox', args.userKey);
    // Read back through the host, not the cache, so the keyring is what is tested.
    resetSecretsCacheForTests();
    const storedMatches = (await getSecret('soniox')) === args.userKey;

    const client = new SonioxClient({ mint: () => mintSttKey(args.userId) });
    const adapter = new SonioxTranscriptionAdapter(client);
    const pcm = Uint8Array.from(atob(args.pcmBase64), (c) => c.charCodeAt(0));
    const audio = pcmSource(pcm, args.chunkBytes, args.chunkIntervalMs);
    const stream = await adapter.transcribe(
      audio,
      {
        languageHints: args.languageHints,
        ...(args.languageHints.length === 1 ? { lockLanguage: true as const } : {}),
        dictionaryEntries: args.dictionaryEntries ?? [],
        snippetTriggers: args.snippetTriggers ?? [],
      },
      new AbortController().signal,
    );
    const batches: TranscriptToken[][] = [];
    const reading = (async () => {
      for await (const batch of stream.tokens) batches.push(batch);
    })();
    // The actor finalises once the microphone has stopped; a fixed wait would
    // cut the fixture short on a loaded machine, so wait until it ran out.
    await audio.drained;
    await audio.stop();
    const result = await stream.finalize();
    await reading;
    return { result, batches, storedMatches, source: getLastSttSource(), failure: getLastSttFailure() };
  };
}

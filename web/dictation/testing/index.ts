// Deterministic kit for the dictation actor: every port answers by itself
// unless a test switches it to manual and settles its calls by hand; time
// moves only through the fake clock.
import { createDictationActor } from '../dictation-actor';
import type { DictationActor, FocusedApp, ProfileResolverPort, PolishPort, TranscriptToken } from '../ports';
import { flush } from './deferred';
import { FakeAudioPort } from './fake-audio';
import { FakeClock } from './fake-clock';
import { FakeInsertion, FakePlatform, FakePolish, FakeTranscription } from './fake-ports';
import { SnapshotRecorder } from './snapshot-recorder';

export * from './deferred';
export * from './fake-audio';
export * from './fake-clock';
export * from './fake-ports';
export * from './snapshot-recorder';

export interface ActorHarness {
  actor: DictationActor;
  recorder: SnapshotRecorder;
  clock: FakeClock;
  audio: FakeAudioPort;
  transcription: FakeTranscription;
  refinement: FakePolish;
  insertion: FakeInsertion;
  platform: FakePlatform;
  /** Port calls in order: mic, transcribe, focus, profile, options (known to the stream), finalize, refine, insert. */
  log: string[];
  /** Press, let preparation finish and feed the first chunk: the session records. */
  pressAndRecord(): Promise<void>;
  /** Tokens on the newest speech stream, then let the mailbox publish them. */
  speak(text: string, isFinal?: boolean): Promise<void>;
  /** Release and run the 300 ms tail the source captures; gives back the release's own promise. */
  releaseAndTail(): Promise<{ released: Promise<void> }>;
}

export function createActorHarness(
  options: { withRefinement?: boolean; userId?: string; refinementPort?: PolishPort; profileResolver?: ProfileResolverPort } = {},
): ActorHarness {
  const log: string[] = [];
  const clock = new FakeClock();
  const audio = new FakeAudioPort(log, clock);
  const transcription = new FakeTranscription(log);
  const refinement = new FakePolish(log);
  const insertion = new FakeInsertion(log);
  const platform = new FakePlatform(clock, log);
  const actor = createDictationActor({
    userId: options.userId ?? 'user-1',
    audio,
    transcription,
    refinement: options.refinementPort ?? (options.withRefinement ? refinement : undefined),
    insertion,
    platform: options.profileResolver
      ? Object.assign(Object.create(platform) as FakePlatform, {
          resolveProfile: (app: FocusedApp, signal: AbortSignal) => {
            log.push('profile');
            return options.profileResolver!.resolveProfile(app, signal);
          },
        })
      : platform,
  });
  const recorder = new SnapshotRecorder(actor);
  return {
    actor,
    recorder,
    clock,
    audio,
    transcription,
    refinement,
    insertion,
    platform,
    log,
    async pressAndRecord() {
      void actor.send('press');
      await flush();
      audio.last.push();
      await flush();
    },
    async speak(text: string, isFinal = true) {
      const token: TranscriptToken = { text, isFinal, language: 'fr' };
      transcription.last.emit([token]);
      await flush();
    },
    async releaseAndTail() {
      const released = actor.send('release');
      released.catch(() => {});
      await flush();
      await clock.advance(300);
      return { released };
    },
  };
}

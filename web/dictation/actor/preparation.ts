// Preparation: from the press until the session records. The stream opens
// beside the questions for the focused app and its profile; the session
// records once the stream is open and the first audio has come.

import { describeError } from '@/app/errors';
import { buildTranscriptionOptions, abortable, observeAudio, swallow, noop } from '../dictation-helpers';
import { markStep } from '../steps';
import type { FocusedApp, TranscriptionOptions, TranscriptionStream } from '../ports';
import { failStart } from './endings';
import { handleAudioFailure, pumpTranscript } from './recording';
import {
  closeGate,
  enqueue,
  isCancelled,
  openGateOf,
  patch,
  patchForeground,
  post,
  sinceHeard,
  type ActorSession,
  type ActorState,
} from './state';

function createActorSession(actor: ActorState, heardAt?: number): ActorSession {
  const startedAt = new Date(actor.wallNow());
  // Held times count between the keys as the host heard them.
  const pressedAt = actor.monotonicNow() - sinceHeard(actor, heardAt);
  const id = actor.createId();
  let markEnded = noop;
  const ended = new Promise<void>((resolve) => (markEnded = resolve));
  // The microphone starts now; the source keeps the audio until the stream reads it.
  const source = actor.input.audio.start();
  const session: ActorSession = {
    id,
    startedAt,
    pressedAt,
    audio: observeAudio(source, {
      onFirstChunk: () => {
        markStep('first-chunk');
        post(actor, () => registerFirstAudioChunk(actor, session));
      },
      onError: (error) => post(actor, () => handleAudioFailure(actor, session, error)),
    }),
    controller: new AbortController(),
    liveController: new AbortController(),
    firstAudioChunkObserved: false,
    releaseRequested: false,
    dictionary: [],
    buffer: { committed: '', provisional: '' },
    llmTokens: 0,
    state: 'preparing',
    preview: '',
    ended,
    markEnded,
  };
  return session;
}

export function acceptPress(actor: ActorState, heardAt?: number): Promise<void> {
  if (actor.foreground) return Promise.resolve();
  markStep('press');
  let session: ActorSession;
  try {
    session = createActorSession(actor, heardAt);
  } catch (error) {
    patch(actor, { state: 'failed', error: { reason: 'start_failed', message: describeError(error) }, terminal: undefined });
    return Promise.resolve();
  }
  actor.foreground = session;
  closeGate(actor, session);
  // The press's questions go out before anything is published: the
  // snapshot's listeners (the island, the tray, Escape) have work of their
  // own on the page's thread and the host's.
  const start = beginStart(actor, session);
  patch(actor, {
    state: 'preparing',
    sessionId: session.id,
    transcript: '',
    refinementPreview: '',
    error: undefined,
    terminal: undefined,
  });
  return enqueue(actor, () => prepare(actor, session, start));
}

interface StartRequests {
  opening: Promise<TranscriptionStream>;
  focusedApp: Promise<FocusedApp>;
  settle: { resolve(options: TranscriptionOptions): void; reject(error: unknown): void };
}

// The socket's upgrade takes about as long as finding the focused app and
// its profile, so it runs beside them; only the start message (every option
// in it comes from the profile) waits, and the audio waits behind it.
function beginStart(actor: ActorState, session: ActorSession): StartRequests {
  const signal = session.controller.signal;
  let settle!: StartRequests['settle'];
  const options = new Promise<TranscriptionOptions>((resolve, reject) => (settle = { resolve, reject }));
  options.catch(noop);
  let opening: Promise<TranscriptionStream>;
  try {
    opening = actor.input.transcription.transcribe(session.audio, options, signal);
  } catch (error) {
    opening = Promise.reject(error);
  }
  let focusedApp: Promise<FocusedApp>;
  try {
    focusedApp = actor.input.platform.getFocusedApp(signal);
  } catch (error) {
    focusedApp = Promise.reject(error);
  }
  focusedApp.catch(noop);
  return { opening, focusedApp, settle };
}

async function prepare(actor: ActorState, session: ActorSession, { opening, focusedApp, settle }: StartRequests): Promise<void> {
  const { platform } = actor.input;
  const signal = session.controller.signal;
  // A stream nobody will use (cancelled, or the start failed) is closed as soon as it exists.
  let opened: TranscriptionStream | undefined;
  let abandoned = false;
  opening.then(
    (stream) => {
      opened = stream;
      if (abandoned || isCancelled(session)) void swallow(() => stream.abort());
    },
    noop,
  );
  // A stream that cannot open fails the start without waiting for the profile.
  const openFailed = opening.then(() => new Promise<never>(noop));
  openFailed.catch(noop);
  const beside = <T>(work: Promise<T>) => Promise.race([abortable(work, signal), openFailed]);
  try {
    session.targetApp = Object.freeze({ ...(await beside(focusedApp)) });
    session.profile = await beside(platform.resolveProfile(session.targetApp, signal));
    session.dictionary = platform.loadDictionary();
    settle.resolve(
      buildTranscriptionOptions(
        session.profile,
        platform.loadDefaultLanguages(),
        session.dictionary,
        platform.loadSnippets(session.profile.id),
      ),
    );
    const stream = await abortable(opening, signal);
    session.transcription = stream;
    void (stream.audioFlowing ?? Promise.resolve()).then(() => openGateOf(actor, session));
    if (actor.foreground !== session || isCancelled(session)) return;
    void pumpTranscript(actor, session, stream);
    startRecordingWhenReady(actor, session);
  } catch (error) {
    abandoned = true;
    settle.reject(error);
    if (opened && opened !== session.transcription) void swallow(() => opened!.abort());
    if (isCancelled(session)) return;
    await failStart(actor, session, error);
  }
}

function startRecordingWhenReady(actor: ActorState, session: ActorSession): void {
  if (actor.foreground !== session || session.state !== 'preparing') return;
  if (!session.transcription || !session.firstAudioChunkObserved || session.releaseRequested) return;
  session.state = 'recording';
  patchForeground(actor, session, { state: 'recording' });
}

function registerFirstAudioChunk(actor: ActorState, session: ActorSession): void {
  if (actor.foreground !== session || isCancelled(session) || session.firstAudioChunkObserved) return;
  session.firstAudioChunkObserved = true;
  startRecordingWhenReady(actor, session);
}

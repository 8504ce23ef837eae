// Recording and the tail: the live transcript while the key is held, the
// release (a short silent press is cancelled), the tail's capture, and the
// hand-off to the background slot.

import { abortable, swallow } from '../dictation-helpers';
import { markStep } from '../steps';
import { RELEASE_TAIL_MS, SHORT_RELEASE_THRESHOLD_MS, type TranscriptToken, type TranscriptionStream } from '../ports';
import { cancelSession, failForeground, failStart } from './endings';
import { completeInBackground } from './finalisation';
import { isCancelled, patch, patchForeground, post, type ActorSession, type ActorState } from './state';

export async function pumpTranscript(actor: ActorState, session: ActorSession, stream: TranscriptionStream): Promise<void> {
  const live = session.liveController.signal;
  try {
    for await (const batch of stream.tokens) {
      if (live.aborted || actor.foreground !== session) return;
      post(actor, () => appendSessionTokens(actor, session, batch));
    }
  } catch (error) {
    if (!live.aborted) console.warn('[dictation] live transcript pump interrupted', error);
  }
}

function appendSessionTokens(actor: ActorState, session: ActorSession, batch: readonly TranscriptToken[]): void {
  if (actor.foreground !== session || session.liveController.signal.aborted) return;
  let finals = '';
  let provisional = '';
  for (const token of batch) {
    if (token.isFinal) finals += token.text;
    else provisional += token.text;
  }
  session.buffer.committed += finals;
  session.buffer.provisional = provisional;
  patchForeground(actor, session, { transcript: session.buffer.committed + session.buffer.provisional });
}

function canRelease(session: ActorSession): boolean {
  return session.state === 'recording' || (session.state === 'preparing' && session.transcription !== undefined);
}

function shouldCancelShortPress(actor: ActorState, session: ActorSession): boolean {
  const held = (session.releasedAt ?? actor.monotonicNow()) - session.pressedAt;
  return held < SHORT_RELEASE_THRESHOLD_MS && session.buffer.committed === '' && session.buffer.provisional === '';
}

/** True when the release acted on the session (finalised or cancelled it). */
export async function releaseForeground(actor: ActorState, session: ActorSession): Promise<boolean> {
  if (actor.foreground !== session || !canRelease(session)) return false;
  if (shouldCancelShortPress(actor, session)) {
    await cancelSession(actor, session, 'short_release');
  } else {
    await finalizeForeground(actor, session);
  }
  return true;
}

async function finalizeForeground(actor: ActorState, session: ActorSession): Promise<void> {
  const { insertion } = actor.input;
  const signal = session.controller.signal;
  session.state = 'finalizing';
  patchForeground(actor, session, { state: 'finalizing' });
  session.liveController.abort();
  // The typing gets ready while the tail is captured.
  void swallow(() => insertion.prepare?.());
  try {
    // The tail counts from the key as the host heard it, and the capture
    // ends it where the audio is: no delivery delay or timer of ours in it.
    const tailEnd = (session.releasedWallAt ?? actor.wallNow()) + RELEASE_TAIL_MS;
    await abortable(session.audio.stop(tailEnd), signal);
    markStep('audio-ended');
    // The focus the text goes to is known now; its question to the host
    // runs beside the finalisation.
    session.insertionAhead = insertion.lookAhead?.();
  } catch (error) {
    if (isCancelled(session)) return;
    await failForeground(actor, session, 'stt_timeout', error);
    return;
  }
  handoffToBackground(actor, session);
}

function handoffToBackground(actor: ActorState, session: ActorSession): void {
  if (actor.foreground !== session || isCancelled(session)) return;
  if (!actor.background) {
    startBackground(actor, session);
    return;
  }
  // Only one background at a time: try again once the running one has ended.
  actor.background.ended.then(() => post(actor, () => handoffToBackground(actor, session)));
}

function startBackground(actor: ActorState, session: ActorSession): void {
  actor.foreground = null;
  actor.background = session;
  patch(actor, { terminal: undefined });
  completeInBackground(actor, session).catch((error) => {
    console.error('[dictation] background session failed', error);
  });
}

export async function handleAudioFailure(actor: ActorState, session: ActorSession, error: unknown): Promise<void> {
  if (actor.foreground !== session || session.releaseRequested || isCancelled(session)) return;
  if (session.state === 'preparing') {
    await failStart(actor, session, error);
  } else if (session.state === 'recording') {
    session.failureReason = 'audio_lost';
    await finalizeForeground(actor, session);
  }
}

// Background finalisation: the session's final transcript, rewritten by the
// dictionary and the snippets, then polished and inserted. A failure in any
// of these phases fails the session with that phase's reason.

import { abortable, swallow } from '../dictation-helpers';
import { applyDictionary, expandTriggers } from '../text-transforms';
import { markStep } from '../steps';
import type { FailureReason, FinalTranscript, TranscriptionStream } from '../ports';
import { failBackground } from './endings';
import { queueInsertion } from './insertion';
import { refineSession } from './polishing';
import { enqueue, isCancelled, patchBackground, post, type ActorSession, type ActorState } from './state';

type Phase = 'finalizing' | 'refining' | 'inserting';

function phaseFailure(phase: Phase): FailureReason {
  if (phase === 'finalizing') return 'stt_timeout';
  if (phase === 'inserting') return 'insertion_failed';
  return 'unknown';
}

export async function completeInBackground(actor: ActorState, session: ActorSession): Promise<void> {
  const signal = session.controller.signal;
  let phase: Phase = 'finalizing';
  try {
    const stream = session.transcription;
    if (!stream) throw new Error('Dictation transcription missing');
    const final = await finalOrReceived(session, stream, signal);
    const transformed = transformFinalTranscript(actor, session, final);
    markStep('transformed');
    if (actor.background === session) {
      session.finalTranscript = transformed;
      post(actor, () => patchBackground(actor, session, { transcript: transformed.text }));
    }
    phase = 'refining';
    await refineSession(actor, session);
    phase = 'inserting';
    await queueInsertion(actor, session);
  } catch (error) {
    if (isCancelled(session)) return;
    await swallow(() => session.transcription?.abort());
    await enqueue(actor, () => failBackground(actor, session, phaseFailure(phase), error));
  } finally {
    if (actor.foreground !== session && actor.background !== session) session.markEnded();
  }
}

/**
 * The final transcript; when the service's end is lost (an error, a dropped
 * connection, no answer in time), the words it had already made final.
 * Only a session with no such words fails.
 */
async function finalOrReceived(session: ActorSession, stream: TranscriptionStream, signal: AbortSignal): Promise<FinalTranscript> {
  try {
    return await abortable(stream.finalize(signal), signal);
  } catch (error) {
    if (isCancelled(session)) throw error;
    let kept: FinalTranscript | undefined;
    try {
      kept = stream.received?.();
    } catch {
      kept = undefined;
    }
    if (!kept || typeof kept.text !== 'string' || kept.text.trim() === '') throw error;
    console.warn('[dictation] speech ended early, inserting the final text so far', error);
    session.failureReason = 'stt_timeout';
    await swallow(() => stream.abort());
    return kept;
  }
}

function transformFinalTranscript(actor: ActorState, session: ActorSession, final: FinalTranscript): FinalTranscript {
  const text = typeof final?.text === 'string' ? final.text : '';
  const afterDictionary = applyDictionary(text, session.dictionary).result;
  // Snippets are read again: the user may have edited them while speaking.
  const snippets = session.profile ? actor.input.platform.loadSnippets(session.profile.id) : [];
  const result = expandTriggers(afterDictionary, snippets).result;
  return final?.language === undefined ? { text: result } : { text: result, language: final.language };
}

// Polishing: the profile's language-model rewrite of the final transcript,
// streamed into the preview. A failed or blank answer falls back to the
// transcript; only a cancellation stops the session here.

import { abortable } from '../dictation-helpers';
import { isCancelled, patchBackground, post, type ActorSession, type ActorState } from './state';

export async function refineSession(actor: ActorState, session: ActorSession): Promise<void> {
  const { refinement, userId } = actor.input;
  const profile = session.profile;
  const transcript = session.finalTranscript;
  if (!profile?.cleanupEnabled || !refinement || !transcript) return;
  // Nothing to polish: a paid request would only echo an empty text back.
  if (transcript.text.trim() === '') return;
  const signal = session.controller.signal;
  session.polishAsked = true;
  session.preview = '';
  post(actor, () => {
    if (actor.background !== session) return;
    session.state = 'refining';
    patchBackground(actor, session, { state: 'refining', refinementPreview: '' });
  });
  try {
    const call = refinement.refine(transcript.text, profile, userId, signal);
    void pumpRefinement(actor, session, call.chunks);
    const result = await abortable(call.final(signal), signal);
    if (actor.background === session) {
      session.refinedText = typeof result?.text === 'string' ? result.text : '';
      session.llmTokens = (Number(result?.tokensIn) || 0) + (Number(result?.tokensOut) || 0);
    }
  } catch (error) {
    if (isCancelled(session)) throw error;
    console.warn('[dictation] refinement failed, falling back to raw transcript', error);
  }
}

async function pumpRefinement(actor: ActorState, session: ActorSession, chunks: AsyncIterable<string>): Promise<void> {
  try {
    for await (const chunk of chunks) {
      if (actor.background !== session || isCancelled(session)) return;
      post(actor, () => {
        if (actor.background !== session || isCancelled(session)) return;
        session.preview += chunk;
        patchBackground(actor, session, { refinementPreview: session.preview });
      });
    }
  } catch (error) {
    if (!isCancelled(session)) console.warn('[dictation] refinement preview stream interrupted', error);
  }
}

// A blank polished answer falls back to the transcript, like a failed one.
export function polishedTextUsed(session: ActorSession): boolean {
  const refined = session.refinedText;
  return !!session.profile?.cleanupEnabled && refined !== undefined && refined.trim() !== '';
}

export function resolveFinalText(session: ActorSession): string {
  if (polishedTextUsed(session)) return session.refinedText!;
  return session.finalTranscript?.text ?? '';
}

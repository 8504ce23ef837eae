// How a session ends other than by inserting its text: cancelled, or failed
// in the foreground (at the start or during the tail) or in the background.

import { describeError } from '@/app/errors';
import { swallow } from '../dictation-helpers';
import type { CancelReason, FailureReason } from '../ports';
import {
  buildTerminalSnapshot,
  canPersistSession,
  detach,
  patch,
  patchForeground,
  publishTerminal,
  type ActorSession,
  type ActorState,
} from './state';

export async function cancelSession(actor: ActorState, session: ActorSession, reason: CancelReason): Promise<void> {
  if (actor.foreground === session) {
    session.state = 'cancelling';
    patchForeground(actor, session, { state: 'cancelling' });
  }
  session.controller.abort();
  session.liveController.abort();
  await Promise.all([swallow(() => session.audio.stop()), swallow(() => session.transcription?.abort())]);
  if (actor.foreground !== session && actor.background !== session) {
    session.markEnded();
    return;
  }
  const terminal = canPersistSession(session) ? buildTerminalSnapshot(actor, session, 'cancelled', { cancelReason: reason }) : undefined;
  detach(actor, session);
  publishTerminal(actor, 'cancelled', terminal, actor.snapshot.history);
  session.markEnded();
}

export async function failStart(actor: ActorState, session: ActorSession, error: unknown): Promise<void> {
  // An open stream would keep the service working on audio nobody will use.
  await Promise.all([swallow(() => session.audio.stop()), swallow(() => session.transcription?.abort())]);
  session.liveController.abort();
  if (actor.foreground === session) {
    actor.foreground = null;
    // Clearing the terminal keeps an earlier session's record from being announced twice.
    patch(actor, { state: 'failed', error: { reason: 'start_failed', message: describeError(error) }, terminal: undefined });
  }
  session.markEnded();
}

export async function failForeground(actor: ActorState, session: ActorSession, reason: FailureReason, error: unknown): Promise<void> {
  await Promise.all([swallow(() => session.audio.stop()), swallow(() => session.transcription?.abort())]);
  session.liveController.abort();
  if (actor.foreground === session) {
    const terminal = buildTerminalSnapshot(actor, session, 'failed', { failureReason: reason });
    actor.foreground = null;
    patch(actor, { state: 'failed', error: { reason, message: describeError(error) }, terminal });
  }
  session.markEnded();
}

export function failBackground(actor: ActorState, session: ActorSession, reason: FailureReason, error: unknown): void {
  if (actor.background !== session) return;
  const terminal = buildTerminalSnapshot(actor, session, 'failed', { failureReason: reason });
  actor.background = null;
  publishTerminal(actor, 'failed', terminal, actor.snapshot.history, { reason, message: describeError(error) });
  session.markEnded();
}

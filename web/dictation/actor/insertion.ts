// Insertion: the session's text typed at the cursor, one session after
// another, within a time limit; then the session's record and its place in
// the history.

import { insertionTimeLimitMs, abortError, abortable, noop } from '../dictation-helpers';
import type { CompletionSnapshot, InsertionLookAhead, InsertMethod } from '../ports';
import { polishedTextUsed, resolveFinalText } from './polishing';
import { buildTerminalSnapshot, enqueue, patchBackground, post, publishTerminal, type ActorSession, type ActorState } from './state';

export function queueInsertion(actor: ActorState, session: ActorSession): Promise<void> {
  const run = actor.insertionChain.then(() => insertSession(actor, session));
  actor.insertionChain = run.then(noop, noop);
  return run;
}

async function insertSession(actor: ActorState, session: ActorSession): Promise<void> {
  const signal = session.controller.signal;
  if (!session.finalTranscript) throw new Error('Dictation final transcript missing');
  if (signal.aborted) throw abortError();
  session.finalText = resolveFinalText(session);
  post(actor, () => {
    if (actor.background !== session) return;
    session.state = 'inserting';
    patchBackground(actor, session, { state: 'inserting' });
  });
  // Polishing can take seconds, long enough for the focus to move: ask again.
  const ahead = session.polishAsked ? undefined : session.insertionAhead;
  const { method } = await abortable(insertWithinLimit(actor, session.finalText, signal, ahead), signal);
  await enqueue(actor, () => completeSession(actor, session, method));
}

/**
 * Insertion with a time limit. One insertion that never returns would
 * otherwise hold the only background slot, and every later dictation would
 * wait behind it in "finalizing". On time-out the insertion's own signal is
 * aborted so the port stops at its next step; the text stays in the record.
 * While the host waits for the keyboard (our own shortcut still held) the
 * limit does not run: that wait is part of delivering the text, bounded by
 * the host, and the limit starts again in full once the keys go out.
 */
async function insertWithinLimit(
  actor: ActorState,
  text: string,
  signal: AbortSignal,
  ahead?: InsertionLookAhead,
): Promise<{ method: InsertMethod }> {
  const insertController = new AbortController();
  const forward = () => insertController.abort(signal.reason);
  signal.addEventListener('abort', forward, { once: true });
  const limitMs = insertionTimeLimitMs(text);
  let fail: (error: Error) => void = noop;
  const expired = new Promise<never>((_, reject) => {
    fail = reject;
  });
  const timer: { watchdog: AbortController | null } = { watchdog: null };
  const arm = () => {
    timer.watchdog?.abort();
    const own = new AbortController();
    timer.watchdog = own;
    actor.wait(limitMs, own.signal).then(() => {
      if (timer.watchdog !== own) return;
      insertController.abort();
      fail(new Error(`Insertion did not finish within ${Math.round(limitMs / 1000)} s`));
    }, noop);
  };
  const onWaiting = (waiting: boolean) => {
    if (insertController.signal.aborted) return;
    if (!waiting) return arm();
    timer.watchdog?.abort();
    timer.watchdog = null;
  };
  arm();
  try {
    return await Promise.race([actor.input.insertion.insertAtCursor(text, insertController.signal, ahead, onWaiting), expired]);
  } finally {
    timer.watchdog?.abort();
    timer.watchdog = null;
    signal.removeEventListener('abort', forward);
  }
}

function completeSession(actor: ActorState, session: ActorSession, method: InsertMethod): void {
  if (actor.background !== session) return;
  session.insertMethod = method === 'keyboard' ? 'keyboard' : 'clipboard';
  const terminal = buildTerminalSnapshot(actor, session, 'done', {
    insertMethod: session.insertMethod,
    failureReason: session.failureReason,
  });
  const completion: CompletionSnapshot = Object.freeze({
    sessionId: session.id,
    finalText: session.finalText ?? '',
    rawTranscript: session.finalTranscript?.text ?? '',
    cleanupApplied: polishedTextUsed(session),
    insertMethod: session.insertMethod,
    completedAt: terminal.endedAt,
  });
  actor.background = null;
  publishTerminal(actor, 'completed', terminal, Object.freeze([completion, ...actor.snapshot.history]));
  session.markEnded();
}

// The dictation actor: one press, speech and release of the shortcut become
// text at the cursor. At most two sessions live at once: the foreground (key
// held, or released and capturing its tail) and the background (awaiting its
// final transcript, polishing, inserting), so the next dictation can start
// while the previous one is still being typed. Every state change runs through
// one serial mailbox; the actor does no I/O of its own.
//
// The phases live in actor/: preparation, recording and the tail, background
// finalisation, polishing, insertion, and the endings; each is a set of
// functions of the actor's state (actor/state.ts). This file turns events
// into them.

import { noop } from './dictation-helpers';
import { INITIAL_DICTATION_SNAPSHOT, RELEASE_TAIL_MS, SHORT_RELEASE_THRESHOLD_MS, type DictationActor, type DictationActorInput } from './ports';
import { cancelSession } from './actor/endings';
import { acceptPress } from './actor/preparation';
import { releaseForeground } from './actor/recording';
import { createActorState, enqueue, patch, sinceHeard, type ActorState } from './actor/state';

export { INITIAL_DICTATION_SNAPSHOT, RELEASE_TAIL_MS, SHORT_RELEASE_THRESHOLD_MS };

function send(actor: ActorState, event: string, at?: number): Promise<void> {
  switch (event) {
    case 'press':
      return acceptPress(actor, at);
    case 'release': {
      const session = actor.foreground;
      if (session && !session.releaseRequested) {
        session.releaseRequested = true;
        const since = sinceHeard(actor, at);
        session.releasedAt = actor.monotonicNow() - since;
        session.releasedWallAt = actor.wallNow() - since;
      }
      return enqueue(actor, async () => (session ? releaseForeground(actor, session) : false)).then((acted) =>
        acted && session ? session.ended : undefined,
      );
    }
    case 'escape': {
      const session = actor.foreground;
      session?.controller.abort();
      return enqueue(actor, async () => {
        if (session && actor.foreground === session) await cancelSession(actor, session, 'esc');
      });
    }
    case 'shutdown': {
      actor.foreground?.controller.abort();
      actor.background?.controller.abort();
      return enqueue(actor, async () => {
        const fg = actor.foreground;
        const bg = actor.background;
        if (!fg && !bg) {
          patch(actor, { state: 'idle', sessionId: undefined, terminal: undefined, error: undefined });
          return;
        }
        if (fg) await cancelSession(actor, fg, 'app_shutdown');
        if (bg) await cancelSession(actor, bg, 'app_shutdown');
      });
    }
    default:
      return enqueue(actor, noop);
  }
}

export function createDictationActor(input: DictationActorInput): DictationActor {
  const actor = createActorState(input);
  return {
    send: (event, at) => send(actor, event, at),
    subscribe(listener, options = {}) {
      const set = options.afterStart ? actor.laterListeners : actor.listeners;
      set.add(listener);
      return () => {
        set.delete(listener);
      };
    },
    getSnapshot: () => actor.snapshot,
    hasActiveSession: () => actor.foreground !== null || actor.background !== null,
    hasForeground: () => actor.foreground !== null,
  };
}

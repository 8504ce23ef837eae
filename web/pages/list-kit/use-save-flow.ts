// An editor's save: what is wrong locally, then what the server says clashes,
// then the save itself, then the word of it and the editor closed. One save
// runs at a time; a refused one keeps the editor and what was typed.
import { useCallback, useRef, useState } from 'react';
import { toast } from 'sonner';

import { describeError } from '@/app/errors';
import { useSessionReset } from './use-session-reset';

export interface SaveSteps {
  /** What is wrong before asking anyone, or null. */
  validate?: () => string | null;
  /** Asks the server what the save would clash with: what to say, or null. */
  findClash?: () => Promise<string | null>;
  /** Put before the reason when the clash check itself failed. */
  checkFailedPrefix?: string;
  save: () => Promise<unknown>;
  /** A refused save: said in the editor, or in a toast. */
  saveFailed: { inline: (error: unknown) => string } | { toast: (error: unknown) => string };
  /** The toast of a save done, when there is one. */
  saved?: string;
  close: () => void;
}

export interface SaveFlow {
  busy: boolean;
  /** What the editor shows of the last try; cleared with each new session. */
  error: string | null;
  run: (steps: SaveSteps) => Promise<void>;
}

export function useSaveFlow(sessionKey: unknown): SaveFlow {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A second press in the same tick, before the disabled state renders, is refused too.
  const running = useRef(false);
  useSessionReset(sessionKey, () => setError(null));

  const run = useCallback(async (steps: SaveSteps) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      const problem = steps.validate?.() ?? null;
      if (problem) return setError(problem);
      if (steps.findClash) {
        let clash: string | null;
        try {
          clash = await steps.findClash();
        } catch (e) {
          return setError((steps.checkFailedPrefix ?? '') + describeError(e));
        }
        if (clash) return setError(clash);
      }
      setError(null);
      try {
        await steps.save();
      } catch (e) {
        if ('inline' in steps.saveFailed) setError(steps.saveFailed.inline(e));
        else toast.error(steps.saveFailed.toast(e));
        return;
      }
      if (steps.saved) toast.success(steps.saved);
      steps.close();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);

  return { busy, error, run };
}

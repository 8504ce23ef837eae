// The delete confirmation every list page uses: the item asked about, the
// backend's answer awaited while the dialog waits, and its refusal shown
// there, so nothing is deleted on one click and a failure never looks done.
import { useCallback, useRef, useState } from 'react';

import { describeError } from '@/app/errors';

export interface DeleteConfirm<T> {
  /** The item the dialog asks about; null while it is closed. */
  target: T | null;
  /** Why the last try failed, for the dialog to show. */
  error: string | null;
  pending: boolean;
  ask: (item: T) => void;
  cancel: () => void;
  /** Deletes the target; true once the backend has confirmed. */
  confirm: () => Promise<boolean>;
}

export function useDeleteConfirm<T>(remove: (item: T) => Promise<unknown>, onDeleted?: (item: T) => void): DeleteConfirm<T> {
  const [target, setTarget] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  // A second press before the disabled button renders must not delete twice.
  const running = useRef(false);
  const latest = useRef({ remove, onDeleted });
  latest.current = { remove, onDeleted };

  const ask = useCallback((item: T) => {
    setError(null);
    setTarget(item);
  }, []);
  const cancel = useCallback(() => {
    if (running.current) return;
    setTarget(null);
    setError(null);
  }, []);
  const confirm = useCallback(async () => {
    if (target === null || running.current) return false;
    running.current = true;
    setPending(true);
    setError(null);
    try {
      await latest.current.remove(target);
      setTarget(null);
      latest.current.onDeleted?.(target);
      return true;
    } catch (e) {
      setError(describeError(e));
      return false;
    } finally {
      running.current = false;
      setPending(false);
    }
  }, [target]);

  return { target, error, pending, ask, cancel, confirm };
}

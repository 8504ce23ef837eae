// A permission's current answer, asked on mount, whenever the main window
// comes back into focus (the user may have changed it in the system
// settings), and on demand.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onMainWindowFocus } from '@/app/window-helpers';

export function usePermissionWatcher<T>(check: () => Promise<T>): { status: T | 'checking'; recheck: () => Promise<void> } {
  const [status, setStatus] = useState<T | 'checking'>('checking');
  const checkRef = useRef(check);
  checkRef.current = check;
  const alive = useRef(true);
  const latest = useRef(0);

  const recheck = useCallback(async () => {
    const mine = ++latest.current;
    try {
      const answer = await checkRef.current();
      // Only the newest question's answer counts, and none once unmounted.
      if (alive.current && mine === latest.current) setStatus(answer);
    } catch {
      // A failing check leaves the status as it was.
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void recheck();
    let stop: (() => Promise<void>) | null = null;
    let cancelled = false;
    onMainWindowFocus(() => void recheck()).then(
      (unlisten) => {
        if (cancelled) void unlisten();
        else stop = unlisten;
      },
      () => {},
    );
    return () => {
      alive.current = false;
      cancelled = true;
      void stop?.();
    };
  }, [recheck]);

  return { status, recheck };
}

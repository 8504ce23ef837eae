import { useEffect, useRef } from 'react';

/** Ctrl or Meta with `key` (no Shift, no Alt) runs `action` while enabled, in place of the browser's own use of it. */
export function useCmdKey(key: string, action: () => void, enabled = true): void {
  // The latest action runs without re-installing the listener on each render.
  const actionRef = useRef(action);
  actionRef.current = action;
  useEffect(() => {
    if (!enabled) return;
    const wanted = key.toLowerCase();
    const onKeyDown = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
      if (event.key.toLowerCase() !== wanted) return;
      event.preventDefault();
      actionRef.current();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [key, enabled]);
}

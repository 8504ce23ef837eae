import { useEffect, useRef } from 'react';

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset', 'image', 'hidden']);

/** Whether keys sent to `target` are someone typing: a text field, a text area or editable content. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(target.type);
  return target.isContentEditable;
}

/**
 * Ctrl or Meta with `key` (no Shift, no Alt) runs `action` while enabled, in
 * place of the browser's own use of it; never while a text field has the
 * focus, where the keys belong to what is being typed.
 */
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
      if (isTextEntry(event.target)) return;
      event.preventDefault();
      actionRef.current();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [key, enabled]);
}

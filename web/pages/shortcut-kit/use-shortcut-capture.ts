// The capture dialog's keyboard: records the combination pressed and works
// out whether it can be saved. Listens only while the dialog is open.
import { useCallback, useEffect, useRef, useState } from 'react';

import { isShortcutAvailable, isShortcutRegistered } from '@/dictation/shortcut-binding';
import { classifyCombo, interpretKeyDown, MODIFIER_KEYS, type CapturedCombo, type CaptureStatus } from './shortcut-capture';
import { getShortcutTokens } from '../keyboard/shortcut-labels';

export interface ShortcutCaptureOptions {
  open: boolean;
  /** The binding's combination now: capturing it again is fine without asking. */
  currentCombo: string;
  isRegistered?: (combo: string) => Promise<boolean>;
  /** False when another program has taken it (the host tries the grab). */
  isAvailable?: (combo: string) => Promise<boolean>;
}

export interface ShortcutCapture {
  captured: CapturedCombo | null;
  status: CaptureStatus;
}

// Held by this program, or by another one: either way it cannot be had. A
// question that fails counts as a free combination.
async function isTaken(combo: string, ask: Required<Pick<ShortcutCaptureOptions, 'isRegistered' | 'isAvailable'>>): Promise<boolean> {
  if ((await ask.isRegistered(combo).catch(() => false)) === true) return true;
  // Only a plain "no" means taken; a host without the question answers nothing.
  return (await ask.isAvailable(combo).catch(() => true)) === false;
}

function toCaptured(combo: string): CapturedCombo {
  return { combo, display: getShortcutTokens(combo).join(' + '), source: 'webview', phase: 'release', durationMs: 0 };
}

export function useShortcutCapture({
  open,
  currentCombo,
  isRegistered = isShortcutRegistered,
  isAvailable = isShortcutAvailable,
}: ShortcutCaptureOptions): ShortcutCapture {
  const [state, setState] = useState<ShortcutCapture>({ captured: null, status: 'idle' });
  // Bumped by every change of the capture and by closing: a late availability answer is dropped.
  const ticket = useRef(0);
  const currentRef = useRef(currentCombo);
  currentRef.current = currentCombo;
  const askRef = useRef({ isRegistered, isAvailable });
  askRef.current = { isRegistered, isAvailable };

  const capture = useCallback((combo: string | null, status?: CaptureStatus) => {
    const mine = ++ticket.current;
    if (combo === null) {
      setState({ captured: null, status: status ?? 'idle' });
      return;
    }
    const kind = classifyCombo(combo);
    if (kind !== 'check') {
      setState({ captured: toCaptured(combo), status: kind });
      return;
    }
    if (combo === currentRef.current) {
      setState({ captured: toCaptured(combo), status: 'ok' });
      return;
    }
    setState({ captured: toCaptured(combo), status: 'checking' });
    void isTaken(combo, askRef.current).then((taken) => {
      if (ticket.current !== mine) return;
      setState({ captured: toCaptured(combo), status: taken ? 'taken_external' : 'ok' });
    });
  }, []);

  useEffect(() => {
    if (!open) return;
    ticket.current += 1;
    setState({ captured: null, status: 'idle' });
    let lastCombo: string | null = null;
    // A modifier counts as pressed alone once it is released with no key in between.
    let modifierAlone = false;

    const onKeyDown = (event: KeyboardEvent) => {
      const action = interpretKeyDown(event);
      if (action.type === 'pass') {
        modifierAlone = false;
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      if (action.type === 'modifier') {
        modifierAlone = true;
        return;
      }
      modifierAlone = false;
      if (action.type === 'ignore' || action.combo === lastCombo) return;
      lastCombo = action.combo;
      capture(action.combo);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (!MODIFIER_KEYS.has(event.key) || !modifierAlone) return;
      if (event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) return;
      modifierAlone = false;
      lastCombo = null;
      capture(null, 'native_unsupported');
    };
    const onBlur = () => {
      setState((s) => (s.status === 'idle' ? { ...s, status: 'os_intercepted' } : s));
    };
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('blur', onBlur);
    return () => {
      ticket.current += 1;
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [open, capture]);

  return state;
}

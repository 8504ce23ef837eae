// A step's way on: store the step, then open the next route.
import { useNavigate } from '@tanstack/react-router';
import { useCallback, useRef, useState } from 'react';
import type { ServerStep } from './onboarding-steps';
import { useOnboarding } from './use-onboarding';

/**
 * Stores `step`, then opens `to`. One call at a time; a failed store leaves
 * the user where they are, with the control usable again.
 */
export function useAdvanceTo(step: ServerStep, to: string) {
  const { advance } = useOnboarding();
  const navigate = useNavigate();
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const go = useCallback(async (): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    try {
      await advance(step);
    } catch {
      return false;
    } finally {
      running.current = false;
      setBusy(false);
    }
    await navigate({ to });
    return true;
  }, [advance, navigate, step, to]);
  return { go, busy };
}

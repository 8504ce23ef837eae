// The stored onboarding step, and moving it forward.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { useCallback, useRef, useState } from 'react';
import { useRpc } from '@/app/backend';
import type { ServerStep } from './onboarding-steps';

export interface OnboardingStatus {
  completed: boolean;
  step?: string | null;
}

export function useOnboarding() {
  const trpc = useRpc();
  const client = useQueryClient();
  const status = useQuery(trpc.onboarding.getStatus.queryOptions());
  const statusKey = trpc.onboarding.getStatus.queryKey();
  const mutation = useMutation({
    ...trpc.onboarding.setStep.mutationOptions(),
    onSuccess: () => client.invalidateQueries({ queryKey: statusKey }),
  });
  const { mutateAsync } = mutation;
  const advance = useCallback(async (step: ServerStep) => {
    await mutateAsync({ step });
  }, [mutateAsync]);
  return {
    status: status.data as OnboardingStatus | undefined,
    isLoading: status.isLoading,
    advance,
    isAdvancing: mutation.isPending,
  };
}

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

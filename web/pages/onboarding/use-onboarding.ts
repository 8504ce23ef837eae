// The stored onboarding step, and moving it forward.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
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


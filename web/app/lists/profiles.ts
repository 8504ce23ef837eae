// The profiles list and its mutations, read by the profiles, snippets and
// history pages. The card switch re-reads the server's record before writing,
// so a cached copy never overwrites an edit made elsewhere.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';

import { useRpc, type Profile, type RpcInputs } from '@/app/backend';
import { listState } from './list-state';

export type { Profile };
export type ProfileInput = RpcInputs['profiles']['save'];

/** The fields a save carries besides the id and the matcher, in the order the form keeps them. */
export const PROFILE_SCALAR_FIELDS = ['name', 'priority', 'promptContent', 'languages', 'cleanupEnabled', 'cleanupModel'] as const;

/** A stored profile as a save input: never its default flag nor its creation date. */
export function profileToInput(profile: Profile): ProfileInput {
  return {
    id: profile.id,
    name: profile.name,
    priority: profile.priority,
    promptContent: profile.promptContent,
    languages: [...profile.languages],
    cleanupEnabled: profile.cleanupEnabled,
    cleanupModel: profile.cleanupModel,
    matcher: { appIds: [...profile.matcher.appIds], customPatterns: [...profile.matcher.customPatterns] },
  };
}

export class ProfileGoneError extends Error {
  constructor() {
    super('Profile not found');
    this.name = 'ProfileGoneError';
  }
}

export function useProfiles() {
  const trpc = useRpc();
  const client = useQueryClient();
  const listOptions = trpc.profiles.list.queryOptions();
  // Settled, not only succeeded: a refused save may still mean the list moved on.
  const onSettled = () => client.invalidateQueries({ queryKey: listOptions.queryKey });
  const list = useQuery(listOptions);
  const saving = useMutation(trpc.profiles.save.mutationOptions({ onSettled }));
  const removing = useMutation(trpc.profiles.delete.mutationOptions({ onSettled }));

  const { mutateAsync: save } = saving;
  const { mutateAsync: removeAsync } = removing;
  const remove = useCallback((id: string) => removeAsync({ id }), [removeAsync]);

  const setCleanup = useCallback(
    async (profile: Pick<Profile, 'id'>, cleanupEnabled: boolean) => {
      const fresh = await client.query({ ...trpc.profiles.list.queryOptions(), staleTime: 0, retry: false });
      const current = fresh.find((p) => p.id === profile.id);
      if (!current) throw new ProfileGoneError();
      return save({ ...profileToInput(current), cleanupEnabled });
    },
    [client, trpc, save],
  );

  return { ...listState(list), save, remove, isRemoving: removing.isPending, setCleanup };
}

export function useProfileTemplates() {
  const trpc = useRpc();
  const query = useQuery(trpc.profiles.listTemplates.queryOptions());
  return { templates: query.data ?? [], isLoading: query.isLoading, error: query.error ?? null };
}

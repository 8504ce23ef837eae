// The snippets list and its mutations. The trigger check asks the backend
// directly, uncached: only the server knows every trigger right now.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';

import { rpcClient, useRpc, type Snippet } from '@/app/backend';
import { listState } from './list-state';

export type { Snippet };

export function findByTrigger(triggerPhrase: string): Promise<Snippet | null> {
  return rpcClient.snippets.findByTrigger.query({ triggerPhrase });
}

export function useSnippets() {
  const trpc = useRpc();
  const client = useQueryClient();
  const listOptions = trpc.snippets.list.queryOptions();
  // Settled, not only succeeded: a refused save may still mean the list moved on.
  const onSettled = () => client.invalidateQueries({ queryKey: listOptions.queryKey });
  const list = useQuery(listOptions);
  const saving = useMutation(trpc.snippets.save.mutationOptions({ onSettled }));
  const removing = useMutation(trpc.snippets.delete.mutationOptions({ onSettled }));
  const duplicating = useMutation(trpc.snippets.duplicate.mutationOptions({ onSettled }));

  const { mutateAsync: removeAsync } = removing;
  const { mutateAsync: duplicateAsync } = duplicating;
  const remove = useCallback((id: string) => removeAsync({ id }), [removeAsync]);
  const duplicate = useCallback((id: string) => duplicateAsync({ sourceId: id }), [duplicateAsync]);

  return { ...listState(list), save: saving.mutateAsync, remove, duplicate, findByTrigger };
}

// The snippets list and its mutations. The trigger check asks the backend
// directly, uncached: only the server knows every trigger right now.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';

import { rpcClient, useRpc, type RpcInputs, type Snippet } from '@/app/backend';
import { createCrudHooks } from '../profiles/create-crud-hooks';

export type SnippetInput = RpcInputs['snippets']['save'];

function useListKey() {
  const trpc = useRpc();
  return trpc.snippets.list.queryKey();
}

const useSnippetsCrud = createCrudHooks({
  useNodes: () => {
    const trpc = useRpc();
    const client = useQueryClient();
    // Settled, not only succeeded: a refused save may still mean the list moved on.
    const onSettled = () => client.invalidateQueries({ queryKey: trpc.snippets.list.queryKey() });
    return {
      list: useQuery(trpc.snippets.list.queryOptions()),
      save: useMutation(trpc.snippets.save.mutationOptions({ onSettled })),
      remove: useMutation(trpc.snippets.delete.mutationOptions({ onSettled })),
    };
  },
  selectItems: (data: Snippet[] | undefined) => data ?? [],
});

export function findByTrigger(triggerPhrase: string): Promise<Snippet | null> {
  return rpcClient.snippets.findByTrigger.query({ triggerPhrase }) as Promise<Snippet | null>;
}

export function useSnippets() {
  const crud = useSnippetsCrud();
  const trpc = useRpc();
  const client = useQueryClient();
  const listKey = useListKey();
  const duplicateMutation = useMutation(
    trpc.snippets.duplicate.mutationOptions({ onSettled: () => client.invalidateQueries({ queryKey: listKey }) }),
  );
  const duplicate = useCallback((id: string) => duplicateMutation.mutateAsync({ sourceId: id }) as Promise<Snippet>, [duplicateMutation]);
  return {
    snippets: crud.items,
    isLoading: crud.isLoading,
    isLoaded: crud.isLoaded,
    error: crud.error,
    retry: crud.retry,
    save: crud.save,
    remove: (id: string) => crud.remove({ id }),
    duplicate,
    findByTrigger,
    isSaving: crud.isSaving,
    isDeleting: crud.isRemoving,
    isDuplicating: duplicateMutation.isPending,
  };
}

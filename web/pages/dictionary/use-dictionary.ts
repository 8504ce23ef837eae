// The dictionary list and its mutations. The runtime keeps the same cached
// list, so a change here reaches the next dictation once it is refetched.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { toast } from 'sonner';

import { rpcClient, useRpc, type DictionaryEntry } from '@/app/backend';
import { cacheUserStamp, QUERY_STALE_TIME_MS, setQueryDataForStamp } from '@/app/backend/query-cache';
import { getCurrentCopy } from '@/i18n';
import { createCrudHooks } from '../profiles/create-crud-hooks';

const useDictionaryCrud = createCrudHooks({
  useNodes: () => {
    const trpc = useRpc();
    const client = useQueryClient();
    const onSettled = () => client.invalidateQueries({ queryKey: trpc.dictionary.list.queryKey() });
    return {
      list: useQuery(trpc.dictionary.list.queryOptions()),
      save: useMutation(trpc.dictionary.save.mutationOptions({ onSettled })),
      remove: useMutation(trpc.dictionary.delete.mutationOptions({ onSettled })),
    };
  },
  selectItems: (data: DictionaryEntry[] | undefined) => data ?? [],
});

export function useDictionary() {
  const crud = useDictionaryCrud();
  const trpc = useRpc();
  const client = useQueryClient();
  const listKey = trpc.dictionary.list.queryKey();
  const { remove: removeAsync } = crud;

  // Resolves once the backend has deleted it: the confirmation waits for that.
  const remove = useCallback(
    async (id: string) => {
      await removeAsync({ id });
      toast.success(getCurrentCopy().toasts.dictionary.deleted);
    },
    [removeAsync],
  );

  const findByTerm = useCallback(
    (text: string) => {
      const wanted = text.trim().toLowerCase();
      return crud.items.find((e) => e.term.toLowerCase() === wanted) ?? null;
    },
    [crud.items],
  );

  /** Whether the cached list can be trusted for a duplicate check: loaded, and fresh. */
  const isListCurrent = useCallback(() => {
    const state = client.getQueryState(listKey);
    if (!state || state.status !== 'success' || state.isInvalidated) return false;
    return Date.now() - state.dataUpdatedAt < QUERY_STALE_TIME_MS;
  }, [client, listKey]);

  /**
   * The server's list now, straight from the backend (it fails at once, not
   * after the page query's retries), put in the cache for everyone unless
   * the signed-in user changed while it was on its way.
   */
  const fetchCurrent = useCallback(async () => {
    const stamp = cacheUserStamp(client);
    const fresh = (await rpcClient.dictionary.list.query()) as DictionaryEntry[];
    return setQueryDataForStamp(client, stamp, listKey, fresh);
  }, [client, listKey]);

  return {
    entries: crud.items,
    isLoading: crud.isLoading,
    isLoaded: crud.isLoaded,
    listError: crud.error,
    retry: crud.retry,
    save: crud.save,
    remove,
    findByTerm,
    isSaving: crud.isSaving,
    isListCurrent,
    fetchCurrent,
  };
}

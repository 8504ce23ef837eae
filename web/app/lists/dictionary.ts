// The dictionary list and its mutations. The runtime keeps the same cached
// list, so a change here reaches the next dictation once it is refetched.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';

import { rpcClient, useRpc, type DictionaryEntry } from '@/app/backend';
import { listState } from './list-state';

export type { DictionaryEntry };

export function useDictionary() {
  const trpc = useRpc();
  const client = useQueryClient();
  const listOptions = trpc.dictionary.list.queryOptions();
  const onSettled = () => client.invalidateQueries({ queryKey: listOptions.queryKey });
  const list = useQuery(listOptions);
  const saving = useMutation(trpc.dictionary.save.mutationOptions({ onSettled }));
  const removing = useMutation(trpc.dictionary.delete.mutationOptions({ onSettled }));

  const { mutateAsync: removeAsync } = removing;
  const remove = useCallback((id: string) => removeAsync({ id }), [removeAsync]);

  /**
   * The list as the server holds it, for the duplicate check: the cached one
   * while it is fresh, else asked for once. A load already on its way is left
   * alone (the runtime and the page wait for its retries) and the check asks
   * beside it, so that it never waits out those retries itself.
   */
  const current = useCallback(async () => {
    const options = trpc.dictionary.list.queryOptions();
    if (client.getQueryState(options.queryKey)?.fetchStatus !== 'fetching') return client.query({ ...options, retry: false });
    return rpcClient.dictionary.list.query();
  }, [client, trpc]);

  return { ...listState(list), save: saving.mutateAsync, remove, current };
}

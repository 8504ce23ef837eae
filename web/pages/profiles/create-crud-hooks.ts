// One shape for the list pages' data hooks (profiles, snippets, dictionary):
// a list query and two mutations, exposed as promise-returning calls.
import type { UseMutationResult, UseQueryResult } from '@tanstack/react-query';

export interface CrudNodes<TData, TSaveInput, TSaved, TRemoveInput, TRemoved> {
  list: UseQueryResult<TData, unknown>;
  save: UseMutationResult<TSaved, unknown, TSaveInput>;
  remove: UseMutationResult<TRemoved, unknown, TRemoveInput>;
}

export interface CrudConfig<TData, TItem, TSaveInput, TSaved, TRemoveInput, TRemoved> {
  useNodes: () => CrudNodes<TData, TSaveInput, TSaved, TRemoveInput, TRemoved>;
  selectItems: (data: TData | undefined) => TItem[];
}

export interface CrudHook<TItem, TSaveInput, TSaved, TRemoveInput, TRemoved> {
  items: TItem[];
  isLoading: boolean;
  /** True once the list has answered, even with nothing. */
  isLoaded: boolean;
  error: unknown;
  /** Asks for the list again (after a failed load). */
  retry: () => Promise<unknown>;
  save: (input: TSaveInput) => Promise<TSaved>;
  remove: (input: TRemoveInput) => Promise<TRemoved>;
  isSaving: boolean;
  isRemoving: boolean;
}

export function createCrudHooks<TData, TItem, TSaveInput, TSaved, TRemoveInput, TRemoved>(
  config: CrudConfig<TData, TItem, TSaveInput, TSaved, TRemoveInput, TRemoved>,
): () => CrudHook<TItem, TSaveInput, TSaved, TRemoveInput, TRemoved> {
  return function useCrud() {
    const nodes = config.useNodes();
    return {
      items: config.selectItems(nodes.list.data),
      isLoading: nodes.list.isLoading,
      isLoaded: nodes.list.data !== undefined,
      error: nodes.list.error ?? null,
      retry: () => nodes.list.refetch(),
      save: (input) => nodes.save.mutateAsync(input),
      remove: (input) => nodes.remove.mutateAsync(input),
      isSaving: nodes.save.isPending,
      isRemoving: nodes.remove.isPending,
    };
  };
}

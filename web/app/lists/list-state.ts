// What every list page reads of its server list: the items, whether an
// answer came, the last load's error and a way to ask again.
import type { UseQueryResult } from '@tanstack/react-query';

export interface ListState<T> {
  items: readonly T[];
  /** True once an answer came, even an empty one; stays true when a later refetch fails. */
  isLoaded: boolean;
  error: unknown;
  retry: () => unknown;
}

const NONE: readonly never[] = Object.freeze([]);

export function listState<T>(query: UseQueryResult<T[], unknown>): ListState<T> {
  return {
    items: query.data ?? NONE,
    isLoaded: query.data !== undefined,
    error: query.error ?? null,
    retry: query.refetch,
  };
}

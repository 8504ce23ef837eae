// The dictation history: the 50 newest sessions, deleting one, clearing all,
// and how many finished dictations still wait in the outbox to be reported.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo, useSyncExternalStore } from 'react';

import { useSession } from '@/app/auth/use-auth';
import { useRpc, type SessionItem } from '@/app/backend';
import { dictationOutbox } from '@/dictation/dictation-outbox';
import { resumeOutboxDrain } from '@/dictation/dictation-runtime';

export const HISTORY_LIMIT = 50;

export interface HistoryItem {
  id: string;
  startedAt: Date;
  finalText: string | null;
  /** Whole seconds of speech. */
  sttDuration: number;
  targetAppBundleId: string | null;
  /** The focused window's title: anything a page or document chose. Text only. */
  targetAppName: string | null;
  profileId: string | null;
}

export function toHistoryItem(item: SessionItem): HistoryItem {
  return {
    id: item.id,
    startedAt: item.startedAt instanceof Date ? item.startedAt : new Date(item.startedAt),
    finalText: item.finalText ?? null,
    sttDuration: item.sttDuration,
    targetAppBundleId: item.targetAppBundleId ?? null,
    targetAppName: item.targetAppName ?? null,
    profileId: item.profileId ?? null,
  };
}

function isNotFound(error: unknown): boolean {
  const data = typeof error === 'object' && error !== null ? (error as { data?: { code?: unknown } }).data : undefined;
  return data?.code === 'NOT_FOUND';
}

/** What the history needs of the outbox and of the runtime that drains it. */
export interface HistoryOutbox {
  cancelDrain(): Promise<void>;
  clear(userId?: string): Promise<void>;
  resumeDrain(): void;
  subscribe(listener: () => void): () => void;
  getPendingCount(userId?: string): number;
}

export const windowHistoryOutbox: HistoryOutbox = {
  cancelDrain: () => dictationOutbox.cancelDrain(),
  clear: (userId) => dictationOutbox.clear(userId),
  resumeDrain: () => resumeOutboxDrain(),
  subscribe: (listener) => dictationOutbox.subscribe(listener),
  getPendingCount: (userId) => dictationOutbox.getPendingCount(userId),
};

/** Drops the unsent reports of `userId` (all of them when no user is given). */
export function clearPendingDictations(userId?: string, outbox: HistoryOutbox = windowHistoryOutbox): Promise<void> {
  return outbox.clear(userId);
}

export interface DictationHistoryOptions {
  outbox?: HistoryOutbox;
}

export function useDictationHistory(options: DictationHistoryOptions = {}) {
  const outbox = options.outbox ?? windowHistoryOutbox;
  const trpc = useRpc();
  const client = useQueryClient();
  const session = useSession();
  const userId = session.data?.user.id ?? session.data?.session.userId;

  const list = useQuery(trpc.dictation.listSessions.queryOptions({ limit: HISTORY_LIMIT }));
  const items = useMemo(() => (list.data?.items ?? []).map(toHistoryItem), [list.data]);

  const invalidate = useCallback(() => client.invalidateQueries(trpc.dictation.listSessions.pathFilter()), [client, trpc]);

  const deleteSession = trpc.dictation.deleteSession.mutationOptions().mutationFn!;
  // Keyed as the procedures they call: backend calls wait for the network.
  const deletion = useMutation({
    mutationKey: trpc.dictation.deleteSession.mutationKey(),
    mutationFn: async (input: { id: string }, context) => {
      try {
        await deleteSession(input, context);
      } catch (error) {
        // Already gone (another window or device): what was asked is done.
        if (!isNotFound(error)) throw error;
      }
    },
    onSuccess: invalidate,
  });

  const clearSessions = trpc.dictation.clearAllSessions.mutationOptions().mutationFn!;
  const clearing = useMutation({
    mutationKey: trpc.dictation.clearAllSessions.mutationKey(),
    mutationFn: async (_: void, context) => {
      // A drain still running would report sessions again after the backend forgot them.
      await outbox.cancelDrain();
      try {
        const result = await clearSessions(undefined, context);
        await invalidate();
        // Without a known user the clear would drop other accounts' reports too.
        if (userId) await outbox.clear(userId);
        return result;
      } finally {
        outbox.resumeDrain();
      }
    },
  });

  const subscribe = useCallback((listener: () => void) => outbox.subscribe(listener), [outbox]);
  const readCount = useCallback(() => (userId ? outbox.getPendingCount(userId) : 0), [outbox, userId]);
  const pendingCount = useSyncExternalStore(subscribe, readCount, readCount);

  const { mutateAsync: deleteAsync } = deletion;
  const { mutateAsync: clearAsync } = clearing;
  const remove = useCallback((id: string) => deleteAsync({ id }).then(() => undefined), [deleteAsync]);
  const clearAll = useCallback(() => clearAsync(), [clearAsync]);
  const refresh = useCallback(() => list.refetch().then(() => undefined), [list]);

  return {
    items,
    hasMore: Boolean(list.data?.nextCursor),
    isLoading: list.isLoading,
    /** True once a list arrived, also when a later refetch failed; the danger actions wait for it. */
    isLoaded: list.data !== undefined,
    error: list.error ?? null,
    refresh,
    remove,
    isDeleting: deletion.isPending,
    deleteError: deletion.error ?? null,
    clearAll,
    isClearing: clearing.isPending,
    clearError: clearing.error ?? null,
    pendingCount,
  };
}

// Long-running activities (a dictation) tell the quit guard and the updater
// whether they are active and how to end them.

export type SessionCancelReason = 'app_quit' | 'app_update';

export interface SessionProbe {
  label: string;
  isActive(): boolean;
  cancel(reason: SessionCancelReason): Promise<void>;
}

// Map keeps insertion order, and a replacement keeps the original slot.
const probes = new Map<string, SessionProbe>();

export function registerSessionProbe(id: string, probe: SessionProbe): () => void {
  probes.set(id, probe);
  return () => {
    // A late unregister of a replaced probe must not remove its successor.
    if (probes.get(id) === probe) probes.delete(id);
  };
}

function activeProbes(): SessionProbe[] {
  return [...probes.values()].filter((probe) => {
    try {
      return probe.isActive();
    } catch (error) {
      console.error('[session-probes] isActive failed:', error);
      return false;
    }
  });
}

export function getActiveSessionLabels(): string[] {
  return activeProbes().map((probe) => probe.label);
}

/**
 * Cancels the probes active now, all at once. Settles once every cancel has
 * settled (so nothing is still ending when the caller goes on), then rejects
 * with the first failure, if any.
 */
export async function cancelActiveSessions(reason: SessionCancelReason): Promise<void> {
  const results = await Promise.allSettled(activeProbes().map(async (probe) => probe.cancel(reason)));
  const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failed) throw failed.reason;
}

/** Tests only. */
export function clearSessionProbesForTests(): void {
  probes.clear();
}

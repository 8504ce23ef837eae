// Whether the backend answers at all. A request that got no answer (the
// server stopped, the network gone) marks it unreachable; any answer marks it
// back. The page shell shows a notice meanwhile and tries again by itself.
type Listener = (unreachable: boolean) => void;

let unreachable = false;
const listeners = new Set<Listener>();

function set(next: boolean): void {
  if (next === unreachable) return;
  unreachable = next;
  for (const listener of [...listeners]) listener(next);
}

export function noteBackendUnreachable(): void {
  set(true);
}

export function noteBackendAnswered(): void {
  set(false);
}

export function backendUnreachable(): boolean {
  return unreachable;
}

export function subscribeReachability(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/**
 * True for a failure where no answer came back: an RPC error without any
 * HTTP status, or the route guard's "could not ask". A refusal (4xx, 5xx)
 * is an answer and says the server is up.
 */
export function isNoAnswerError(error: unknown): boolean {
  if (typeof error !== 'object' || error === null) return false;
  const e = error as { name?: unknown; data?: unknown; shape?: unknown; meta?: { response?: unknown } };
  if (e.name === 'GuardUnavailableError') return true;
  if (e.name !== 'TRPCClientError') return false;
  return e.data == null && e.shape == null && e.meta?.response == null;
}

/** The delay before the next try of a run of failures: a few seconds, doubling, at most a minute. */
export function outageRetryDelay(failures: number): number {
  return Math.min(3000 * 2 ** Math.max(0, failures), 60_000);
}

/** Tests only. */
export function resetReachabilityForTests(): void {
  unreachable = false;
  listeners.clear();
}

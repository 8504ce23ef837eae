// The signed-in session as pages see it: read on first use, when the page
// becomes visible again (at most once per 5 s), when the network comes back,
// and after every sign-in, sign-up or sign-out.
import { authClient, type AuthError, type AuthSession } from './auth-client';

export interface SessionSnapshot {
  data: AuthSession | null;
  isPending: boolean;
  error: AuthError | null;
}

export interface SessionState extends SessionSnapshot {
  refetch: (options?: { fresh?: boolean }) => Promise<void>;
}

export const VISIBILITY_REFRESH_INTERVAL_MS = 5000;

type Listener = () => void;

export class SessionStore {
  private snapshot: SessionSnapshot = { data: null, isPending: true, error: null };
  private readonly listeners = new Set<Listener>();
  private started = false;
  private sequence = 0;
  private lastVisibleRefresh = 0;
  private stopWatching: (() => void) | null = null;

  constructor(
    private readonly read: (options: { fresh?: boolean }) => ReturnType<typeof authClient.getSession> = (options) =>
      authClient.getSession(options),
  ) {}

  getSnapshot = (): SessionSnapshot => this.snapshot;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    this.start();
    return () => {
      this.listeners.delete(listener);
    };
  };

  /**
   * Reads the session now; a newer read wins over an older one still running.
   * `fresh` bypasses the server's cookie cache (to see a just-verified address).
   */
  refetch = async (options: { fresh?: boolean } = {}): Promise<void> => {
    const id = ++this.sequence;
    const answer = await this.read(options);
    if (id !== this.sequence) return;
    if (answer.error) {
      // A failed read keeps what we knew: a flaky network must not sign the user out.
      this.set({ data: this.snapshot.data, isPending: false, error: answer.error });
    } else {
      this.set({ data: answer.data ?? null, isPending: false, error: null });
    }
  };

  /** The session cookie is gone from this device: signed out, whatever a read in flight says. */
  forget(): void {
    ++this.sequence;
    this.set({ data: null, isPending: false, error: null });
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    void this.refetch();
    if (typeof document === 'undefined' || typeof window === 'undefined') return;
    const onVisible = () => {
      if (document.visibilityState !== 'visible') return;
      const now = Date.now();
      if (now - this.lastVisibleRefresh < VISIBILITY_REFRESH_INTERVAL_MS) return;
      this.lastVisibleRefresh = now;
      void this.refetch();
    };
    const onOnline = () => void this.refetch();
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('online', onOnline);
    this.lastVisibleRefresh = Date.now();
    this.stopWatching = () => {
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('online', onOnline);
    };
  }

  /** Tests: back to the state before first use. */
  reset(): void {
    this.stopWatching?.();
    this.stopWatching = null;
    this.started = false;
    this.sequence += 1;
    this.snapshot = { data: null, isPending: true, error: null };
  }

  private set(next: SessionSnapshot): void {
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }
}

/** This window's session. */
export const sessionStore = new SessionStore();

// The user the route guard last decided for (null: nobody signed in);
// undefined until it has asked. The session store may first be read after a
// sign-in the guard has not seen yet, and that must still move the router on.
let guardedUserId: string | null | undefined;
let caughtUp = false;

export function noteUserSeenByGuard(userId: string | null): void {
  guardedUserId = userId;
}

/**
 * True once per page life when the store's first answer holds a user the
 * guard has not decided for; the guard's next run then sees them. Once only,
 * so a store and a guard that keep disagreeing cannot loop.
 */
export function takeMissedSignIn(storeUserId: string | null): boolean {
  if (caughtUp || storeUserId === null || guardedUserId !== null) return false;
  caughtUp = true;
  return true;
}

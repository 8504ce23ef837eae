// An editor's passing state (an error, a half-typed tag, a preview) belongs
// to one opening: a new session starts without it, in the same render.
import { useState } from 'react';

export function useSessionReset(sessionKey: unknown, reset: () => void): void {
  const [last, setLast] = useState(sessionKey);
  if (last !== sessionKey) {
    setLast(sessionKey);
    reset();
  }
}

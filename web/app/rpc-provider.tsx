// The backend client's provider, mounted inside the query cache. Pass-through
// until the backend client exists.
import type { ReactNode } from 'react';

export function RpcProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}

// A "sorvel://settings/api-keys…" link opens the API-keys page; the route
// guard still decides whether the user may see it.
import { useRouter } from '@tanstack/react-router';
import { useEffect } from 'react';
import { apiKeysRouteFor, onDeepLink } from '@/app/deep-links';

export function ApiKeysBoot(): null {
  const router = useRouter();
  useEffect(() => {
    let disposed = false;
    let off: (() => void) | null = null;
    onDeepLink((url) => {
      const route = apiKeysRouteFor(url);
      if (route) void router.navigate({ href: route });
    }).then(
      (unsubscribe) => {
        if (disposed) unsubscribe();
        else off = unsubscribe;
      },
      (error: unknown) => console.error('[api-keys-boot] deep-link init failed:', error),
    );
    return () => {
      disposed = true;
      off?.();
    };
  }, [router]);
  return null;
}

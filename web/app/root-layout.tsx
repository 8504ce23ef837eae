// The root route's layout: providers, the feature boots (mounted once the
// first route has resolved, kept across navigation) and the page.
import { Outlet } from '@tanstack/react-router';
import { lazy, Suspense } from 'react';
import { AppProviders } from '@/app/app-providers';

// The boots pull in the dictation runtime, sign-in, speech and polishing: far
// more script than the first screen needs, so they load beside it, not before.
let bootsModule: Promise<typeof import('@/app/feature-boots')> | null = null;

/** The boots' module, fetched once; tests wait on it before looking for the boots' effects. */
export function loadFeatureBoots(): Promise<typeof import('@/app/feature-boots')> {
  bootsModule ??= import('@/app/feature-boots');
  return bootsModule;
}

const FeatureBoots = lazy(() => loadFeatureBoots().then((m) => ({ default: m.FeatureBoots })));

export function RootLayout() {
  return (
    <AppProviders>
      <Suspense fallback={null}>
        <FeatureBoots />
      </Suspense>
      <Outlet />
    </AppProviders>
  );
}

// The root route's layout: providers, the feature boots (mounted once the
// first route has resolved, kept across navigation), then the window chrome
// around the page.
import { lazy, Suspense } from 'react';
import { AppProviders } from '@/app/app-providers';
import { Shell } from '@/pages/shell/app-shell';
import { GuardedOutlet } from '@/pages/shell/guarded-outlet';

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
      <Shell>
        <GuardedOutlet />
      </Shell>
    </AppProviders>
  );
}

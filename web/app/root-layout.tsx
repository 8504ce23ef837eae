// The root route's layout: providers, the feature boots (mounted once the
// first route has resolved, kept across navigation) and the page.
import { Outlet } from '@tanstack/react-router';
import { AppProviders } from '@/app/app-providers';
import { FeatureBoots } from '@/app/feature-boots';

export function RootLayout() {
  return (
    <AppProviders>
      <FeatureBoots />
      <Outlet />
    </AppProviders>
  );
}

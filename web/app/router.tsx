// The main window's router. The route tree grows with the pages; the root
// layout holds the providers and the feature boots.
import { createRootRoute, createRoute, createRouter, type AnyRouter } from '@tanstack/react-router';
import { HomeScreen } from '@/app/home-screen';
import { RootLayout } from '@/app/root-layout';

export const rootRoute = createRootRoute({ component: RootLayout });

const homeRoute = createRoute({ getParentRoute: () => rootRoute, path: '/', component: HomeScreen });

export const routeTree = rootRoute.addChildren([homeRoute]);

export function createAppRouter(options: { routeTree?: typeof routeTree } = {}): AnyRouter {
  return createRouter({ routeTree: options.routeTree ?? routeTree });
}

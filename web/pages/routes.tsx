// The main window's route tree. Every path is matched exactly; pages load on
// first visit and stay loaded. The root guard runs before every navigation.
import {
  createRootRoute,
  createRoute,
  createRouter,
  isRedirect,
  lazyRouteComponent,
  type AnyRouter,
} from '@tanstack/react-router';
import { isNoAnswerError, noteBackendAnswered, noteBackendUnreachable, resetReachabilityForTests } from '@/app/backend/reachability';
import { forgetGuardAnswersForTests, guardLastSawSignedIn, guardMacRoute, liveGuardSources, onboardingGuard } from './route-guards';

export interface RootContext {
  /**
   * Set when the guard could not ask the backend. The shell then shows the
   * page with a notice when the user was signed in (what the page already
   * holds stays useful), else a retry view in its place; it tries again by itself.
   */
  guardFailure: Error | null;
  /** With a failure: the guard's last answer was a signed-in user. */
  signedInBefore: boolean;
}

type RootGuard = (path: string) => Promise<void>;

const liveGuard: RootGuard = (path) => onboardingGuard(path, liveGuardSources);
let rootGuard: RootGuard = liveGuard;

/** Tests: a guard fed from stubs, or null for the live one; either starts with nothing remembered. */
export function setRootGuardForTests(guard: RootGuard | null): void {
  rootGuard = guard ?? liveGuard;
  forgetGuardAnswersForTests();
  resetReachabilityForTests();
}

// Nothing of the root layout (query cache, window chrome, the boots' loader)
// shows before the guard has answered, so its script loads while the guard
// asks, not before the first screen's.
let rootLayoutModule: Promise<typeof import('@/app/root-layout')> | null = null;
function loadRootLayout(): Promise<typeof import('@/app/root-layout')> {
  rootLayoutModule ??= import('@/app/root-layout');
  return rootLayoutModule;
}

export const rootRoute = createRootRoute({
  component: lazyRouteComponent(loadRootLayout, 'RootLayout'),
  beforeLoad: async ({ location }): Promise<RootContext> => {
    void loadRootLayout();
    try {
      await rootGuard(location.pathname);
      noteBackendAnswered();
      return { guardFailure: null, signedInBefore: false };
    } catch (error) {
      if (isRedirect(error)) {
        noteBackendAnswered();
        throw error;
      }
      if (isNoAnswerError(error)) noteBackendUnreachable();
      // Failing here would replace the root layout and its boots with the
      // router's error view; the shell shows the failure instead.
      return { guardFailure: error instanceof Error ? error : new Error(String(error)), signedInBefore: guardLastSawSignedIn() };
    }
  },
});

function page(path: string, load: () => Promise<Record<string, unknown>>, name: string) {
  return createRoute({ getParentRoute: () => rootRoute, path, component: lazyRouteComponent(load, name) });
}

function macOnly(path: string, fallback: string) {
  return createRoute({ getParentRoute: () => rootRoute, path, beforeLoad: () => guardMacRoute(fallback) });
}

const signInRoute = page('/', () => import('./sign-in/sign-in-page'), 'SignInPage');
const aboutRoute = page('/about', () => import('./about/about-page'), 'AboutPage');
const accountRoute = page('/account', () => import('./account/account-page'), 'AccountPage');
const apiKeysRoute = page('/api-keys', () => import('./api-keys/api-keys-page'), 'ApiKeysPage');
const calendarsRoute = macOnly('/calendars', '/history');
const changelogRoute = page('/changelog', () => import('./changelog/changelog-page'), 'ChangelogPage');
const dictionaryRoute = page('/dictionary', () => import('./dictionary/dictionary-page'), 'DictionaryPage');
const generalRoute = page('/general', () => import('./general/general-page'), 'GeneralPage');
const historyRoute = page('/history', () => import('./history/history-page'), 'HistoryPage');
const meetingsRoute = macOnly('/meetings', '/history');
const profilesRoute = page('/profiles', () => import('./profiles/profiles-page'), 'ProfilesPage');
const shortcutsRoute = page('/shortcuts', () => import('./shortcuts/shortcuts-page'), 'ShortcutsPage');
const snippetsRoute = page('/snippets', () => import('./snippets/snippets-page'), 'SnippetsPage');

// The children are covered by the parent's guard.
const transcriptsRoute = macOnly('/transcripts', '/history');
const transcriptsIndexRoute = createRoute({ getParentRoute: () => transcriptsRoute, path: '/' });
const transcriptRoute = createRoute({
  getParentRoute: () => transcriptsRoute,
  path: '$captureId',
  validateSearch: (search: Record<string, unknown>): { match?: string; q?: string } => ({
    ...(typeof search.match === 'string' ? { match: search.match } : {}),
    ...(typeof search.q === 'string' ? { q: search.q } : {}),
  }),
});

const onboardingRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/onboarding',
  component: lazyRouteComponent(() => import('./onboarding/onboarding-layout'), 'OnboardingLayout'),
});

function step(path: string, load: () => Promise<Record<string, unknown>>, name: string) {
  return createRoute({ getParentRoute: () => onboardingRoute, path, component: lazyRouteComponent(load, name) });
}

function macOnlyStep(path: string) {
  return createRoute({ getParentRoute: () => onboardingRoute, path, beforeLoad: () => guardMacRoute('/onboarding/hotkey') });
}

const accessibilityStep = macOnlyStep('accessibility');
const hotkeyStep = step('hotkey', () => import('./onboarding/hotkey-step'), 'HotkeyStep');
const microphoneStep = step('microphone', () => import('./onboarding/microphone-step'), 'MicrophoneStep');
const notificationsStep = step('notifications', () => import('./onboarding/notifications-step'), 'NotificationsStep');
const screenRecordingStep = macOnlyStep('screen-recording');
const sonioxKeyStep = step('soniox-key', () => import('./onboarding/soniox-key-step'), 'SonioxKeyStep');
const successStep = step('success', () => import('./onboarding/success-step'), 'SuccessStep');
const welcomeStep = step('welcome', () => import('./onboarding/welcome-step'), 'WelcomeStep');

export const routeTree = rootRoute.addChildren([
  signInRoute,
  aboutRoute,
  accountRoute,
  apiKeysRoute,
  calendarsRoute,
  changelogRoute,
  dictionaryRoute,
  generalRoute,
  historyRoute,
  meetingsRoute,
  profilesRoute,
  shortcutsRoute,
  snippetsRoute,
  transcriptsRoute.addChildren([transcriptsIndexRoute, transcriptRoute]),
  onboardingRoute.addChildren([
    accessibilityStep,
    hotkeyStep,
    microphoneStep,
    notificationsStep,
    screenRecordingStep,
    sonioxKeyStep,
    successStep,
    welcomeStep,
  ]),
]);

export function createAppRouter(options: { routeTree?: typeof routeTree; history?: Parameters<typeof createRouter>[0]['history'] } = {}): AnyRouter {
  return createRouter({ routeTree: options.routeTree ?? routeTree, history: options.history });
}

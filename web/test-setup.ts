import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Without vitest globals, Testing Library cannot register its own cleanup.
afterEach(() => cleanup());

// jsdom has no layout; the router scrolls on navigation.
if (typeof window !== 'undefined') window.scrollTo = () => {};

// The whole suite runs files side by side; on a busy two-core machine a
// page's answer can take seconds. The limit is only there so that a test that
// would hang fails, well within the test's own time.
configure({ asyncUtilTimeout: 20_000 });

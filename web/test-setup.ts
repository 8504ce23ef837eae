import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Without vitest globals, Testing Library cannot register its own cleanup.
afterEach(() => cleanup());

// jsdom has no layout; the router scrolls on navigation.
if (typeof window !== 'undefined') window.scrollTo = () => {};

// The whole suite runs files side by side; on a two-core machine a page's
// answer can take longer than the one-second default of findBy and waitFor.
configure({ asyncUtilTimeout: 5000 });

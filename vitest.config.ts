import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';
import { readFileSync } from 'node:fs';

const root = resolve(import.meta.dirname, 'web');
const settings = JSON.parse(readFileSync(resolve(import.meta.dirname, 'config/build-settings.json'), 'utf8'));

export default defineConfig({
  plugins: [react()],
  resolve: { alias: { '@': root } },
  define: { __SORVEL_BUILD_SETTINGS__: JSON.stringify(settings) },
  test: {
    include: ['web/**/*.test.{ts,tsx}', 'tests/peers/**/*.test.{ts,mjs}'],
    // Files that need Node (stand-ins) start with: // @vitest-environment node
    environment: 'jsdom',
    setupFiles: ['web/test-setup.ts'],
    // Only catches a hang: tests wait for states, and a busy machine can make a slow one take many times its usual time.
    testTimeout: 60_000,
    // Hooks start stand-ins and servers, which a busy machine also slows down.
    hookTimeout: 60_000,
  },
});

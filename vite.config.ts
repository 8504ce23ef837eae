import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { resolve } from 'node:path';
import { readFileSync } from 'node:fs';

const root = resolve(import.meta.dirname, 'web');
const settings = JSON.parse(readFileSync(resolve(import.meta.dirname, 'config/build-settings.json'), 'utf8'));

// The kit gallery ships only in development builds (SORVEL_GALLERY=1); the dev
// server serves it anyway.
const gallery: Record<string, string> = process.env.SORVEL_GALLERY
  ? { gallery: resolve(root, 'gallery.html'), 'page-preview': resolve(root, 'page-preview.html') }
  : {};

export default defineConfig({
  root,
  base: '/',
  plugins: [react(), tailwindcss()],
  resolve: { alias: { '@': root } },
  define: { __SORVEL_BUILD_SETTINGS__: JSON.stringify(settings) },
  build: {
    outDir: resolve(import.meta.dirname, process.env.SORVEL_WEB_OUT ?? 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    // WebKit fetches a preloaded module again on our scheme instead of reusing
    // the response, so preload links only double the requests.
    modulePreload: false,
    rollupOptions: {
      // The kit's modules only define components: one taken from the barrel
      // must not pull every other one (and its Radix parts) into the first screen.
      treeshake: { moduleSideEffects: [{ test: /[\\/]web[\\/]ui[\\/][^\\/]+\.tsx?$/, sideEffects: false }] },
      input: {
        index: resolve(root, 'index.html'),
        island: resolve(root, 'island.html'),
        ...gallery,
      },
      output: {
        // The one global style sheet keeps its name whichever chunk imports it.
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/globals-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
});

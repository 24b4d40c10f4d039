import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // Relative asset paths: the desktop bridge serves the page from whatever port it gets.
  base: './',
  server: { port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true, chunkSizeWarningLimit: 1500 },
  test: {
    globals: true,
    setupFiles: ['./src/test-setup.ts'],
    // Screens render the whole catalogue in jsdom; on a busy machine that takes seconds.
    testTimeout: 30_000,
    // Vitest leaves a core to itself by default, which on a two-core machine is one worker for
    // every file; the files run alone while it waits on them, so every core works.
    maxWorkers: availableParallelism(),
    // A DOM costs about a second to set up in every file that has one: components get jsdom,
    // logic runs in plain Node. A logic file that needs a browser object says so in its first
    // line (`// @vitest-environment jsdom`).
    projects: [
      { extends: true, test: { name: 'components', environment: 'jsdom', include: ['src/**/*.test.tsx'] } },
      { extends: true, test: { name: 'logic', environment: 'node', include: ['src/**/*.test.ts'] } },
    ],
  },
});

// Import rules that keep the interface's layers apart; types, unused names and style are tsc's.
//
// - src/bridge is the one place that calls the core. Screens, the shell and the components reach
//   the core through src/services; shell/shellApi.ts, the gateway to the desktop shell's own
//   commands, is the one file outside services that talks to the bridge itself.
// - A screen (src/screens/<Screen>/) never imports another screen: what two screens share lives
//   in services or components.
// - No import cycles.
// Tests are left out: nothing imports them, so they close no cycle, and they stand outside the
// layers (they mock the bridge and build its records).
import { readdirSync } from 'node:fs';
import tsParser from '@typescript-eslint/parser';
import importX, { createNodeResolver } from 'eslint-plugin-import-x';

const screens = readdirSync(new URL('./src/screens', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const zones = [
  {
    target: ['./src/screens', './src/shell', './src/components'],
    from: './src/bridge',
    message: 'Reach the core through src/services (services/core.ts has its types and error helpers).',
  },
  ...screens.map((screen) => ({
    target: `./src/screens/${screen}`,
    from: './src/screens',
    except: [`./${screen}`],
    message: 'A screen does not import another screen: move the shared piece to services or components.',
  })),
];

export default [
  { ignores: ['**/*.test.{ts,tsx}', 'src/test-setup.ts'] },
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { parser: tsParser },
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json'] })],
    },
    rules: {
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      'import-x/no-restricted-paths': ['error', { basePath: import.meta.dirname, zones }],
    },
  },
  {
    files: ['src/shell/shellApi.ts'],
    rules: { 'import-x/no-restricted-paths': 'off' },
  },
];

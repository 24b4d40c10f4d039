import type { ShellApi } from './shellApi';

// A desktop shell for tests: version 1.2.3, no update on offer, every question answered "no";
// `overrides` replace any of them.
export function fakeShell(overrides: Partial<ShellApi> = {}): ShellApi {
  return {
    appVersion: async () => '1.2.3',
    checkForUpdate: async () => null,
    downloadAndInstall: async () => {},
    relaunch: async () => {},
    ask: async () => false,
    ...overrides,
  };
}

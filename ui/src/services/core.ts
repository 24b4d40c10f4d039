// The core's vocabulary for the screens, the shell and the components: the records its commands
// answer, its error class and the helpers that read an error. Calls to the core go through the
// other service modules.
export type * from '../bridge/types';
export { CommandError, errorKind, errorMessage, isDesktopShell } from '../bridge';

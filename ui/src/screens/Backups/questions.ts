// Yes/no questions and alerts of the backup screens. Inside the desktop application the shell's
// native dialog asks; where the shell cannot (a browser, or a shell without dialogs) the page's
// own confirm and alert dialogs do, so a question is never skipped.

import { errorMessage, isDesktopShell } from '../../services/core';
import { shellApi, type ShellApi } from '../../shell/shellApi';

export interface Questions {
  /** True when the user says yes. */
  confirm(message: string, title?: string): Promise<boolean>;
  alert(message: string): Promise<void>;
}

export function createQuestions(
  shell: Pick<ShellApi, 'ask'> = shellApi,
  inDesktop: () => boolean = isDesktopShell,
  page: Pick<Window, 'confirm' | 'alert'> = window,
): Questions {
  return {
    async confirm(message, title = 'Kestrune') {
      if (inDesktop()) {
        try {
          return await shell.ask(message, { title, kind: 'warning', okLabel: 'OK', cancelLabel: 'Cancel' });
        } catch (e) {
          console.warn('[BACKUPS] The native question is not available; asking in the page:', errorMessage(e));
        }
      }
      return page.confirm(message);
    },
    async alert(message) {
      page.alert(message);
    },
  };
}

export const questions: Questions = createQuestions();

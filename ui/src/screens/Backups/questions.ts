// Yes/no questions and alerts of the backup screens. Questions are asked with the application's own
// styled dialog (components/ConfirmDialog), never the web view's native one, so that every action
// asks once and in one look.

import { useMemo, type ReactNode } from 'react';
import { useConfirm } from '../../components/ConfirmDialog';

export interface Questions {
  /** True when the user says yes. */
  confirm(message: string, title?: string): Promise<boolean>;
  alert(message: string): Promise<void>;
}

/**
 * The screen's questions: `override` when given (tests), else the styled dialog, which the screen
 * renders as `dialog`.
 */
export function useQuestions(override?: Questions): { questions: Questions; dialog: ReactNode } {
  const { confirm, dialog } = useConfirm();
  const questions = useMemo<Questions>(
    () =>
      override ?? {
        confirm: (message, title = 'Kestrune') =>
          confirm({ title, message, confirmLabel: 'Continue', tone: 'warning' }),
        async alert(message) {
          window.alert(message);
        },
      },
    [override, confirm],
  );
  return { questions, dialog };
}

import { useCallback, type ReactNode } from 'react';
import { useConfirm, type ConfirmTone } from '../components/ConfirmDialog';
import type { Ask, AskOptions, ShellApi } from './shellApi';

const TONES: Record<AskOptions['kind'], ConfirmTone> = { info: 'info', warning: 'warning', error: 'danger' };

/** The shell's question where it has one, else the styled dialog, which the caller renders as `dialog`. */
export function useAsk(api: Pick<ShellApi, 'ask'>): { ask: Ask; dialog: ReactNode } {
  const { confirm, dialog } = useConfirm();
  const ask = useCallback<Ask>(
    (message, options) =>
      api.ask
        ? api.ask(message, options)
        : confirm({
            title: options.title,
            message,
            confirmLabel: options.okLabel,
            cancelLabel: options.cancelLabel,
            tone: TONES[options.kind],
          }),
    [api, confirm],
  );
  return { ask, dialog };
}

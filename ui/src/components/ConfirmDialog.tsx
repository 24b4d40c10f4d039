import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { Info, OctagonAlert, TriangleAlert, type LucideIcon } from 'lucide-react';
import { TypedConfirmation } from './TypedConfirmation';
import { trapTab } from './trapTab';
import { useCancelOnEscape } from './useCancelOnEscape';

export type ConfirmTone = 'danger' | 'warning' | 'info';

export interface ConfirmOptions {
  title: string;
  /** The question; a text keeps its line breaks. */
  message: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  tone?: ConfirmTone;
  /** A word the user types, exactly and in its own case, before the action is allowed. */
  typedWord?: string;
  /** Ends the field's label: "Type DELETE to " + purpose + ":". */
  typedPurpose?: string;
}

export interface ConfirmDialogProps extends ConfirmOptions {
  onConfirm: () => void;
  onCancel: () => void;
  /** The action runs: nothing can be pressed, and `busyLabel` stands on the button. */
  busy?: boolean;
  busyLabel?: string;
}

const LOOKS: Record<ConfirmTone, { icon: LucideIcon; iconClass: string; border: string; button: string }> = {
  danger: {
    icon: OctagonAlert,
    iconClass: 'text-risk-red',
    border: 'border-risk-red/50',
    button: 'bg-risk-red-fill text-white hover:bg-risk-red-fill/90',
  },
  warning: {
    icon: TriangleAlert,
    iconClass: 'text-warning-yellow',
    border: 'border-warning-yellow/40',
    button: 'bg-warning-yellow text-black hover:bg-warning-yellow/90',
  },
  info: {
    icon: Info,
    iconClass: 'text-ford-blue-text',
    border: 'border-ford-blue-light/50',
    button: 'bg-ford-blue text-white hover:bg-ford-blue-light',
  },
};


/**
 * The application's one yes/no confirmation: a modal with the question, Cancel and the action's
 * button, and, for the riskiest actions, a word to type first. Enter in that field confirms once the
 * word is right; Escape cancels.
 */
export function ConfirmDialog({
  title,
  message,
  confirmLabel,
  cancelLabel = 'Cancel',
  tone = 'warning',
  typedWord,
  typedPurpose = 'confirm',
  onConfirm,
  onCancel,
  busy = false,
  busyLabel,
}: ConfirmDialogProps) {
  const [typed, setTyped] = useState('');
  const panel = useRef<HTMLDivElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const messageId = useId();
  const { icon: Icon, iconClass, border, button } = LOOKS[tone];
  const allowed = !busy && (typedWord === undefined || typed === typedWord);

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // The field takes the focus itself. Otherwise the action's button does, so Enter confirms;
    // for a destructive action Cancel does, so that a stray Enter destroys nothing.
    if (typedWord === undefined) (tone === 'danger' ? cancelButton : confirmButton).current?.focus();
    return () => before?.focus();
  }, [typedWord, tone]);

  useCancelOnEscape(onCancel, busy);

  const submit = () => {
    if (allowed) onConfirm();
  };


  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/70 p-4 backdrop-blur-sm">
      <div
        ref={panel}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={messageId}
        tabIndex={-1}
        onKeyDown={(e) => trapTab(panel.current, e)}
        data-tone={tone}
        style={{ outline: 'none' }}
        className={`flex max-h-[90vh] w-full max-w-md flex-col rounded-2xl border bg-surface shadow-2xl shadow-black/60 ${border}`}
      >
        <header className="flex items-start gap-3 border-b border-border px-5 py-4">
          <Icon className={`mt-0.5 size-6 shrink-0 ${iconClass}`} aria-hidden />
          <h2 id={titleId} className="text-lg font-bold text-white">
            {title}
          </h2>
        </header>
        <div className="flex-1 space-y-4 overflow-y-auto px-5 py-4">
          <div id={messageId} className="text-sm whitespace-pre-line text-gray-300">
            {message}
          </div>
          {typedWord !== undefined && (
            <TypedConfirmation
              word={typedWord}
              purpose={typedPurpose}
              value={typed}
              onChange={setTyped}
              onSubmit={submit}
              disabled={busy}
              autoFocus
            />
          )}
        </div>
        <footer className="flex flex-wrap justify-end gap-3 border-t border-border px-5 py-4">
          <button
            ref={cancelButton}
            type="button"
            onClick={onCancel}
            disabled={busy}
            className="rounded-lg border border-border bg-surface-elevated px-4 py-2 text-sm font-medium text-gray-200 hover:bg-surface-hover disabled:cursor-not-allowed disabled:opacity-50"
          >
            {cancelLabel}
          </button>
          <button
            ref={confirmButton}
            type="button"
            onClick={submit}
            disabled={!allowed}
            className={`rounded-lg px-4 py-2 text-sm font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-40 ${button}`}
          >
            {busy && busyLabel ? busyLabel : confirmLabel}
          </button>
        </footer>
      </div>
    </div>
  );
}

/**
 * Asks with the styled dialog from code that awaits the answer: `confirm(options)` shows it and
 * resolves true on the action's button, false on Cancel or Escape. Render `dialog` in the page.
 */
export function useConfirm(): { confirm: (options: ConfirmOptions) => Promise<boolean>; dialog: ReactNode } {
  const [asking, setAsking] = useState<{ options: ConfirmOptions; answer: (yes: boolean) => void; key: number } | null>(null);
  const asked = useRef(0);
  const pending = useRef<((yes: boolean) => void) | null>(null);

  // A page that goes away with a question open answers it "no".
  useEffect(() => () => pending.current?.(false), []);

  const confirm = useCallback(
    (options: ConfirmOptions) =>
      new Promise<boolean>((resolve) => {
        pending.current?.(false);
        const answer = (yes: boolean) => {
          if (pending.current !== answer) return;
          pending.current = null;
          setAsking(null);
          resolve(yes);
        };
        pending.current = answer;
        setAsking({ options, answer, key: ++asked.current });
      }),
    [],
  );

  const dialog = asking ? (
    <ConfirmDialog key={asking.key} {...asking.options} onConfirm={() => asking.answer(true)} onCancel={() => asking.answer(false)} />
  ) : null;
  return { confirm, dialog };
}

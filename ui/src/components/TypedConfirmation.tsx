export interface TypedConfirmationProps {
  /** The word to type, exactly as shown: "CONFIRM". */
  word: string;
  /** Ends the label: "Type CONFIRM to proceed:". */
  purpose: string;
  value: string;
  /** Receives what was typed as typed: only the word itself, in its own case, counts. */
  onChange: (value: string) => void;
  /** Enter in the field, once the field holds the word. */
  onSubmit?: () => void;
  disabled?: boolean;
  autoFocus?: boolean;
}

/** The field where the user types a word before a risky action is allowed. */
export function TypedConfirmation({ word, purpose, value, onChange, onSubmit, disabled, autoFocus }: TypedConfirmationProps) {
  return (
    <label className="block">
      <span className="mb-1.5 block text-sm font-medium text-gray-200">
        Type <span className="font-mono font-bold text-risk-red">{word}</span> to {purpose}:
      </span>
      <input
        type="text"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          if (value === word && !disabled) onSubmit?.();
        }}
        placeholder={`Type ${word} in all caps`}
        disabled={disabled}
        autoFocus={autoFocus}
        autoComplete="off"
        autoCapitalize="off"
        spellCheck={false}
        className="w-full rounded-lg border border-border bg-surface-elevated px-3 py-2 font-mono text-sm tracking-widest text-gray-100 placeholder:tracking-normal placeholder:text-gray-600"
      />
    </label>
  );
}

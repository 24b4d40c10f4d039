export interface TypedConfirmationProps {
  /** The word to type, in capitals: "CONFIRM". */
  word: string;
  /** Ends the label: "Type CONFIRM to proceed:". */
  purpose: string;
  value: string;
  /** Receives what was typed in capitals, so "confirm" counts as the word. */
  onChange: (value: string) => void;
  disabled?: boolean;
  autoFocus?: boolean;
}

/** The field where the user types a word before a risky write is allowed. */
export function TypedConfirmation({ word, purpose, value, onChange, disabled, autoFocus }: TypedConfirmationProps) {
  return (
    <label className="block">
      <span className="mb-1.5 block text-sm font-medium text-gray-200">
        Type <span className="font-mono font-bold text-risk-red">{word}</span> to {purpose}:
      </span>
      <input
        type="text"
        value={value}
        onChange={(e) => onChange(e.target.value.toUpperCase())}
        placeholder={`Type ${word} in all caps`}
        disabled={disabled}
        autoFocus={autoFocus}
        autoComplete="off"
        spellCheck={false}
        className="w-full rounded-lg border border-border bg-surface-elevated px-3 py-2 font-mono text-sm tracking-widest text-gray-100 placeholder:tracking-normal placeholder:text-gray-600"
      />
    </label>
  );
}

/** The quiet "Cancel" of a confirmation; disabled while a write runs, since closing cannot stop a write the core has started. */
export function CancelButton({ onClick, disabled }: { onClick: () => void; disabled: boolean }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="rounded-lg border border-border bg-surface-elevated px-4 py-2 text-sm font-medium text-gray-200 hover:bg-surface-hover disabled:cursor-not-allowed disabled:opacity-50"
    >
      Cancel
    </button>
  );
}

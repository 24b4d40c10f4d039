import { useId, useState, type FormEvent } from 'react';
import { LoaderCircle, Plus } from 'lucide-react';
import { parseBlockNumber, type BlockNumberBase } from '../../services/asBuiltEditor';

export interface ReadBlockFieldProps {
  disabled: boolean;
  /** Reads the block and answers the line to show under the field (its outcome). */
  onRead: (block: number) => Promise<string | null>;
}

/** Reads one more block by number: hex as the editor's addresses show it, or decimal. */
export function ReadBlockField({ disabled, onRead }: ReadBlockFieldProps) {
  const [text, setText] = useState('');
  const [base, setBase] = useState<BlockNumberBase>('hex');
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const messageId = useId();

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const parsed = parseBlockNumber(text, base);
    if ('error' in parsed) {
      setMessage({ text: parsed.error, error: true });
      return;
    }
    setBusy(true);
    setMessage(null);
    try {
      const outcome = await onRead(parsed.block);
      if (outcome) setMessage({ text: outcome, error: true });
      else setText('');
    } finally {
      setBusy(false);
    }
  };

  return (
    <form onSubmit={(e) => void submit(e)} aria-label="Read a block by number" className="space-y-1.5">
      <div className="flex flex-wrap items-center gap-2">
        <label className="flex items-center gap-2 text-sm text-gray-300">
          Read block
          <input
            type="text"
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              setMessage(null);
            }}
            placeholder={base === 'hex' ? 'e.g. 43' : 'e.g. 67'}
            aria-invalid={message?.error ? true : undefined}
            aria-describedby={message ? messageId : undefined}
            autoComplete="off"
            spellCheck={false}
            disabled={disabled}
            className="w-20 rounded-lg border border-border bg-surface-elevated px-2 py-1.5 font-mono text-sm text-gray-100 placeholder:text-gray-600 focus:border-ford-blue-light focus:outline-none"
          />
        </label>
        <select
          value={base}
          onChange={(e) => {
            setBase(e.target.value as BlockNumberBase);
            setMessage(null);
          }}
          aria-label="Block number base"
          disabled={disabled}
          className="rounded-lg border border-border bg-surface-elevated px-2 py-1.5 text-sm text-gray-200"
        >
          <option value="hex">hex</option>
          <option value="dec">decimal</option>
        </select>
        <button
          type="submit"
          disabled={disabled || busy}
          className="inline-flex items-center gap-1.5 rounded-lg border border-border bg-surface-elevated px-3 py-1.5 text-sm text-gray-200 hover:bg-surface-hover disabled:cursor-not-allowed disabled:opacity-50"
        >
          {busy ? <LoaderCircle className="size-4 animate-spin" aria-hidden /> : <Plus className="size-4" aria-hidden />}
          Read
        </button>
      </div>
      {message && (
        <p id={messageId} role="alert" className="text-sm text-risk-red">
          {message.text}
        </p>
      )}
    </form>
  );
}

import { useState, type CSSProperties, type KeyboardEvent } from 'react';
import { Check, Copy } from 'lucide-react';
import {
  byteAddress,
  cleanByteInput,
  hex2,
  isModified,
  MISSING_BYTE,
  splitHexBytes,
  type EditorBlock,
} from '../../services/asBuiltEditor';

export interface ByteFieldProps {
  value: string;
  /** The module's byte at this position; undefined when it is not known. */
  original: string | undefined;
  address: string;
  disabled: boolean;
  onChange: (value: string) => void;
  onNext: () => void;
  onPrev: () => void;
  inputRef: (el: HTMLInputElement | null) => void;
}

/**
 * One byte. While focused the field shows what is typed (one digit is already the byte, padded
 * with 0), so the second digit completes the byte instead of being cut off.
 */
export function ByteField({ value, original, address, disabled, onChange, onNext, onPrev, inputRef }: ByteFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const changed = original !== value;
  const was = original ?? MISSING_BYTE;

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Backspace' && (draft ?? value) === '') {
      e.preventDefault();
      onPrev();
    } else if (e.key === 'ArrowRight') {
      e.preventDefault();
      onNext();
    } else if (e.key === 'ArrowLeft') {
      e.preventDefault();
      onPrev();
    }
  };

  return (
    <div className="flex flex-col items-center">
      <input
        ref={inputRef}
        type="text"
        inputMode="text"
        value={draft ?? value}
        disabled={disabled}
        title={changed ? `${address} (was ${was})` : address}
        aria-label={`Byte ${address}`}
        autoComplete="off"
        spellCheck={false}
        onFocus={(e) => {
          setDraft(value);
          e.currentTarget.select();
        }}
        onBlur={() => setDraft(null)}
        onChange={(e) => {
          const typed = cleanByteInput(e.target.value);
          setDraft(typed);
          if (typed === '') return;
          onChange(typed.padEnd(2, '0'));
          if (typed.length === 2) onNext();
        }}
        onKeyDown={onKeyDown}
        data-changed={changed || undefined}
        className="h-9 w-10 rounded-md border border-border bg-deep-navy text-center font-mono text-sm text-gray-100 uppercase focus:border-ford-blue-light disabled:cursor-not-allowed disabled:opacity-50 data-changed:border-gold/60 data-changed:bg-gold/10 data-changed:text-gold-light"
      />
      <span className="h-4 font-mono text-[10px] leading-4 text-gray-500">{changed ? `was ${was}` : ''}</span>
    </div>
  );
}

export interface BlockCardProps {
  moduleId: string;
  block: EditorBlock;
  disabled: boolean;
  /** The address chip shows a tick while it is the last one copied. */
  copied: boolean;
  onCopyAddress: (address: string) => void;
  onCopyData: (data: string) => void;
  onByteChange: (index: number, value: string) => void;
  onNext: (index: number) => void;
  onPrev: (index: number) => void;
  registerField: (index: number, el: HTMLInputElement | null) => void;
}

const LABEL = 'w-12 shrink-0 text-[10px] font-semibold tracking-wide text-gray-500 uppercase';

/** A block byte by byte: positions, the original bytes where they differ, the fields and the raw text. */
export function BlockCard({
  moduleId,
  block,
  disabled,
  copied,
  onCopyAddress,
  onCopyData,
  onByteChange,
  onNext,
  onPrev,
  registerField,
}: BlockCardProps) {
  const bytes = splitHexBytes(block.current);
  const original = splitHexBytes(block.original);
  const modified = isModified(block);
  const label = hex2(block.block_number);
  const chip = `${moduleId}-${label}`;
  const columns: CSSProperties = { gridTemplateColumns: `repeat(${Math.max(bytes.length, 1)}, 2.5rem)` };

  return (
    <section
      aria-label={`Block ${label}`}
      data-modified={modified || undefined}
      className="rounded-xl border border-border bg-surface p-4 data-modified:border-gold/40"
    >
      <header className="mb-3 flex flex-wrap items-center gap-x-3 gap-y-1">
        <h3 className="font-semibold text-white">Block {label}</h3>
        <span className="font-mono text-xs text-gray-500">DID 0xDE{label}</span>
        <span className="text-xs text-gray-500">{bytes.length} bytes</span>
        {modified && (
          <span className="rounded bg-gold/15 px-1.5 py-0.5 text-[10px] font-bold tracking-wide text-gold-light">MODIFIED</span>
        )}
        <button
          type="button"
          onClick={() => onCopyAddress(chip)}
          aria-label={`Copy address ${chip}`}
          className="ml-auto inline-flex items-center gap-1.5 rounded-md border border-border bg-surface-elevated px-2 py-0.5 font-mono text-xs text-gray-300 hover:bg-surface-hover"
        >
          {chip}
          {copied ? <Check className="size-3.5 text-safety-green" aria-hidden /> : <Copy className="size-3.5" aria-hidden />}
        </button>
      </header>

      <div className="overflow-x-auto pb-1">
        <div className="flex items-center gap-2">
          <span className={LABEL}>Address</span>
          <div className="grid gap-1.5" style={columns}>
            {bytes.map((_, i) => (
              <span key={i} className="text-center font-mono text-[10px] text-gray-500">
                {hex2(i + 1)}
              </span>
            ))}
          </div>
        </div>

        {modified && (
          <div className="mt-1 flex items-center gap-2" data-testid="orig-row">
            <span className={LABEL}>orig</span>
            <div className="grid gap-1.5" style={columns}>
              {bytes.map((b, i) =>
                original[i] !== b ? (
                  <span key={i} title={`Original: ${original[i] ?? MISSING_BYTE}`} className="text-center font-mono text-xs text-gray-400">
                    {original[i] ?? MISSING_BYTE}
                  </span>
                ) : (
                  <span key={i} className="text-center font-mono text-xs text-gray-700">
                    ·
                  </span>
                ),
              )}
            </div>
          </div>
        )}

        <div className="mt-1 flex items-start gap-2">
          <span className={LABEL} aria-hidden />
          <div className="grid gap-1.5" style={columns}>
            {bytes.map((b, i) => (
              <ByteField
                key={i}
                value={b}
                original={original[i]}
                address={byteAddress(moduleId, block.block_number, i)}
                disabled={disabled}
                onChange={(v) => onByteChange(i, v)}
                onNext={() => onNext(i)}
                onPrev={() => onPrev(i)}
                inputRef={(el) => registerField(i, el)}
              />
            ))}
          </div>
        </div>
      </div>

      <div className="mt-2 flex items-center gap-2 border-t border-border-subtle pt-2 font-mono text-xs">
        <span className="text-gray-500">RAW:</span>
        <span className="min-w-0 truncate text-gray-300" data-testid="raw-data">
          {block.current}
        </span>
        <button
          type="button"
          onClick={() => onCopyData(block.current)}
          aria-label={`Copy block ${label} data`}
          title="Copy block data"
          className="rounded p-1 text-gray-500 hover:bg-surface-hover hover:text-gray-200"
        >
          <Copy className="size-3.5" aria-hidden />
        </button>
      </div>
    </section>
  );
}

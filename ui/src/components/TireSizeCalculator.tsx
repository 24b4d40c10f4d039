import { useEffect, useId, useRef, useState } from 'react';
import { Calculator, Check, ChevronDown, CircleAlert, Copy, Info } from 'lucide-react';
import {
  evaluateTireSize,
  INVALID_TIRE_ERROR,
  TIRE_CALIBRATION_TARGETS,
  tireSizeTable,
  tireTargetLabel,
  type TireComputation,
  type TireTarget,
} from '../services/tireSize';

export interface TireSizeCalculatorProps {
  /** A tighter layout for use inside another panel. */
  compact?: boolean;
  /** Offered as the "Use ... for this mod" button: the hex value, the rounded circumference in mm, the diameter. */
  onValueSelect?: (hex: string, circumferenceMm: number, diameterIn: number) => void;
  /**
   * Where the host writes the value: one row each, and no other. The tyre-size calibration mod's
   * parameters unless the host writes elsewhere.
   */
  targets?: readonly TireTarget[];
}

/** The address of the row whose value was just copied. */
type CopiedRow = string;
const COPIED_MARK_MS = 1500;

const inches = (n: number) => `${n.toFixed(2)}"`;
const millimetres = (n: number) => `${Math.round(n)}mm`;

export function TireSizeCalculator({ compact = false, onValueSelect, targets = TIRE_CALIBRATION_TARGETS }: TireSizeCalculatorProps) {
  const [input, setInput] = useState('');
  const [listOpen, setListOpen] = useState(false);
  const [copied, setCopied] = useState<CopiedRow | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const picker = useRef<HTMLDivElement>(null);
  const listHeadingId = useId();
  const helpId = useId();

  const outcome = evaluateTireSize(input);
  const result = outcome.kind === 'computed' ? outcome.result : null;

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  // The list closes on a click elsewhere or Escape, as a drop-down does.
  useEffect(() => {
    if (!listOpen) return;
    const onPointer = (e: MouseEvent) => {
      if (picker.current && !picker.current.contains(e.target as Node)) setListOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setListOpen(false);
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [listOpen]);

  const copy = async (row: CopiedRow, hex: string) => {
    try {
      await navigator.clipboard.writeText(hex);
    } catch {
      return; // nothing was copied, so no check mark
    }
    clearTimeout(copiedTimer.current);
    setCopied(row);
    copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MARK_MS);
  };

  const pad = compact ? 'p-3 space-y-3' : 'p-5 space-y-4';

  return (
    <section
      aria-label="Tire Size Calculator"
      className={`rounded-xl border border-border bg-surface text-sm text-gray-200 ${pad}`}
    >
      <header className="flex flex-wrap items-baseline gap-x-2 gap-y-1">
        <h3 className={`flex items-center gap-2 font-semibold text-white ${compact ? 'text-sm' : 'text-base'}`}>
          <Calculator className="size-4 text-gold" aria-hidden /> Tire Size Calculator
        </h3>
        <span className="font-mono text-xs text-gray-500">→ as-built hex value</span>
      </header>

      <div>
        <div className="flex gap-2">
          <div className="relative flex-1">
            <input
              type="text"
              value={input}
              onChange={(e) => setInput(e.target.value)}
              aria-label="Tire size input"
              aria-describedby={helpId}
              placeholder={'e.g. 37x12.50R17 or 285/75R18 or "37"'}
              spellCheck={false}
              autoComplete="off"
              className="w-full rounded-lg border border-border bg-surface-elevated py-2 pr-9 pl-3 font-mono text-gray-100 placeholder:text-gray-600 focus:border-ford-blue-light focus:outline-none"
            />
            {result?.valid && (
              <Check
                className="absolute top-1/2 right-3 size-4 -translate-y-1/2 text-safety-green"
                aria-label="Valid tire size"
              />
            )}
          </div>
          <div className="relative" ref={picker}>
            <button
              type="button"
              onClick={() => setListOpen((o) => !o)}
              aria-expanded={listOpen}
              className="inline-flex h-full items-center gap-1 rounded-lg border border-border bg-surface-elevated px-3 text-gray-300 whitespace-nowrap hover:bg-surface-hover"
            >
              Common sizes <ChevronDown className={`size-4 transition-transform ${listOpen ? 'rotate-180' : ''}`} aria-hidden />
            </button>
            {listOpen && (
              <div className="absolute right-0 z-20 mt-1 w-64 rounded-lg border border-border bg-surface-elevated p-1 shadow-xl">
                <p id={listHeadingId} className="px-2 py-1.5 text-xs font-semibold tracking-wide text-gray-500 uppercase">
                  Common lifted truck sizes
                </p>
                <ul aria-labelledby={listHeadingId} className="max-h-72 overflow-y-auto">
                  {tireSizeTable.map((size) => (
                    <li key={size.label}>
                      <button
                        type="button"
                        onClick={() => {
                          setInput(size.standard);
                          setListOpen(false);
                        }}
                        className="flex w-full items-center justify-between gap-3 rounded-md px-2 py-1.5 text-left hover:bg-surface-hover"
                      >
                        <span>{size.label}</span>
                        <span className="font-mono text-xs text-gray-500">{inches(size.diameter)}</span>
                      </button>
                    </li>
                  ))}
                </ul>
              </div>
            )}
          </div>
        </div>
        <p id={helpId} className="mt-1.5 text-xs text-gray-500">
          Enter standard (37x12.50R17), metric (285/75R18), or just diameter in inches (37)
        </p>
      </div>

      {outcome.kind === 'unparseable' && (
        <p role="alert" className="flex items-start gap-2 text-risk-red">
          <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden /> {outcome.message}
        </p>
      )}

      {result && !result.valid && (
        <p role="alert" className="flex items-start gap-2 rounded-lg border border-risk-red/40 bg-risk-red/10 p-3 text-risk-red">
          <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden /> {result.error ?? INVALID_TIRE_ERROR}
        </p>
      )}

      {result?.valid && (
        <ValidResult
          result={result}
          compact={compact}
          targets={targets}
          copied={copied}
          onCopy={copy}
          onValueSelect={onValueSelect}
        />
      )}
    </section>
  );
}

function ValidResult({
  result,
  compact,
  targets,
  copied,
  onCopy,
  onValueSelect,
}: {
  result: TireComputation;
  compact: boolean;
  targets: readonly TireTarget[];
  copied: CopiedRow | null;
  onCopy: (row: CopiedRow, hex: string) => Promise<void>;
  onValueSelect?: TireSizeCalculatorProps['onValueSelect'];
}) {
  const rows = targets.map((t) => ({
    row: t.address,
    address: tireTargetLabel(t),
    purpose: t.purpose,
    testId: `tire-hex-${t.acronym.toLowerCase()}`,
    hex: result.ipcHex,
  }));
  const roundedMm = Math.round(result.circumferenceMm);

  return (
    <div className={compact ? 'space-y-3' : 'space-y-4'}>
      <dl className="grid grid-cols-2 gap-3">
        <div className="rounded-lg bg-surface-elevated p-3">
          <dt className="text-xs text-gray-500">Diameter</dt>
          <dd className="font-mono text-gray-100">
            {inches(result.diameterIn)} / {millimetres(result.diameterMm)}
          </dd>
        </div>
        <div className="rounded-lg bg-surface-elevated p-3">
          <dt className="text-xs text-gray-500">Circumference</dt>
          <dd className="font-mono text-gray-100">
            {inches(result.circumferenceIn)} / {millimetres(result.circumferenceMm)}
          </dd>
        </div>
      </dl>

      <div>
        <h4 className="mb-2 text-xs font-semibold tracking-wide text-gray-400 uppercase">Ford As-Built Values</h4>
        <ul className="space-y-2">
          {rows.map(({ row, address, purpose, testId, hex }) => (
            <li key={row} className="flex items-center justify-between gap-3 rounded-lg border border-border bg-surface-elevated px-3 py-2">
              <div>
                <p className="font-mono text-xs text-gray-300">{address}</p>
                <p className="text-xs text-gray-500">{purpose}</p>
              </div>
              <div className="flex items-center gap-2">
                <code className="font-mono text-base font-semibold text-gold" data-testid={testId}>
                  {hex}
                </code>
                <button
                  type="button"
                  title="Copy hex value"
                  aria-label={`Copy hex value for ${address}`}
                  onClick={() => void onCopy(row, hex)}
                  className="rounded-md p-1.5 text-gray-400 hover:bg-surface-hover hover:text-white"
                >
                  {copied === row ? (
                    <Check className="size-4 text-safety-green" aria-label="Copied" />
                  ) : (
                    <Copy className="size-4" aria-hidden />
                  )}
                </button>
              </div>
            </li>
          ))}
        </ul>
        <p className="mt-2 font-mono text-xs text-gray-500">
          {roundedMm}mm = 0x{result.ipcHex}
        </p>
      </div>

      {onValueSelect && (
        <button
          type="button"
          onClick={() => onValueSelect(result.ipcHex, roundedMm, result.diameterIn)}
          className="w-full rounded-lg bg-ford-blue px-4 py-2 font-medium text-white transition-colors hover:bg-ford-blue-light"
        >
          Use {result.ipcHex} for this mod
        </button>
      )}

      <p className="flex items-start gap-2 text-xs text-gray-500">
        <Info className="mt-0.5 size-3.5 shrink-0" aria-hidden />
        Verify with a GPS speedometer after applying. Standard tire sizes have manufacturing tolerances of ±1%.
      </p>
    </div>
  );
}

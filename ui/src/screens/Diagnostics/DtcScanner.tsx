import { useRef, useState, useSyncExternalStore } from 'react';
import { ClipboardCopy, Download, LoaderCircle, ScanLine, Search } from 'lucide-react';
import { errorMessage } from '../../services/core';
import {
  clearModuleCodes,
  diagnosticsService,
  loadFreezeFrame,
  type DiagnosticsService,
  type ScanMode,
  type ScanService,
  type ScannedModule,
} from '../../services/diagnosticsService';
import { buildScanReport, copyReport, downloadReport } from '../../services/scanReport';
import {
  dtcCountText,
  keepsFreezeFrame,
  notRespondingReason,
  scanStore,
  totalCodes,
  type ScanStore,
} from '../../services/scanStore';
import { useToast } from '../../shell/toast';
import { codeKey, ScannerModuleRow, type FreezeFrameState } from './ScannerModuleRow';

export type ScannerService = ScanService & Pick<DiagnosticsService, 'readFreezeFrame' | 'readFreezeFrameCode'>;

export interface DtcScannerProps {
  service?: ScannerService;
  store?: ScanStore;
}

const MODES: readonly { mode: ScanMode; label: string; hint?: string }[] = [
  { mode: 'stored', label: 'Stored' },
  { mode: 'pending', label: 'Pending', hint: 'Mode 07 — codes tripped once, not yet stored' },
  { mode: 'all', label: 'All Codes', hint: 'Mode 03 + 07 — complete picture' },
];

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

const toggled = (set: ReadonlySet<string>, key: string) => {
  const next = new Set(set);
  if (!next.delete(key)) next.add(key);
  return next;
};

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const secondaryButton = `${buttonBase} border border-border bg-surface-elevated text-gray-200 hover:bg-surface-hover`;

/** The trouble-code scanner: finds the modules on both networks, reads their codes, clears them. */
export function DtcScanner({ service = diagnosticsService, store = scanStore }: DtcScannerProps) {
  const { showToast } = useToast();
  const scanned = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const { modules, results, scanning, progress } = scanned;
  const [mode, setMode] = useState<ScanMode>(scanned.mode);
  // The mode the shown results were read in; the mode choice may change after the scan.
  const scannedMode = scanned.mode;
  // Modules opened or closed by hand, for the scan they were toggled on; each scan opens its
  // modules with codes afresh.
  const [toggledFor, setToggledFor] = useState<{ at: Date | null; set: ReadonlySet<string> } | null>(null);
  const expanded: ReadonlySet<string> =
    toggledFor && toggledFor.at === scanned.at ? toggledFor.set : new Set(scanned.expanded);
  const toggleModule = (address: string) => setToggledFor({ at: scanned.at, set: toggled(expanded, address) });
  // Freeze frames by code (only the engine module's codes have one); opened codes by module and code.
  const [freezeFrames, setFreezeFrames] = useState<Record<string, FreezeFrameState>>({});
  const [expandedCodes, setExpandedCodes] = useState<ReadonlySet<string>>(new Set());
  const [clearing, setClearing] = useState<string | null>(null);
  const [confirmFor, setConfirmFor] = useState<string | null>(null);
  const [clearNotes, setClearNotes] = useState<Record<string, string>>({});
  const lastScan = scanned.at;
  const loadingFrames = useRef(new Set<string>());
  // A freeze frame asked for before a scan or a clear must not land after it.
  const frameEpoch = useRef(0);

  const deps = { service };

  // Open codes close with the frames they showed, so that none waits on a load that was dropped.
  const forgetFrames = () => {
    frameEpoch.current += 1;
    loadingFrames.current.clear();
    setFreezeFrames({});
    setExpandedCodes(new Set());
  };

  const scan = async () => {
    forgetFrames();
    setClearNotes({});
    setConfirmFor(null);
    await store.scan(mode, deps);
  };

  const toggleCode = (address: string, code: string) => {
    const key = codeKey(address, code);
    const opening = !expandedCodes.has(key);
    setExpandedCodes((set) => toggled(set, key));
    if (!opening || !keepsFreezeFrame(address)) return;
    const known = freezeFrames[code];
    if ((known && known.kind !== 'error') || loadingFrames.current.has(code)) return;
    loadingFrames.current.add(code);
    const epoch = frameEpoch.current;
    setFreezeFrames((frames) => ({ ...frames, [code]: { kind: 'loading' } }));
    loadFreezeFrame(code, service)
      .then(
        (outcome): FreezeFrameState => outcome,
        (e: unknown): FreezeFrameState => {
          console.error('Failed to load freeze frame:', e);
          return { kind: 'error', message: errorMessage(e) || 'Unknown error' };
        },
      )
      .then((state) => {
        if (epoch !== frameEpoch.current) return;
        loadingFrames.current.delete(code);
        setFreezeFrames((frames) => ({ ...frames, [code]: state }));
      });
  };

  const clear = async (module: ScannedModule) => {
    setClearing(module.address);
    try {
      const outcome = await clearModuleCodes(module, scannedMode, deps);
      store.noteClear(module.address, outcome);
      // A clear erases the engine's freeze frame with its codes: ask again when opened.
      if (keepsFreezeFrame(module.address)) forgetFrames();
      const codes = outcome.codes;
      const held = codes?.length ?? 0;
      let note: string | undefined;
      if (!outcome.confirmed) {
        note =
          codes === null
            ? 'The module did not confirm the clear.'
            : `The module did not confirm the clear; it now holds ${plural(held, 'code')}.`;
        showToast('warning', `${module.name} did not confirm the clear`);
      } else if (held > 0) {
        note = `Cleared, but the module still reports ${plural(held, 'code')}: the fault is still present.`;
        showToast('warning', `${module.name} still reports ${plural(held, 'code')}`);
      } else {
        showToast('success', `Codes cleared from ${module.name}`);
      }
      setClearNotes((notes) => {
        const next = { ...notes };
        if (note) next[module.address] = note;
        else delete next[module.address];
        return next;
      });
    } catch (e) {
      console.error('Clear DTCs failed:', e);
      showToast('error', `Could not clear the codes of ${module.name}`);
    } finally {
      setClearing(null);
      setConfirmFor(null);
    }
  };

  const report = () => buildScanReport(modules ?? [], results, lastScan ?? new Date(), scanned.vin);

  const copy = () => {
    copyReport(report()).then(
      () => showToast('success', 'Scan report copied to clipboard'),
      (e: unknown) => {
        console.error('Failed to copy scan report:', e);
        showToast('error', 'Could not copy the scan report');
      },
    );
  };

  const total = totalCodes(results);

  return (
    <div className="flex flex-col gap-5">
      <section className="flex flex-col gap-4 rounded-2xl border border-border bg-surface p-5">
        <fieldset disabled={scanning} className="flex flex-col gap-2">
          <legend className="mb-2 text-sm font-semibold text-gray-300">Scan Mode</legend>
          <div className="grid gap-2 sm:grid-cols-3">
            {MODES.map((m) => (
              <label
                key={m.mode}
                className={`flex cursor-pointer flex-col rounded-lg border px-3 py-2 has-disabled:cursor-not-allowed has-disabled:opacity-60 ${
                  mode === m.mode ? 'border-ford-blue-light bg-ford-blue/20' : 'border-border bg-surface-elevated'
                }`}
              >
                <span className="flex items-center gap-2 text-sm font-medium text-white">
                  <input
                    type="radio"
                    name="scan-mode"
                    value={m.mode}
                    checked={mode === m.mode}
                    onChange={() => setMode(m.mode)}
                    className="accent-ford-blue-light"
                  />
                  {m.label}
                </span>
                {m.hint && <span className="mt-1 text-xs text-gray-500">{m.hint}</span>}
              </label>
            ))}
          </div>
        </fieldset>

        <div className="flex flex-wrap items-center gap-3">
          <button
            type="button"
            onClick={() => void scan()}
            disabled={scanning}
            className={`${buttonBase} bg-ford-blue text-white hover:bg-ford-blue-light`}
          >
            {scanning ? (
              <>
                <LoaderCircle className="size-4 animate-spin" aria-hidden /> Scanning Vehicle...
              </>
            ) : (
              <>
                <ScanLine className="size-4" aria-hidden /> Scan Vehicle
              </>
            )}
          </button>
          {modules && modules.length > 0 && !scanning && (
            <>
              <button
                type="button"
                title="Download scan report as text file"
                onClick={() => downloadReport(report())}
                className={secondaryButton}
              >
                <Download className="size-4" aria-hidden /> Export Report
              </button>
              <button type="button" title="Copy scan report to clipboard" onClick={copy} className={secondaryButton}>
                <ClipboardCopy className="size-4" aria-hidden /> Copy to Clipboard
              </button>
            </>
          )}
        </div>

        {scanned.error && !scanning && (
          <p role="alert" className="text-sm text-risk-red">
            Scan failed: {scanned.error}
          </p>
        )}

        {lastScan && (
          <p className="flex flex-wrap items-center gap-x-4 gap-y-1 text-sm text-gray-400" data-testid="scan-summary">
            <span>Last scan: {lastScan.toLocaleTimeString()}</span>
            {modules && modules.length > 0 && (
              <>
                <span>{modules.length} Modules</span>
                {total > 0 ? (
                  <span className="font-semibold text-risk-red">{dtcCountText(total)} Found</span>
                ) : (
                  <span className="font-semibold text-safety-green">No DTCs</span>
                )}
              </>
            )}
          </p>
        )}

        {scanning && (
          <div
            role="progressbar"
            aria-label="Scan progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(progress)}
            className="h-2 overflow-hidden rounded-full bg-surface-elevated"
          >
            <div className="h-full bg-ford-blue-light transition-[width]" style={{ width: `${progress}%` }} />
          </div>
        )}
      </section>

      {!modules && !scanning && (
        <div className="flex flex-col items-center gap-3 rounded-2xl border border-dashed border-border p-10 text-center">
          <Search className="size-10 text-gray-600" aria-hidden />
          <h2 className="text-lg font-semibold text-white">Ready to Scan</h2>
          <p className="max-w-md text-sm text-gray-400">
            Click &quot;Scan Vehicle&quot; to discover all ECU modules and read diagnostic trouble codes. In demo mode,
            simulated data will be shown.
          </p>
        </div>
      )}

      {modules && modules.length > 0 && (
        <ul className="flex flex-col gap-2" aria-label="Modules">
          {modules.map((module) => (
            <ScannerModuleRow
              key={module.address}
              module={module}
              codes={results[module.address]}
              notResponding={notRespondingReason(module, modules)}
              mode={scannedMode}
              expanded={expanded.has(module.address)}
              expandedCodes={expandedCodes}
              freezeFrames={freezeFrames}
              confirmOpen={confirmFor === module.address}
              clearing={clearing === module.address}
              clearNote={clearNotes[module.address]}
              onToggle={() => toggleModule(module.address)}
              onToggleCode={(code) => toggleCode(module.address, code)}
              onOpenConfirm={() => setConfirmFor(module.address)}
              onCancelConfirm={() => setConfirmFor(null)}
              onClear={() => void clear(module)}
            />
          ))}
        </ul>
      )}
    </div>
  );
}

import { useEffect, useState, useSyncExternalStore } from 'react';
import { AlertTriangle, CheckCircle2, ChevronDown, ChevronRight, LoaderCircle, RefreshCw, Stethoscope } from 'lucide-react';
import { connectionService } from '../../services/connectionService';
import { scanStore, type ScanStore } from '../../services/scanStore';
import {
  defaultTroubleshootDeps,
  runQuickTroubleshoot,
  troubleshootResult,
  type TroubleshootDeps,
  type TroubleshootModule,
  type TroubleshootResult,
} from '../../services/troubleshoot';

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const primaryButton = `${buttonBase} bg-ford-blue-light text-white hover:bg-ford-blue`;

function useOperational(): boolean {
  const [operational, setOperational] = useState(() => connectionService.isOperational());
  useEffect(() => connectionService.onStateChange(() => setOperational(connectionService.isOperational())), []);
  return operational;
}

function ModuleRow({ module }: { module: TroubleshootModule }) {
  const [open, setOpen] = useState(false);
  const fault = module.status === 'fault';
  const body = (
    <>
      {fault ? (
        <AlertTriangle className="size-5 shrink-0 text-warning-yellow" aria-label="Fault" />
      ) : (
        <CheckCircle2 className="size-5 shrink-0 text-safety-green" aria-label="OK" />
      )}
      <span className="min-w-0 flex-1">
        <span className="block truncate font-medium text-white">{module.name}</span>
        <span className="block font-mono text-xs text-gray-500">
          0x{module.address} · {module.network}
        </span>
      </span>
      {fault ? (
        <span className="flex items-center gap-1 text-sm font-semibold text-risk-red">
          {module.dtcCount} DTC{module.dtcCount > 1 ? 's' : ''}
          {open ? <ChevronDown className="size-4" aria-hidden /> : <ChevronRight className="size-4" aria-hidden />}
        </span>
      ) : (
        <span className="text-sm font-semibold text-safety-green">OK</span>
      )}
    </>
  );
  return (
    <li className={`rounded-lg border bg-surface-elevated ${fault ? 'border-risk-red/30' : 'border-border'}`}>
      {fault ? (
        <button
          type="button"
          onClick={() => setOpen((o) => !o)}
          aria-expanded={open}
          className="flex w-full items-center gap-3 p-3 text-left hover:bg-surface-hover"
        >
          {body}
        </button>
      ) : (
        <div className="flex items-center gap-3 p-3">{body}</div>
      )}
      {fault && open && (
        <ul className="space-y-1 border-t border-border px-4 py-3" aria-label={`Codes of ${module.name}`}>
          {module.dtcs.map((d) => (
            <li key={d.code} className="flex gap-3 text-sm">
              <span className="font-mono font-semibold text-risk-red">{d.code}</span>
              <span className="text-gray-300">{d.description}</span>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

function ResultView({ result }: { result: TroubleshootResult }) {
  return (
    <div className="space-y-4">
      <section aria-labelledby="troubleshoot-summary" className="rounded-xl border border-border bg-surface-elevated p-4">
        <h3 id="troubleshoot-summary" className="mb-2 text-sm font-semibold uppercase tracking-wide text-gray-400">
          Summary
        </h3>
        <div className="space-y-1 text-sm text-gray-200" data-testid="troubleshoot-summary">
          {result.summary.map((line, i) => (
            <p key={i} className="whitespace-pre-wrap">
              {line}
            </p>
          ))}
        </div>
        <p className="mt-3 text-xs text-gray-500">
          Scanned at {result.timestamp.toLocaleTimeString()} • {result.modules.length} modules found
        </p>
      </section>
      {result.modules.length > 0 && (
        <section aria-labelledby="troubleshoot-modules">
          <h3 id="troubleshoot-modules" className="mb-2 text-sm font-semibold uppercase tracking-wide text-gray-400">
            Modules
          </h3>
          <ul className="space-y-2">
            {result.modules.map((m) => (
              <ModuleRow key={`${m.network}-${m.address}`} module={m} />
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

export interface QuickTroubleshootProps {
  deps?: TroubleshootDeps;
  /** The shared scan, whose last result is shown until the next run. */
  store?: ScanStore;
}

/** One press: battery, modules on both networks, their codes, and what it all means. */
export function QuickTroubleshoot({ deps = defaultTroubleshootDeps, store = scanStore }: QuickTroubleshootProps) {
  const operational = useOperational();
  const scan = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const [running, setRunning] = useState(false);
  const [step, setStep] = useState('');
  const [ran, setResult] = useState<TroubleshootResult | null>(null);
  // Until this tab runs its own check, the last scan of any tab speaks for the modules.
  const result = ran ?? (scan.at && !scan.scanning ? troubleshootResult(scan, null, scan.at) : null);

  const run = async () => {
    setRunning(true);
    setStep('');
    const next = await runQuickTroubleshoot((text) => setStep(text), deps);
    setResult(next);
    setStep('');
    setRunning(false);
  };

  return (
    <div className="space-y-5">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div>
          <h2 className="flex items-center gap-2 text-lg font-semibold text-white">
            <Stethoscope className="size-5 text-ford-blue-text" aria-hidden /> Quick Troubleshoot
          </h2>
          <p className="mt-1 text-sm text-gray-400">Scans all modules, reads trouble codes, checks system health</p>
        </div>
        <div className="flex flex-col items-end gap-1">
          <button type="button" onClick={() => void run()} disabled={running || !operational} className={primaryButton}>
            {running ? (
              <>
                <LoaderCircle className="size-4 animate-spin" aria-hidden /> Scanning...
              </>
            ) : result ? (
              <>
                <RefreshCw className="size-4" aria-hidden /> Scan Again
              </>
            ) : (
              'Run Full Scan'
            )}
          </button>
          {!operational && <p className="text-xs text-gray-500">Connect to your vehicle to run diagnostics.</p>}
        </div>
      </header>

      {running && step && (
        <p role="status" className="flex items-center gap-2 text-sm text-ford-blue-text">
          <LoaderCircle className="size-4 animate-spin" aria-hidden /> {step}
        </p>
      )}

      {result && <ResultView result={result} />}
    </div>
  );
}

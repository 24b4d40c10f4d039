import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { AlertTriangle, Car, Cpu, Hash, LoaderCircle, RefreshCw } from 'lucide-react';
import { CommandError, errorMessage, type VehicleInfoData } from '../../services/core';
import { diagnosticsService, type DiagnosticsService, type ScannedModule } from '../../services/diagnosticsService';
import { notRespondingReason, scanStore, type ScanStore } from '../../services/scanStore';
import { ObdInformationSection } from './ObdInformationSection';

const LOAD_FAILED = 'Failed to load vehicle info';

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const secondaryButton = `${buttonBase} border border-border bg-surface-elevated text-gray-200 hover:bg-surface-hover`;

const STATUS_LOOK: Record<string, { label: string; dot: string; text: string }> = {
  ok: { label: 'OK', dot: 'bg-safety-green', text: 'text-safety-green' },
  fault: { label: 'FAULT', dot: 'bg-risk-red', text: 'text-risk-red' },
};
const NO_RESPONSE = { label: 'N/R', dot: 'bg-gray-500', text: 'text-gray-400' };

/** The core's failures are told in one sentence; a failure of the page itself in its own words. */
function loadFailure(error: unknown): string {
  if (error instanceof CommandError) return LOAD_FAILED;
  return errorMessage(error) || LOAD_FAILED;
}


function Field({ label, value, highlight = false }: { label: string; value: ReactNode; highlight?: boolean }) {
  return (
    <div>
      <dt className="text-xs uppercase tracking-wide text-gray-500">{label}</dt>
      <dd className={`font-medium ${highlight ? 'text-gold-light' : 'text-white'}`}>{value}</dd>
    </div>
  );
}

function IdentificationCard({ info, onRefresh }: { info: VehicleInfoData; onRefresh: () => void }) {
  const decoded = info.vin_decoded;
  return (
    <section aria-labelledby="vehicle-identification" className="rounded-xl border border-border bg-surface-elevated p-5">
      <div className="mb-4 flex items-start justify-between gap-3">
        <div className="flex items-center gap-2">
          <Car className="size-5 text-ford-blue-text" aria-hidden />
          <div>
            <h2 id="vehicle-identification" className="font-semibold text-white">
              Vehicle Identification
            </h2>
            <p className="text-xs text-gray-500">Decoded from VIN</p>
          </div>
        </div>
        <button
          type="button"
          onClick={onRefresh}
          title="Refresh"
          aria-label="Refresh"
          className="rounded-lg p-2 text-gray-400 hover:bg-surface-hover hover:text-white"
        >
          <RefreshCw className="size-4" aria-hidden />
        </button>
      </div>
      <dl className="grid grid-cols-2 gap-4 md:grid-cols-3">
        <div className="col-span-2 md:col-span-3">
          <dt className="text-xs uppercase tracking-wide text-gray-500">VIN</dt>
          <dd className="font-mono text-lg tracking-wider text-white">{info.vin}</dd>
        </div>
        {decoded && (
          <>
            <Field label="Year" value={decoded.year} highlight />
            <Field label="Make" value={decoded.make} />
            <Field label="Model" value={decoded.model} highlight />
            <Field label="Engine" value={decoded.engine} />
            <Field label="Assembly Plant" value={decoded.plant} />
            {info.ecu_name && <Field label="ECU" value={info.ecu_name} />}
          </>
        )}
      </dl>
    </section>
  );
}

function CalibrationIds({ ids }: { ids: string[] }) {
  return (
    <section aria-labelledby="calibration-ids" className="rounded-xl border border-border bg-surface-elevated p-5">
      <h2 id="calibration-ids" className="mb-3 flex items-center gap-2 font-semibold text-white">
        <Hash className="size-5 text-ford-blue-text" aria-hidden /> Calibration IDs
      </h2>
      <ul className="space-y-1 font-mono text-sm">
        {ids.map((id, i) => (
          <li key={`${i}-${id}`} className="flex gap-3">
            <span className="text-gray-500">#{i + 1}</span>
            <span className="text-gray-200">{id}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

function ModuleTable({ modules }: { modules: ScannedModule[] }) {
  return (
    <section aria-labelledby="ecu-modules" className="rounded-xl border border-border bg-surface-elevated p-5">
      <h2 id="ecu-modules" className="mb-3 flex items-center gap-2 font-semibold text-white">
        <Cpu className="size-5 text-ford-blue-text" aria-hidden /> ECU Modules
        <span className="rounded-full bg-ford-blue/30 px-2 py-0.5 text-xs font-medium text-ford-blue-text">
          {modules.length} Found
        </span>
      </h2>
      <div className="overflow-x-auto">
        <table className="w-full text-left text-sm">
          <thead className="text-xs uppercase tracking-wide text-gray-500">
            <tr>
              <th className="py-2 pr-4 font-medium">Module</th>
              <th className="py-2 pr-4 font-medium">Address</th>
              <th className="py-2 pr-4 font-medium">Status</th>
              <th className="py-2 pr-4 font-medium">Firmware</th>
              <th className="py-2 font-medium">Protocol</th>
            </tr>
          </thead>
          <tbody className="divide-y divide-border">
            {modules.map((m) => {
              const look = STATUS_LOOK[m.status] ?? NO_RESPONSE;
              const reason = notRespondingReason(m, modules);
              return (
                <tr key={m.address}>
                  <td className="py-2 pr-4 text-white">{m.name}</td>
                  <td className="py-2 pr-4 font-mono text-gray-300">0x{m.address}</td>
                  <td className="py-2 pr-4">
                    <span
                      className={`inline-flex items-center gap-1.5 text-xs font-semibold ${look.text}`}
                      title={reason ?? undefined}
                    >
                      <span className={`size-2 rounded-full ${look.dot}`} aria-hidden /> {look.label}
                    </span>
                    {reason && <span className="block text-[11px] text-gray-500">{reason}</span>}
                  </td>
                  <td className="py-2 pr-4 font-mono text-gray-300">{m.firmware_version || '—'}</td>
                  <td className="py-2 text-gray-400">{m.protocol}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}

/** The modules of the shared scan; a scan is run (with its progress) only when there is none yet. */
function ModulesSection({ store }: { store: ScanStore }) {
  const scan = useSyncExternalStore(store.subscribe, store.getSnapshot);
  useEffect(() => {
    void store.ensureScan();
  }, [store]);

  if (scan.scanning) {
    return (
      <section aria-labelledby="ecu-modules" className="rounded-xl border border-border bg-surface-elevated p-5">
        <h2 id="ecu-modules" className="mb-3 flex items-center gap-2 font-semibold text-white">
          <Cpu className="size-5 text-ford-blue-text" aria-hidden /> ECU Modules
        </h2>
        <p role="status" className="mb-2 flex items-center gap-2 text-sm text-gray-400">
          <LoaderCircle className="size-4 animate-spin" aria-hidden /> Scanning modules... {Math.round(scan.progress)}%
        </p>
        <div
          role="progressbar"
          aria-label="Module scan progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(scan.progress)}
          className="h-2 overflow-hidden rounded-full bg-surface"
        >
          <div className="h-full bg-ford-blue-light transition-[width]" style={{ width: `${scan.progress}%` }} />
        </div>
      </section>
    );
  }
  if (scan.error && !scan.at) {
    return (
      <section className="flex flex-wrap items-center gap-3 rounded-xl border border-border bg-surface-elevated p-5">
        <p role="alert" className="text-sm text-gray-200">
          Module scan failed: {scan.error}
        </p>
        <button type="button" onClick={() => void store.scan('stored')} className={secondaryButton}>
          <RefreshCw className="size-4" aria-hidden /> Scan again
        </button>
      </section>
    );
  }
  const modules = scan.modules ?? [];
  return modules.length > 0 ? <ModuleTable modules={modules} /> : null;
}

export interface VehicleInfoTabProps {
  service?: Pick<DiagnosticsService, 'readVehicleInfo'>;
  store?: ScanStore;
}

/** The VIN with its decoding, the calibration identifiers and the modules of the last scan. */
export function VehicleInfoTab({ service = diagnosticsService, store = scanStore }: VehicleInfoTabProps) {
  const [info, setInfo] = useState<VehicleInfoData | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  // Only the newest load may fill the tab: a slow earlier one must not overwrite a retry's answer.
  const generation = useRef(0);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    try {
      const read = await service.readVehicleInfo();
      if (mine !== generation.current) return;
      setInfo(read);
      store.noteVin(read.vin);
    } catch (e) {
      if (mine !== generation.current) return;
      console.error('Failed to load vehicle info:', e);
      setError(loadFailure(e));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [service, store]);

  useEffect(() => {
    void load();
    return () => {
      generation.current += 1;
    };
  }, [load]);

  let identification: ReactNode;
  if (loading) {
    identification = (
      <div role="status" className="flex flex-col items-center gap-3 py-16 text-gray-400">
        <LoaderCircle className="size-8 animate-spin text-ford-blue-text" aria-hidden />
        Reading vehicle information...
      </div>
    );
  } else if (error !== null || !info) {
    identification = (
      <div className="flex flex-col items-center gap-3 py-16 text-center">
        <AlertTriangle className="size-8 text-risk-red" aria-hidden />
        <p role="alert" className="text-gray-200">
          {error ?? LOAD_FAILED}
        </p>
        <button type="button" onClick={() => void load()} className={secondaryButton}>
          <RefreshCw className="size-4" aria-hidden /> Retry
        </button>
      </div>
    );
  } else {
    identification = (
      <>
        <IdentificationCard info={info} onRefresh={() => void load()} />
        {info.calibration_ids.length > 0 && <CalibrationIds ids={info.calibration_ids} />}
      </>
    );
  }

  return (
    <div className="space-y-5">
      {identification}
      <ObdInformationSection />
      <ModulesSection store={store} />
    </div>
  );
}

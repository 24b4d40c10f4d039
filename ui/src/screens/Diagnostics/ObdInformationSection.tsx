// The engine module's vehicle information (OBD-II mode 09): ECU name, calibration ids with their
// verification numbers, and the in-use performance tracking counters.

import { useId } from 'react';
import { Cpu, LoaderCircle } from 'lucide-react';
import type { ObdVehicleInformation } from '../../services/core';
import { diagnosticsService, type DiagnosticsService } from '../../services/diagnosticsService';
import { useOnDemandRead } from './useOnDemandRead';

const button =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50 border border-border bg-surface-elevated text-gray-200 hover:bg-surface-hover';

const TRACKING_KIND = { spark: 'Spark ignition', compression: 'Compression ignition' } as const;

function Calibrations({ info }: { info: ObdVehicleInformation }) {
  const count = Math.max(info.calibration_ids.length, info.cvns.length);
  if (count === 0) return <p className="text-sm text-gray-400">No calibration ids reported.</p>;
  return (
    <table className="w-full text-left text-sm">
      <caption className="sr-only">Calibration ids and verification numbers</caption>
      <thead className="text-xs text-gray-400">
        <tr>
          <th scope="col" className="py-1 pr-3 font-medium">#</th>
          <th scope="col" className="py-1 pr-3 font-medium">Calibration ID</th>
          <th scope="col" className="py-1 font-medium">CVN</th>
        </tr>
      </thead>
      <tbody className="font-mono text-gray-200">
        {Array.from({ length: count }, (_, i) => (
          <tr key={i} className="border-t border-border">
            <td className="py-1.5 pr-3 text-gray-400">{i + 1}</td>
            <td className="py-1.5 pr-3">{info.calibration_ids[i] ?? '—'}</td>
            <td className="py-1.5">{info.cvns[i] ?? '—'}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function ObdInformationSection({
  service = diagnosticsService,
}: {
  service?: Pick<DiagnosticsService, 'readObdVehicleInformation'>;
}) {
  const { data: info, reading, error, read } = useOnDemandRead(() => service.readObdVehicleInformation());
  const id = useId();


  const tracking = info?.performance_tracking;
  return (
    <section aria-labelledby={`${id}-title`} className="rounded-xl border border-border bg-surface-elevated p-5">
      <div className="mb-3 flex flex-wrap items-start gap-3">
        <div className="mr-auto">
          <h2 id={`${id}-title`} className="flex items-center gap-2 font-semibold text-white">
            <Cpu className="size-5 text-ford-blue-text" aria-hidden /> Engine Module Information
          </h2>
          <p className="text-xs text-gray-400">OBD-II mode 09 of the engine module</p>
        </div>
        <button type="button" onClick={() => void read()} disabled={reading} className={button}>
          {reading && <LoaderCircle className="size-4 animate-spin" aria-hidden />}
          {reading ? 'Reading...' : info ? 'Re-read Module Information' : 'Read Module Information'}
        </button>
      </div>
      {error && (
        <p role="alert" className="text-sm text-risk-red">
          {error}
        </p>
      )}
      {info && (
        <div className="space-y-4">
          <dl>
            <dt className="text-xs tracking-wide text-gray-400 uppercase">ECU name</dt>
            <dd className="font-medium text-white">{info.ecu_name ?? 'Not reported'}</dd>
          </dl>
          <div>
            <h3 className="mb-1 text-sm font-semibold text-white">Calibration IDs and CVNs</h3>
            <Calibrations info={info} />
          </div>
          <div>
            <h3 className="mb-1 text-sm font-semibold text-white">
              Performance Tracking{tracking ? ` (${TRACKING_KIND[tracking.kind]})` : ''}
            </h3>
            {tracking && tracking.counters.length > 0 ? (
              <table className="w-full text-left text-sm">
                <caption className="sr-only">In-use performance tracking counters</caption>
                <thead className="text-xs text-gray-400">
                  <tr>
                    <th scope="col" className="py-1 pr-3 font-medium">Counter</th>
                    <th scope="col" className="py-1 text-right font-medium">Value</th>
                  </tr>
                </thead>
                <tbody className="text-gray-200">
                  {tracking.counters.map((c) => (
                    <tr key={c.key} className="border-t border-border">
                      <th scope="row" className="py-1.5 pr-3 font-normal">
                        {c.name} <span className="font-mono text-xs text-gray-400">{c.key}</span>
                      </th>
                      <td className="py-1.5 text-right tabular-nums">{c.value}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            ) : (
              <p className="text-sm text-gray-400">Not reported by the engine module.</p>
            )}
          </div>
        </div>
      )}
    </section>
  );
}

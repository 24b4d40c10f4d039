// On-board test results (service 06): every monitor's tests with value, limits and the verdict.

import { useId } from 'react';
import { Check, ClipboardList, LoaderCircle, X } from 'lucide-react';
import { diagnosticsService, type DiagnosticsService } from '../../services/diagnosticsService';
import { useOnDemandRead } from './useOnDemandRead';

const button =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50 border border-border text-gray-200 hover:bg-surface-hover';

const number = (v: number) => String(Math.round(v * 1000) / 1000);

export function TestResultsSection({ service = diagnosticsService }: { service?: Pick<DiagnosticsService, 'readMonitorTests'> }) {
  const { data: data, reading, error, read } = useOnDemandRead(() => service.readMonitorTests());
  const id = useId();


  const failed = data?.monitors.flatMap((m) => m.tests).filter((t) => !t.passed).length ?? 0;

  return (
    <section aria-labelledby={`${id}-title`} className="rounded-2xl border border-border bg-surface p-4">
      <div className="mb-3 flex flex-wrap items-start gap-3">
        <div className="mr-auto max-w-2xl">
          <h2 id={`${id}-title`} className="flex items-center gap-2 text-lg font-semibold text-white">
            <ClipboardList className="size-5 text-ford-blue-text" aria-hidden /> Test Results
          </h2>
          <p className="mt-1 text-sm text-gray-400">
            The engine module's own test results (OBD-II mode 06): each monitor's last measured value against its limits.
          </p>
        </div>
        <button type="button" onClick={() => void read()} disabled={reading} className={button}>
          {reading && <LoaderCircle className="size-4 animate-spin" aria-hidden />}
          {reading ? 'Reading...' : data ? 'Re-read Test Results' : 'Read Test Results'}
        </button>
      </div>
      {error && (
        <p role="alert" className="text-sm text-risk-red">
          {error}
        </p>
      )}
      {data && data.monitors.length === 0 && <p className="text-sm text-gray-400">The engine module reported no test results.</p>}
      {data && data.monitors.length > 0 && (
        <>
          <p role="status" className="mb-2 text-sm text-gray-300">
            {failed === 0 ? 'All tests passed.' : `${failed} ${failed === 1 ? 'test' : 'tests'} failed.`}
          </p>
          <div className="overflow-x-auto">
            <table className="w-full text-left text-sm">
              <caption className="sr-only">On-board test results</caption>
              <thead className="text-xs text-gray-400">
                <tr>
                  <th scope="col" className="py-1 pr-3 font-medium">Monitor</th>
                  <th scope="col" className="py-1 pr-3 font-medium">Test</th>
                  <th scope="col" className="py-1 pr-3 text-right font-medium">Value</th>
                  <th scope="col" className="py-1 pr-3 text-right font-medium">Min</th>
                  <th scope="col" className="py-1 pr-3 text-right font-medium">Max</th>
                  <th scope="col" className="py-1 pr-3 font-medium">Unit</th>
                  <th scope="col" className="py-1 font-medium">Result</th>
                </tr>
              </thead>
              <tbody className="text-gray-200">
                {data.monitors.flatMap((m) =>
                  m.tests.length === 0
                    ? [
                        <tr key={m.mid} className="border-t border-border">
                          <th scope="row" className="py-1.5 pr-3 font-normal">{m.name}</th>
                          <td colSpan={6} className="py-1.5 text-gray-400">{m.reason ?? 'No tests reported'}</td>
                        </tr>,
                      ]
                    : m.tests.map((t, i) => (
                        <tr key={`${m.mid}-${t.tid}-${i}`} className="border-t border-border">
                          <th scope="row" className="py-1.5 pr-3 font-normal">{m.name}</th>
                          <td className="py-1.5 pr-3">{t.name ?? `Test ${t.tid}`}</td>
                          <td className="py-1.5 pr-3 text-right tabular-nums">{number(t.value)}</td>
                          <td className="py-1.5 pr-3 text-right tabular-nums">{number(t.min)}</td>
                          <td className="py-1.5 pr-3 text-right tabular-nums">{number(t.max)}</td>
                          <td className="py-1.5 pr-3">{t.unit}</td>
                          <td className="py-1.5">
                            {t.passed ? (
                              <span className="inline-flex items-center gap-1 text-safety-green">
                                <Check className="size-4" aria-hidden /> Pass
                              </span>
                            ) : (
                              <span className="inline-flex items-center gap-1 font-semibold text-risk-red">
                                <X className="size-4" aria-hidden /> Fail
                              </span>
                            )}
                          </td>
                        </tr>
                      )),
                )}
              </tbody>
            </table>
          </div>
        </>
      )}
    </section>
  );
}

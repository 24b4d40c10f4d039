import { forwardRef } from 'react';
import { ShieldCheck, TriangleAlert } from 'lucide-react';
import { CancelButton } from '../../components/CancelButton';
import type { ByteChange } from '../../services/asBuiltEditor';
import { progressLine, progressPercent, type WriteProgressInfo } from '../../services/writeProgress';

/** A running write: what it does now and how far it is. */
export function WriteProgressLine({ progress, moduleName }: { progress: WriteProgressInfo | null; moduleName: string }) {
  const percent = progressPercent(progress);
  return (
    <div className="space-y-1.5" data-testid="write-progress">
      <div
        role="progressbar"
        aria-label="Write progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        className="h-2 overflow-hidden rounded-full bg-border"
      >
        {percent === null ? (
          <div className="h-full w-1/3 animate-pulse rounded-full bg-ford-blue-light" />
        ) : (
          <div className="h-full rounded-full bg-ford-blue-light transition-[width] duration-300" style={{ width: `${percent}%` }} />
        )}
      </div>
      <p className="text-xs text-gray-400" aria-live="polite">
        {progressLine(progress, moduleName)}
      </p>
    </div>
  );
}

export interface ConfirmPanelProps {
  moduleName: string;
  changes: readonly ByteChange[];
  /** This module is being written: its progress shows here. */
  writing: boolean;
  /** A write (of any module) runs: another one waits for it. */
  blocked: boolean;
  progress: WriteProgressInfo | null;
  onCancel: () => void;
  onWrite: () => void;
}

/** Every byte the write changes, checksum bytes included, before anything is sent. */
export const ConfirmPanel = forwardRef<HTMLElement, ConfirmPanelProps>(function ConfirmPanel(
  { moduleName, changes, writing, blocked, progress, onCancel, onWrite },
  ref,
) {
  return (
    <section
      ref={ref}
      aria-labelledby="asbuilt-confirm-title"
      className="rounded-2xl border border-warning-yellow/40 bg-surface p-5 shadow-lg shadow-black/40"
    >
      <header className="mb-3 flex items-start gap-3">
        <TriangleAlert className="mt-0.5 size-5 shrink-0 text-warning-yellow" aria-hidden />
        <div>
          <h2 id="asbuilt-confirm-title" className="text-lg font-bold text-white">
            Confirm Write
          </h2>
          <p className="text-sm text-gray-400">Review changes before writing to {moduleName}</p>
        </div>
      </header>

      <div className="max-h-64 max-w-xl overflow-y-auto rounded-lg border border-border">
        <table className="w-full font-mono text-sm" aria-label="Changes to write">
          <thead className="sticky top-0 bg-surface-elevated text-left text-xs text-gray-400">
            <tr>
              <th scope="col" className="px-3 py-2 font-semibold">
                Address
              </th>
              <th scope="col" className="px-3 py-2 font-semibold">
                From
              </th>
              <th scope="col" className="px-1 py-2 text-center font-semibold">
                →
              </th>
              <th scope="col" className="px-3 py-2 font-semibold">
                To
              </th>
            </tr>
          </thead>
          <tbody className="divide-y divide-border-subtle">
            {changes.map((c) => (
              <tr key={`${c.address}-${c.checksum}`}>
                <td className="px-3 py-1.5 text-gray-200">
                  {c.address}
                  {c.checksum && (
                    <span className="ml-2 rounded bg-ford-blue/40 px-1.5 py-0.5 font-sans text-[10px] font-semibold text-ford-blue-text">
                      checksum
                    </span>
                  )}
                </td>
                <td className="px-3 py-1.5 text-gray-400">{c.from}</td>
                <td className="px-1 py-1.5 text-center text-gray-500">→</td>
                <td className="px-3 py-1.5 text-gold-light">{c.to}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>

      <p className="mt-3 flex items-start gap-2 text-xs text-gray-400">
        <ShieldCheck className="size-4 shrink-0 text-safety-green" aria-hidden />
        A backup will be created automatically before writing. You can restore it from the Backups screen.
      </p>

      {writing && (
        <div className="mt-3">
          <WriteProgressLine progress={progress} moduleName={moduleName} />
        </div>
      )}

      <footer className="mt-4 flex flex-wrap justify-end gap-3">
        <CancelButton onClick={onCancel} disabled={writing} />
        <button
          type="button"
          onClick={onWrite}
          disabled={writing || blocked || changes.length === 0}
          className="rounded-lg bg-risk-red-fill px-4 py-2 text-sm font-semibold text-white hover:bg-risk-red-fill/90 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {writing ? 'Writing...' : 'Write to Module'}
        </button>
      </footer>
    </section>
  );
});

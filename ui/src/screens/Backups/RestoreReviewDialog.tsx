import { useEffect, useRef } from 'react';
import { History, LoaderCircle, TriangleAlert } from 'lucide-react';
import { CancelButton } from '../../components/CancelButton';
import { useCancelOnEscape } from '../../components/useCancelOnEscape';
import { formatBackupTime, type BackupRecord } from '../../services/backupRecords';
import { progressLine, useWriteProgress } from '../../services/writeProgress';
import { RestoreBytes } from './RestoreBytes';
import type { RestorePlan } from './restoreFlow';

export interface RestoreReviewDialogProps {
  record: BackupRecord;
  plan: RestorePlan;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/** Shows every byte a restore from the Backup Manager will write, before anything is written. */
export function RestoreReviewDialog({ record, plan, busy, onConfirm, onCancel }: RestoreReviewDialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const progress = useWriteProgress(busy ? plan.module : null);

  useEffect(() => {
    panel.current?.focus();
  }, []);

  useCancelOnEscape(onCancel, busy);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-4 backdrop-blur-sm">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby="restore-review-title"
        tabIndex={-1}
        style={{ outline: 'none' }}
        className="flex max-h-[90vh] w-full max-w-xl flex-col rounded-2xl border border-gold/40 bg-surface shadow-2xl shadow-black/60"
      >
        <header className="flex items-start gap-3 border-b border-border px-5 py-4">
          <History className="mt-0.5 size-6 shrink-0 text-gold" aria-hidden />
          <div className="min-w-0">
            <h2 id="restore-review-title" className="text-lg font-bold text-white">
              Review Restore
            </h2>
            <p className="text-sm text-gray-400">
              {plan.label} · backup from {formatBackupTime(record.timestamp)}
            </p>
          </div>
        </header>
        <div className="flex-1 space-y-3 overflow-y-auto px-5 py-4">
          {plan.vinQuestion && (
            <p
              role="note"
              className="flex items-start gap-2 rounded-lg border border-warning-yellow/40 bg-warning-yellow/10 p-3 text-sm whitespace-pre-line text-yellow-100"
            >
              <TriangleAlert className="mt-0.5 size-4 shrink-0 text-warning-yellow" aria-hidden />
              <span>{plan.vinQuestion}</span>
            </p>
          )}
          <RestoreBytes preview={{ kind: 'ready', plan }} module={plan.label} />
          {busy && (
            <p className="flex items-center gap-2 text-sm text-gray-400" aria-live="polite">
              <LoaderCircle className="size-4 animate-spin" aria-hidden /> {progressLine(progress, plan.label)}
            </p>
          )}
        </div>
        <footer className="flex flex-wrap justify-end gap-3 border-t border-border px-5 py-4">
          <CancelButton onClick={onCancel} disabled={busy} />
          <button
            type="button"
            onClick={onConfirm}
            disabled={busy}
            className="rounded-lg bg-gold px-4 py-2 text-sm font-semibold text-black hover:bg-gold-light disabled:cursor-not-allowed disabled:opacity-50"
          >
            {busy ? 'Restoring...' : 'Restore Backup'}
          </button>
        </footer>
      </div>
    </div>
  );
}

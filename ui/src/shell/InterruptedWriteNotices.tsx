// The notices of writes a lost adapter link cut off, under the header on every screen. Each stays
// until the user restores the module or dismisses it (after a confirmation): a module left half
// written is too important for a message that goes away by itself.

import { useCallback, useEffect, useId, useState, useSyncExternalStore } from 'react';
import { CircleCheck, LoaderCircle, RotateCcw, TriangleAlert, X } from 'lucide-react';
import { backupFileName } from '../services/backups';
import { connectionService, type ConnectionService, type ConnectionState } from '../services/connectionService';
import type { InterruptedWrite } from '../services/core';
import { interruptedWrites, type InterruptedWrites } from '../services/interruptedWrites';
import { blockList, interruptedWhat, moduleTitle } from '../services/linkLoss';

type NoticeStore = Pick<InterruptedWrites, 'list' | 'onChange' | 'refresh' | 'restore' | 'dismiss'>;
type NoticeConnection = Pick<ConnectionService, 'getState' | 'onStateChange'>;

const RESTORE_WHEN_BACK =
  'The adapter connection is lost. Restoring becomes possible once it reconnects, which happens by itself when the adapter is back.';
const RESTORE_WHEN_CONNECTED = 'Connect the adapter to restore this module.';

/** Why the module cannot be restored now; null when it can. */
function restoreBlocker(state: ConnectionState): string | null {
  if (state === 'connected' || state === 'reading' || state === 'writing') return null;
  return state === 'lost' ? RESTORE_WHEN_BACK : RESTORE_WHEN_CONNECTED;
}

function timeOf(at: string): string {
  const time = new Date(at);
  return Number.isNaN(time.getTime()) ? '' : ` at ${time.toLocaleString()}`;
}

const button =
  'inline-flex items-center justify-center gap-2 rounded-lg px-3 py-1.5 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';

interface NoticeProps {
  record: InterruptedWrite;
  state: ConnectionState;
  store: NoticeStore;
  onRestored: (record: InterruptedWrite) => void;
}

function Notice({ record, state, store, onRestored }: NoticeProps) {
  const [busy, setBusy] = useState<'restoring' | 'dismissing' | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const id = useId();
  const blocker = restoreBlocker(state);
  const notWritten = blockList(record.blocksNotWritten);

  const restore = async () => {
    setBusy('restoring');
    setFailure(null);
    const outcome = await store.restore(record.id);
    setBusy(null);
    if (outcome.ok) onRestored(record);
    else setFailure(`Restore failed: ${outcome.reasons.join('; ')}`);
  };

  const dismiss = async () => {
    setBusy('dismissing');
    setFailure(null);
    try {
      await store.dismiss(record.id);
    } catch (e) {
      setFailure(`Could not dismiss the notice: ${e instanceof Error ? e.message : String(e)}`);
      setBusy(null);
      setConfirming(false);
    }
  };

  return (
    <section aria-labelledby={`${id}-title`} className="rounded-xl border border-risk-red/50 bg-risk-red/10 p-3 text-sm">
      <div className="flex flex-wrap items-start gap-3">
        <TriangleAlert className="mt-0.5 size-5 shrink-0 text-risk-red" aria-hidden />
        <div className="min-w-0 flex-1 space-y-1">
          <h2 id={`${id}-title`} className="font-semibold text-white">
            {interruptedWhat(record)} was interrupted
          </h2>
          <p className="text-gray-300">
            The connection to the adapter was lost{timeOf(record.at)} before every block was written, so the module
            holds only some of the new configuration. Restore it to put back the blocks it had before.
          </p>
          <p className="text-gray-300">
            Confirmed written: <span className="font-mono text-white">{blockList(record.blocksWritten)}</span>
          </p>
          <p className="text-gray-300">
            Not written: <span className="font-mono text-white">{notWritten}</span>
          </p>
          {record.backupPath && (
            <p className="text-xs text-gray-400">
              Backup made before the write: <span className="font-mono">{backupFileName(record.backupPath)}</span>
            </p>
          )}
          {blocker && (
            <p id={`${id}-blocker`} className="text-xs text-warning-yellow">
              {blocker}
            </p>
          )}
          {failure && (
            <p role="alert" className="font-medium text-risk-red">
              {failure}
            </p>
          )}
        </div>
        <div className="flex shrink-0 gap-2">
          <button
            type="button"
            onClick={() => void restore()}
            disabled={blocker !== null || busy !== null}
            aria-describedby={blocker ? `${id}-blocker` : undefined}
            className={`${button} bg-ford-blue text-white hover:bg-ford-blue-light`}
          >
            {busy === 'restoring' ? (
              <>
                <LoaderCircle className="size-4 animate-spin" aria-hidden /> Restoring...
              </>
            ) : (
              <>
                <RotateCcw className="size-4" aria-hidden /> Restore module
              </>
            )}
          </button>
          <button
            type="button"
            onClick={() => setConfirming(true)}
            disabled={busy !== null || confirming}
            className={`${button} border border-border text-gray-200 hover:bg-surface-hover`}
          >
            Dismiss
          </button>
        </div>
      </div>
      {confirming && (
        <div role="group" aria-label="Dismiss confirmation" className="mt-3 rounded-lg border border-border bg-surface p-3">
          <p className="text-gray-200">
            Dismiss this notice without restoring the module? Blocks not written ({notWritten}) stay as they are, and
            the notice does not come back.
          </p>
          <div className="mt-2 flex gap-2">
            <button
              type="button"
              onClick={() => void dismiss()}
              disabled={busy !== null}
              className={`${button} bg-risk-red-fill/90 text-white hover:bg-risk-red-fill`}
            >
              Dismiss notice
            </button>
            <button
              type="button"
              onClick={() => setConfirming(false)}
              disabled={busy !== null}
              className={`${button} border border-border text-gray-200 hover:bg-surface-hover`}
            >
              Keep notice
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

export interface InterruptedWriteNoticesProps {
  store?: NoticeStore;
  connection?: NoticeConnection;
}

export function InterruptedWriteNotices({
  store = interruptedWrites,
  connection = connectionService,
}: InterruptedWriteNoticesProps) {
  const subscribe = useCallback((changed: () => void) => store.onChange(changed), [store]);
  const records = useSyncExternalStore(subscribe, () => store.list());
  const [state, setState] = useState<ConnectionState>(() => connection.getState());
  // Restores that succeeded: their records are gone from the core, their outcome stays until closed.
  const [restored, setRestored] = useState<InterruptedWrite[]>([]);

  useEffect(() => connection.onStateChange(setState), [connection]);
  useEffect(() => {
    void store.refresh();
  }, [store]);

  if (records.length === 0 && restored.length === 0) return null;
  return (
    <div
      aria-label="Interrupted writes"
      role="region"
      className="max-h-[45vh] shrink-0 space-y-2 overflow-y-auto border-b border-border bg-deep-navy px-4 py-3 md:px-6"
    >
      {records.map((record) => (
        <Notice
          key={record.id}
          record={record}
          state={state}
          store={store}
          onRestored={(r) => setRestored((list) => [...list, r])}
        />
      ))}
      {restored.map((record) => (
        <div
          key={record.id}
          role="status"
          className="flex items-center gap-3 rounded-xl border border-safety-green/40 bg-safety-green/10 p-3 text-sm text-gray-200"
        >
          <CircleCheck className="size-5 shrink-0 text-safety-green" aria-hidden />
          <p className="flex-1">{moduleTitle(record.moduleId)} restored from its backup and verified.</p>
          <button
            type="button"
            aria-label="Close restore message"
            onClick={() => setRestored((list) => list.filter((r) => r.id !== record.id))}
            className="rounded p-1 text-gray-400 hover:bg-white/10 hover:text-white"
          >
            <X className="size-4" aria-hidden />
          </button>
        </div>
      ))}
    </div>
  );
}

import { useCallback, useEffect, useRef, useState } from 'react';
import { CircleAlert, CircleCheck, LoaderCircle, ShieldAlert, TriangleAlert } from 'lucide-react';
import { TypedConfirmation } from '../../components/TypedConfirmation';
import { formatBackupTime, moduleLabel, type BackupRecord } from '../../services/backupRecords';
import { errorMessage } from '../../services/core';
import { progressLine, useWriteProgress } from '../../services/writeProgress';
import { useToast } from '../../shell/toast';
import { isEmergencyRestorePress } from '../../shell/shortcuts';
import { EmergencyModules, EmergencyOutcomes, type EmergencyPreview } from './EmergencyModules';
import {
  allRestored,
  anythingToRestore,
  defaultSourceDeps,
  findEmergencySource,
  planEmergencyRestore,
  runEmergencyRestore,
  type EmergencyPlan,
  type ModuleOutcome,
} from './emergencyRestore';
import { useQuestions, type Questions } from './questions';
import { defaultRestoreDeps, NOT_CONNECTED_FOR_RESTORE } from './restoreFlow';

export type EmergencyState = 'warning' | 'confirm' | 'restoring' | 'complete' | 'failed';

export const RESTORE_WORD = 'RESTORE';
export const AUTO_CLOSE_MS = 3000;
export const EMERGENCY_FAILED_ALERT = 'Emergency restore failed. Please try manual restore from Backup Manager.';

export interface EmergencyActions {
  /** Finds the modules to restore and reads them: what the restore will change on each. */
  prepare(record: BackupRecord): Promise<EmergencyPlan>;
  /** Restores each module that differs; answers what it did to every module. `onModule`: the module being written. */
  restore(plan: EmergencyPlan, onModule: (module: string) => void): Promise<ModuleOutcome[]>;
}

export const defaultEmergencyActions: EmergencyActions = {
  prepare: async () => {
    if (!defaultRestoreDeps.conn.isOperational()) throw new Error(NOT_CONNECTED_FOR_RESTORE);
    const source = await findEmergencySource(defaultSourceDeps);
    if (!source) throw new Error('No backups found. Emergency restore cannot proceed without a backup.');
    return planEmergencyRestore(source, defaultRestoreDeps);
  },
  restore: (plan, onModule) => runEmergencyRestore(plan, defaultRestoreDeps, onModule),
};

export interface EmergencyRestoreDialogProps {
  record: BackupRecord | null;
  onClose: () => void;
  actions?: EmergencyActions;
  questions?: Questions;
}

const WHAT_WILL_HAPPEN = [
  'All modified modules will be restored to their backed-up state',
  'All mods applied after this backup will be reverted',
  'Your vehicle will return to the configuration at backup time',
  'This operation can take 1-2 minutes',
];

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2.5 text-sm font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-40';
const cancelButton = `${buttonBase} border border-border bg-surface-elevated text-gray-200 hover:bg-surface-hover`;
const dangerButton = `${buttonBase} bg-risk-red-fill text-white hover:bg-risk-red-fill/90`;

/** The full-screen emergency restore: a warning, a typed confirmation, the restore, its outcome. */
export function EmergencyRestoreDialog({
  record,
  onClose,
  actions = defaultEmergencyActions,
  questions: askedBy,
}: EmergencyRestoreDialogProps) {
  const { showToast } = useToast();
  const { questions, dialog: question } = useQuestions(askedBy);
  const [state, setState] = useState<EmergencyState>('warning');
  const [typed, setTyped] = useState('');
  const [preview, setPreview] = useState<EmergencyPreview>({ kind: 'loading' });
  const [writing, setWriting] = useState<string | null>(null);
  const [outcomes, setOutcomes] = useState<ModuleOutcome[]>([]);
  const prepared = useRef(false);
  const live = useRef(true);
  const progress = useWriteProgress(state === 'restoring' ? writing : null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const toConfirm = useCallback(() => {
    if (!record) return;
    setState('confirm');
    // The bytes are read once, when the user first means to restore; a read that failed (the
    // truck not connected yet, say) is tried again when the user comes back to this step.
    if (prepared.current) return;
    prepared.current = true;
    setPreview({ kind: 'loading' });
    actions.prepare(record).then(
      (plan) => live.current && setPreview({ kind: 'ready', plan }),
      (e) => {
        prepared.current = false;
        if (live.current) setPreview({ kind: 'failed', message: errorMessage(e) || 'Unknown error' });
      },
    );
  }, [actions, record]);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (isEmergencyRestorePress(e)) {
        e.preventDefault();
        if (state === 'warning') toConfirm();
      } else if (e.key === 'Escape' && (state === 'warning' || state === 'confirm' || state === 'failed')) {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [state, toConfirm, onClose]);

  useEffect(() => {
    if (state !== 'complete') return;
    const timer = setTimeout(onClose, AUTO_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [state, onClose]);

  const plan = preview.kind === 'ready' ? preview.plan : null;

  const canRestore = plan !== null && anythingToRestore(plan);

  const restore = async () => {
    if (!plan || !canRestore || typed !== RESTORE_WORD) return;
    if (plan.vinQuestion && !(await questions.confirm(plan.vinQuestion, 'Different Vehicle'))) return;
    setState('restoring');
    let done: ModuleOutcome[];
    try {
      done = await actions.restore(plan, (module) => live.current && setWriting(module));
    } catch (e) {
      // Each module's failure is its outcome; this is a failure of the restore as a whole.
      done = [{ module: '', label: 'Emergency restore', status: 'failed', reason: errorMessage(e) || 'Unknown error' }];
    }
    if (!live.current) return;
    setOutcomes(done);
    if (allRestored(done)) {
      showToast('success', 'Emergency restore completed successfully!');
      setState('complete');
    } else {
      console.error('Emergency restore failed:', done);
      showToast('error', done.find((o) => o.status === 'failed')?.reason || 'Restore failed: Unknown error');
      setState('failed');
    }
  };

  const writingText = writing ? moduleLabel(writing) : 'the modules';
  const restoredAny = outcomes.some((o) => o.status === 'restored');

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center overflow-y-auto bg-black/80 p-4 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="emergency-title"
        data-state={state}
        className="my-auto flex max-h-[calc(100vh-2rem)] w-full max-w-xl flex-col rounded-2xl border border-risk-red/50 bg-surface shadow-2xl shadow-black/60"
      >
        {state === 'warning' && (
          <>
            <DialogHeader title="EMERGENCY RESTORE" subtitle="This will restore your vehicle to the last known-good backup" />
            <div className="flex-1 space-y-4 overflow-y-auto px-5 py-4">
              {record ? (
                <section className="rounded-lg border border-gold/40 bg-gold/10 p-4" aria-label="Latest Backup Available">
                  <h3 className="mb-2 text-sm font-semibold text-gold-light">Latest Backup Available:</h3>
                  <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-3 gap-y-1 text-sm">
                    <dt className="text-gray-400">Date:</dt>
                    <dd className="text-gray-100">{formatBackupTime(record.timestamp)}</dd>
                    <dt className="text-gray-400">Modules:</dt>
                    <dd className="text-gray-100">{record.modules.map(moduleLabel).join(', ')}</dd>
                    <dt className="text-gray-400">Notes:</dt>
                    <dd className="text-gray-100">{record.description}</dd>
                  </dl>
                </section>
              ) : (
                <section className="rounded-lg border border-risk-red/40 bg-risk-red/10 p-4">
                  <h3 className="text-sm font-semibold text-red-200">No Backup Available</h3>
                  <p className="mt-1 text-sm text-red-100/90">No backups found. Emergency restore cannot proceed without a backup.</p>
                </section>
              )}
              <div>
                <h3 className="mb-1.5 text-sm font-semibold text-gray-200">What will happen:</h3>
                <ul className="list-disc space-y-1 pl-5 text-sm text-gray-300">
                  {WHAT_WILL_HAPPEN.map((line) => (
                    <li key={line}>{line}</li>
                  ))}
                </ul>
              </div>
              <p className="text-xs text-gray-500">
                Keyboard shortcut: <kbd className="rounded border border-border bg-surface-elevated px-1.5 py-0.5 font-mono text-gray-300">Ctrl+Shift+R</kbd>
              </p>
            </div>
            <footer className="flex flex-wrap justify-end gap-3 border-t border-border px-5 py-4">
              <button type="button" onClick={onClose} className={cancelButton}>
                Cancel
              </button>
              <button type="button" onClick={toConfirm} disabled={!record} className={dangerButton}>
                Continue to Restore
              </button>
            </footer>
          </>
        )}

        {state === 'confirm' && (
          <>
            <DialogHeader title="Confirm Emergency Restore" subtitle="This action cannot be undone" />
            <div className="flex-1 space-y-4 overflow-y-auto px-5 py-4">
              <div className="rounded-lg border border-risk-red/50 bg-risk-red/10 p-4 text-sm">
                <p className="mb-1.5 font-bold tracking-wide text-red-300">FINAL WARNING</p>
                <p className="text-red-100">
                  You are about to restore your vehicle to a previous state. Any modifications applied after the selected backup
                  will be lost.
                </p>
                <p className="mt-2 text-red-100/80">
                  Make sure your vehicle is in a safe location (parked, ignition on) before proceeding.
                </p>
              </div>
              <EmergencyModules preview={preview} />
              <TypedConfirmation
                word={RESTORE_WORD}
                purpose="confirm"
                value={typed}
                onChange={setTyped}
                onSubmit={() => void restore()}
                autoFocus
              />
            </div>
            <footer className="flex flex-wrap justify-end gap-3 border-t border-border px-5 py-4">
              <button type="button" onClick={() => setState('warning')} className={cancelButton}>
                Go Back
              </button>
              <button
                type="button"
                onClick={() => void restore()}
                disabled={typed !== RESTORE_WORD || !canRestore}
                className={dangerButton}
              >
                <ShieldAlert className="size-4" aria-hidden /> EMERGENCY RESTORE
              </button>
            </footer>
          </>
        )}

        {state === 'restoring' && (
          <div className="flex flex-col items-center gap-3 px-6 py-10 text-center" aria-live="polite">
            <LoaderCircle className="size-12 animate-spin text-gold" aria-hidden />
            <h2 id="emergency-title" className="text-xl font-bold text-white">
              Restoring Vehicle...
            </h2>
            <p className="text-sm text-gray-300">Please wait while we restore your vehicle configuration</p>
            <p className="flex items-center gap-1.5 text-sm font-medium text-warning-yellow">
              <TriangleAlert className="size-4" aria-hidden /> Do not turn off ignition or disconnect OBD adapter
            </p>
            <p className="text-xs text-gray-500">{progressLine(progress, writingText)}</p>
          </div>
        )}

        {state === 'complete' && (
          <div className="flex flex-col items-center gap-3 px-6 py-10 text-center" aria-live="polite">
            <CircleCheck className="size-12 text-safety-green" aria-hidden />
            <h2 id="emergency-title" className="text-xl font-bold text-white">
              Restore Complete!
            </h2>
            <p className="text-sm text-gray-300">Your vehicle has been successfully restored to the backup configuration</p>
            <EmergencyOutcomes outcomes={outcomes} />
            <p className="text-sm text-gray-400">You can now test your vehicle. All modules have been restored to their previous state.</p>
          </div>
        )}

        {state === 'failed' && (
          <>
            <div className="flex flex-1 flex-col items-center gap-3 overflow-y-auto px-6 py-8 text-center">
              <CircleAlert className="size-12 text-risk-red" aria-hidden />
              <h2 id="emergency-title" className="text-xl font-bold text-white">
                {restoredAny ? 'Restore Incomplete' : 'Restore Failed'}
              </h2>
              <p role="alert" className="text-sm text-red-200">
                {EMERGENCY_FAILED_ALERT}
              </p>
              <EmergencyOutcomes outcomes={outcomes} />
            </div>
            <footer className="flex justify-end border-t border-border px-5 py-4">
              <button type="button" onClick={onClose} className={cancelButton}>
                Close
              </button>
            </footer>
          </>
        )}
      </div>
      {question}
    </div>
  );
}

function DialogHeader({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <header className="flex items-start gap-3 border-b border-border px-5 py-4">
      <ShieldAlert className="mt-0.5 size-7 shrink-0 text-risk-red" aria-hidden />
      <div className="min-w-0">
        <h2 id="emergency-title" className="text-lg font-bold text-white">
          {title}
        </h2>
        <p className="text-sm text-gray-400">{subtitle}</p>
      </div>
    </header>
  );
}

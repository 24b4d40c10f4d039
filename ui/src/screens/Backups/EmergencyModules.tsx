import { CircleAlert, CircleCheck, CircleMinus } from 'lucide-react';
import { ByteChangeList } from '../../components/ByteChangeList';
import { PreviewPending, type Preview } from './RestoreBytes';
import { anythingToRestore, type EmergencyPlan, type ModuleOutcome, outcomeText } from './emergencyRestore';

/** Where the comparison of the backups with their modules stands. */
export type EmergencyPreview = Preview<EmergencyPlan>;

export const NOTHING_TO_RESTORE = 'Every module already holds its backup: no byte will change, so there is nothing to restore.';

const bytesLabel = (label: string) => `Bytes to be written to ${label}`;

/** Per module, the bytes the emergency restore will write, read from the modules before the user confirms. */
export function EmergencyModules({ preview }: { preview: EmergencyPreview }) {
  if (preview.kind !== 'ready') return <PreviewPending preview={preview} reading="the modules" />;
  const { plan } = preview;
  return (
    <div className="space-y-3">
      {!anythingToRestore(plan) && (
        <p className="flex items-center gap-2 rounded-lg border border-safety-green/30 bg-safety-green/10 p-3 text-sm text-green-200">
          <CircleCheck className="size-4 shrink-0 text-safety-green" aria-hidden />
          {NOTHING_TO_RESTORE}
        </p>
      )}
      <ul aria-label="Modules to restore" className="space-y-3">
        {plan.modules.map((m) => (
          <li key={m.module} aria-label={m.label}>
            {m.plan === null ? (
              <p className="flex items-start gap-2 rounded-lg border border-risk-red/40 bg-risk-red/10 p-3 text-sm text-red-200">
                <CircleAlert className="mt-0.5 size-4 shrink-0 text-risk-red" aria-hidden />
                <span>
                  Cannot restore {m.label}: {m.error}
                </span>
              </p>
            ) : m.plan.changes.length === 0 ? (
              <p className="flex items-center gap-2 text-sm text-gray-400">
                <CircleCheck className="size-4 shrink-0 text-safety-green" aria-hidden />
                {m.label} already holds this backup: no byte will change.
              </p>
            ) : (
              <div>
                <p className="mb-2 text-sm font-semibold text-gray-200">
                  Bytes to be written to {m.label} ({m.network}):
                </p>
                <div className="max-h-56 overflow-y-auto">
                  <ByteChangeList changes={m.plan.changes} label={bytesLabel(m.label)} />
                </div>
                <p className="mt-1 text-xs text-gray-500">From {m.plan.fileName}; only the bytes listed change.</p>
              </div>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}

const OUTCOME_ICON = {
  restored: <CircleCheck className="size-4 shrink-0 text-safety-green" aria-hidden />,
  unchanged: <CircleMinus className="size-4 shrink-0 text-gray-400" aria-hidden />,
  failed: <CircleAlert className="size-4 shrink-0 text-risk-red" aria-hidden />,
};

/** What the restore did, module by module. */
export function EmergencyOutcomes({ outcomes }: { outcomes: readonly ModuleOutcome[] }) {
  return (
    <ul aria-label="Restore outcome" className="w-full space-y-1.5 text-left text-sm">
      {outcomes.map((o) => (
        <li key={o.module} className={`flex items-start gap-2 ${o.status === 'failed' ? 'text-red-200' : 'text-gray-200'}`}>
          <span className="mt-0.5">{OUTCOME_ICON[o.status]}</span>
          <span>{outcomeText(o)}</span>
        </li>
      ))}
    </ul>
  );
}

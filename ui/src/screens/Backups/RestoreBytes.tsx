import { CircleAlert, CircleCheck, LoaderCircle } from 'lucide-react';
import { ByteChangeList } from '../../components/ByteChangeList';
import type { RestorePlan } from './restoreFlow';

/** Where the comparison of backups with their modules stands. */
export type Preview<Plan> = { kind: 'loading' } | { kind: 'ready'; plan: Plan } | { kind: 'failed'; message: string };
export type RestorePreview = Preview<RestorePlan>;

/** The comparison while it reads (`reading`: what it reads) or after it failed; null once it is ready. */
export function PreviewPending({ preview, reading }: { preview: Preview<unknown>; reading: string }) {
  if (preview.kind === 'loading') {
    return (
      <p className="flex items-center gap-2 text-sm text-gray-400" aria-live="polite">
        <LoaderCircle className="size-4 animate-spin" aria-hidden /> Reading the current configuration of {reading}...
      </p>
    );
  }
  if (preview.kind === 'failed') {
    return (
      <p role="alert" className="flex items-start gap-2 rounded-lg border border-risk-red/40 bg-risk-red/10 p-3 text-sm text-red-200">
        <CircleAlert className="mt-0.5 size-4 shrink-0 text-risk-red" aria-hidden />
        <span>Cannot restore: {preview.message}</span>
      </p>
    );
  }
  return null;
}

const blocksNote = (count: number) =>
  `The backup's ${count} ${count === 1 ? 'block is' : 'blocks are'} written back whole; only the bytes listed change.`;

/** The bytes the restore will write, read from the module before the user confirms. */
export function RestoreBytes({ preview, module }: { preview: RestorePreview; module: string }) {
  if (preview.kind !== 'ready') return <PreviewPending preview={preview} reading={module} />;
  const { plan } = preview;
  if (plan.changes.length === 0) {
    return (
      <p className="flex items-center gap-2 rounded-lg border border-safety-green/30 bg-safety-green/10 p-3 text-sm text-green-200">
        <CircleCheck className="size-4 shrink-0 text-safety-green" aria-hidden />
        {plan.label} already holds this backup: no byte will change.
      </p>
    );
  }
  return (
    <div>
      <p className="mb-2 text-sm font-semibold text-gray-200">
        Bytes to be written to {plan.label} ({plan.network}):
      </p>
      <div className="max-h-56 overflow-y-auto">
        <ByteChangeList changes={plan.changes} label="Bytes to be written" />
      </div>
      <p className="mt-2 text-xs text-gray-500">{blocksNote(plan.backup.data.blocks.length)}</p>
    </div>
  );
}

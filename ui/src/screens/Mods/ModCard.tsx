import { Link } from 'react-router';
import { CircleCheck } from 'lucide-react';
import { categoryInfo } from '../../components/categories';
import { RiskBadge } from '../../components/RiskBadge';
import type { ModSummary } from '../../data/modTypes';

export function ModCard({ mod }: { mod: ModSummary }) {
  const { icon } = categoryInfo(mod.category);
  return (
    <Link
      to={`/mods/${mod.id}`}
      data-testid={`mod-card-${mod.id}`}
      className={`group flex h-full flex-col gap-3 rounded-2xl border bg-surface p-4 transition-colors hover:border-ford-blue-light/60 hover:bg-surface-hover ${
        mod.applied ? 'border-safety-green/40' : 'border-border'
      }`}
    >
      <div className="flex items-start gap-3">
        {icon && (
          <span className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-surface-elevated text-xl" aria-hidden>
            {icon}
          </span>
        )}
        <div className="min-w-0 flex-1">
          <h3 className="font-semibold text-white group-hover:text-ford-blue-text">{mod.name}</h3>
          <p className="text-xs text-gray-500">{mod.category}</p>
        </div>
      </div>
      <p className="line-clamp-2 text-sm text-gray-400">{mod.description}</p>
      <div className="mt-auto flex flex-wrap items-center gap-2">
        <RiskBadge level={mod.riskLevel} />
        {!mod.confirmed && (
          <span className="rounded-full border border-border px-2 py-0.5 text-xs text-gray-500">Unconfirmed values</span>
        )}
        {!mod.fitsVehicle && (
          <span className="rounded-full border border-border px-2 py-0.5 text-xs text-gray-400">
            For {mod.models.join(', ')}
          </span>
        )}
        {mod.applied && (
          <span className="ml-auto inline-flex items-center gap-1 text-xs font-medium text-safety-green">
            <CircleCheck className="size-3.5" aria-hidden /> Applied
          </span>
        )}
      </div>
    </Link>
  );
}

/** A card's outline while results are being worked out. */
export function ModCardPlaceholder() {
  return (
    <div className="flex h-40 animate-pulse flex-col gap-3 rounded-2xl border border-border bg-surface p-4" aria-hidden>
      <div className="flex items-center gap-3">
        <div className="size-10 rounded-xl bg-surface-elevated" />
        <div className="h-4 w-1/2 rounded bg-surface-elevated" />
      </div>
      <div className="h-3 w-full rounded bg-surface-elevated" />
      <div className="h-3 w-3/4 rounded bg-surface-elevated" />
      <div className="mt-auto h-5 w-20 rounded-full bg-surface-elevated" />
    </div>
  );
}

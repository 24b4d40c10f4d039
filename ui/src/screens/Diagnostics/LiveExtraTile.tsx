// The tile of a chosen extra value: its name, its value with unit, or why there is none.

import type { ExtraSample } from '../../services/liveExtras';

export function formatExtraValue(value: ExtraSample['value']): string {
  if (value === null) return '—';
  if (typeof value === 'boolean') return value ? 'Yes' : 'No';
  if (typeof value === 'number') return String(Math.round(value * 1000) / 1000);
  return value;
}

export function ExtraTile({ sample }: { sample: ExtraSample }) {
  return (
    <div role="listitem" aria-label={sample.label} className="rounded-xl border border-border bg-surface p-3">
      <p className="mb-1 text-xs text-gray-400">{sample.label}</p>
      <p className="text-lg font-semibold text-white tabular-nums">
        {formatExtraValue(sample.value)}
        {sample.value !== null && sample.unit && <span className="ml-1 text-xs font-normal text-gray-400">{sample.unit}</span>}
      </p>
      {sample.problem && <p className="text-xs text-gray-300">{sample.problem}</p>}
    </div>
  );
}

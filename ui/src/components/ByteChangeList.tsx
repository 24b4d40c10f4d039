import type { ByteChange } from '../services/modEngine';

/** Every byte a preview will write: module and address, what it is, the bytes now and after. */
export function ByteChangeList({ changes, label }: { changes: readonly ByteChange[]; label: string }) {
  if (changes.length === 0) return null;
  return (
    <ul aria-label={label} className="divide-y divide-border-subtle rounded-lg border border-border bg-deep-navy/60">
      {changes.map((c) => (
        <li key={`${c.address}-${c.description}`} className="space-y-1 px-3 py-2 text-sm">
          <div className="flex flex-wrap items-baseline justify-between gap-x-3">
            <span className="text-gray-200">
              {c.module} - {c.description}
            </span>
            <span className="font-mono text-xs text-gray-500">{c.address}</span>
          </div>
          <p className="font-mono text-xs">
            <span className="text-gray-400">{c.currentValue}</span>
            <span className="px-2 text-gray-500">→</span>
            <span className="text-gold-light">{c.newValue}</span>
          </p>
        </li>
      ))}
    </ul>
  );
}

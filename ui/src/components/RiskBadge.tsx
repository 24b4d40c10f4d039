import { ShieldAlert, ShieldCheck, TriangleAlert, type LucideIcon } from 'lucide-react';
import type { RiskLevel } from '../data/modTypes';

interface RiskPresentation {
  label: string;
  description: string;
  icon: LucideIcon;
  /** Text, border and tint of the badge, in the palette's risk colours. */
  classes: string;
  dot: string;
}

export const riskPresentation: Readonly<Record<RiskLevel, RiskPresentation>> = {
  low: {
    label: 'Safe',
    description: 'Safe, easily reversible',
    icon: ShieldCheck,
    classes: 'border-safety-green/40 bg-safety-green/10 text-safety-green',
    dot: 'bg-safety-green',
  },
  medium: {
    label: 'Moderate',
    description: 'May require verification',
    icon: TriangleAlert,
    classes: 'border-warning-yellow/40 bg-warning-yellow/10 text-warning-yellow',
    dot: 'bg-warning-yellow',
  },
  high: {
    label: 'Advanced',
    description: 'Advanced users only',
    icon: ShieldAlert,
    classes: 'border-risk-red/40 bg-risk-red/10 text-risk-red',
    dot: 'bg-risk-red animate-pulse',
  },
};

export function RiskBadge({ level, showDescription = false }: { level: RiskLevel; showDescription?: boolean }) {
  const risk = riskPresentation[level];
  const Icon = risk.icon;
  return (
    <span
      role="img"
      aria-label={`Risk level: ${risk.label} — ${risk.description}`}
      data-risk={level}
      className={`inline-flex items-center gap-1.5 rounded-full border px-2.5 py-0.5 text-xs font-medium whitespace-nowrap ${risk.classes}`}
    >
      <span className={`size-1.5 shrink-0 rounded-full ${risk.dot}`} aria-hidden />
      <Icon className="size-3.5 shrink-0" aria-hidden />
      <span aria-hidden>{risk.label}</span>
      {showDescription && <span className="font-normal opacity-80" aria-hidden>· {risk.description}</span>}
    </span>
  );
}

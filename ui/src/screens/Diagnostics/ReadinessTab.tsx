import { useState } from 'react';
import {
  AlertTriangle,
  Check,
  Clock,
  HelpCircle,
  LoaderCircle,
  Shield,
  ShieldAlert,
  ShieldCheck,
  ShieldOff,
  type LucideIcon,
} from 'lucide-react';
import type { IMReadinessData, ReadinessMonitor } from '../../services/core';
import { diagnosticsService } from '../../services/diagnosticsService';
import { milBanner, readinessSummary } from '../../services/readiness';
import { ReadinessDriveCycleGuide } from './ReadinessDriveCycleGuide';
import { TestResultsSection } from './TestResultsSection';

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const primaryButton = `${buttonBase} bg-ford-blue-light text-white hover:bg-ford-blue`;

interface BadgeLook {
  label: string;
  icon: LucideIcon;
  className: string;
  dot: string;
}

const BADGES: Record<string, BadgeLook> = {
  complete: { label: 'Complete', icon: Check, className: 'bg-safety-green/15 text-safety-green', dot: 'bg-safety-green' },
  incomplete: {
    label: 'Incomplete',
    icon: Clock,
    className: 'bg-warning-yellow/15 text-warning-yellow',
    dot: 'bg-warning-yellow animate-pulse',
  },
  not_applicable: { label: 'N/A', icon: ShieldOff, className: 'bg-gray-500/15 text-gray-400', dot: 'bg-gray-500' },
};
const NOT_SUPPORTED: BadgeLook = { label: 'N/S', icon: HelpCircle, className: 'bg-gray-700/30 text-gray-500', dot: 'bg-gray-700' };

function MonitorRow({ monitor }: { monitor: ReadinessMonitor }) {
  const look = BADGES[monitor.status] ?? NOT_SUPPORTED;
  const dimmed = monitor.status === 'not_applicable' || monitor.status === 'not_supported';
  const Icon = look.icon;
  return (
    <li className="flex items-center gap-3 rounded-lg border border-border bg-surface-elevated p-3" data-monitor={monitor.key}>
      <span className={`size-2.5 shrink-0 rounded-full ${look.dot}`} aria-hidden />
      <span className="min-w-0 flex-1">
        <span className={`block font-medium ${dimmed ? 'text-gray-500' : 'text-white'}`}>{monitor.name}</span>
        <span className="block text-xs text-gray-500">{monitor.description}</span>
      </span>
      <span className={`inline-flex items-center gap-1 rounded-full px-2.5 py-0.5 text-xs font-semibold ${look.className}`}>
        <Icon className="size-3.5" aria-hidden /> {look.label}
      </span>
    </li>
  );
}

function MonitorGroup({ title, hint, monitors }: { title: string; hint: string; monitors: ReadinessMonitor[] }) {
  return (
    <section aria-label={title}>
      <h3 className="text-sm font-semibold text-white">{title}</h3>
      <p className="mb-2 text-xs text-gray-500">{hint}</p>
      <ul className="space-y-2">
        {monitors.map((m) => (
          <MonitorRow key={m.key} monitor={m} />
        ))}
      </ul>
    </section>
  );
}

function Counter({ label, value, className }: { label: string; value: number; className: string }) {
  return (
    <div className="rounded-lg border border-border bg-surface p-3 text-center">
      <p className={`text-2xl font-bold ${className}`}>{value}</p>
      <p className="text-xs text-gray-400">{label}</p>
    </div>
  );
}

function SummaryCard({ data }: { data: IMReadinessData }) {
  const s = readinessSummary(data);
  const border = s.ready ? 'border-safety-green/50' : s.incomplete > 0 ? 'border-warning-yellow/50' : 'border-border';
  const Icon = s.ready ? ShieldCheck : ShieldAlert;
  return (
    <section aria-label="Inspection verdict" className={`space-y-4 rounded-xl border-2 bg-surface-elevated p-5 ${border}`}>
      <div className="flex items-start gap-3">
        <Icon className={`size-8 shrink-0 ${s.ready ? 'text-safety-green' : 'text-warning-yellow'}`} aria-hidden />
        <div>
          <h3 className="text-lg font-semibold text-white">{s.ready ? 'Ready for Inspection' : 'Not Ready for Inspection'}</h3>
          <p className="text-sm text-gray-300">{s.text}</p>
        </div>
      </div>
      <div className="grid grid-cols-2 gap-3 sm:grid-cols-4">
        <Counter label="Complete" value={s.complete} className="text-safety-green" />
        <Counter label="Incomplete" value={s.incomplete} className={s.incomplete > 0 ? 'text-warning-yellow' : 'text-gray-500'} />
        <Counter label="Total Tests" value={s.applicable} className="text-white" />
        <Counter label="DTCs" value={data.dtc_count} className={data.dtc_count > 0 ? 'text-risk-red' : 'text-safety-green'} />
      </div>
      {data.mil_on && (
        <p role="alert" className="flex items-start gap-2 rounded-lg border border-risk-red/40 bg-risk-red/10 p-3 text-sm text-risk-red">
          <AlertTriangle className="mt-0.5 size-4 shrink-0" aria-hidden /> {milBanner(data.dtc_count)}
        </p>
      )}
    </section>
  );
}

function Legend() {
  const items: [string, string][] = [
    ['Complete', 'bg-safety-green'],
    ['Incomplete — needs driving', 'bg-warning-yellow'],
    ['N/A — not equipped', 'bg-gray-500'],
  ];
  return (
    <div className="rounded-xl border border-dashed border-border p-6 text-center">
      <Shield className="mx-auto mb-3 size-10 text-gray-600" aria-hidden />
      <h3 className="text-lg font-semibold text-white">Inspection Readiness</h3>
      <p className="mx-auto mt-1 max-w-xl text-sm text-gray-400">
        Check whether your vehicle has completed all required emissions drive cycles. Essential after clearing DTCs — many
        states will fail your car if monitors are incomplete.
      </p>
      <ul className="mt-4 flex flex-wrap justify-center gap-4 text-xs text-gray-400">
        {items.map(([label, dot]) => (
          <li key={label} className="flex items-center gap-1.5">
            <span className={`size-2.5 rounded-full ${dot}`} aria-hidden /> {label}
          </li>
        ))}
      </ul>
    </div>
  );
}

/** The emission readiness monitors and whether the vehicle would pass an inspection today. */
export function ReadinessTab() {
  const [data, setData] = useState<IMReadinessData | null>(null);
  const [readAt, setReadAt] = useState<Date | null>(null);
  const [reading, setReading] = useState(false);

  const read = async () => {
    setReading(true);
    try {
      const next = await diagnosticsService.readIMReadiness();
      setData(next);
      setReadAt(new Date());
    } catch (e) {
      console.error('Failed to read I/M readiness:', e);
    } finally {
      setReading(false);
    }
  };

  return (
    <div className="space-y-5">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div className="max-w-2xl">
          <h2 className="flex flex-wrap items-center gap-2 text-lg font-semibold text-white">
            <Shield className="size-5 text-ford-blue-text" aria-hidden /> I/M Readiness Monitors
            <span className="rounded-full border border-gold/40 bg-gold/10 px-2 py-0.5 text-xs font-medium text-gold-light">
              FORScan parity
            </span>
          </h2>
          <p className="mt-1 text-sm text-gray-400">
            Shows whether each OBD-II emissions test has completed since the last DTC clear. Use this before taking your
            vehicle for a state inspection.
          </p>
        </div>
        <div className="flex items-center gap-3">
          {readAt && (
            <span className="flex items-center gap-1 text-xs text-gray-500" data-testid="readiness-read-at">
              <Clock className="size-3.5" aria-hidden /> {readAt.toLocaleTimeString()}
            </span>
          )}
          <button type="button" onClick={() => void read()} disabled={reading} className={primaryButton}>
            {reading ? (
              <>
                <LoaderCircle className="size-4 animate-spin" aria-hidden /> Reading...
              </>
            ) : data ? (
              'Re-read Monitors'
            ) : (
              'Read Monitors'
            )}
          </button>
        </div>
      </header>

      {data ? (
        <>
          <SummaryCard data={data} />
          <MonitorGroup title="Continuous Monitors" hint="Always run while engine is on" monitors={data.continuous_monitors} />
          <MonitorGroup
            title="Drive Cycle Monitors"
            hint="Require specific driving conditions"
            monitors={data.non_continuous_monitors}
          />
          <ReadinessDriveCycleGuide />
        </>
      ) : (
        <Legend />
      )}
      <TestResultsSection />
    </div>
  );
}

import { useEffect, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import {
  Activity,
  ArrowRight,
  CircleAlert,
  CircleCheck,
  CircleX,
  FlaskConical,
  History,
  LayoutGrid,
  RotateCcw,
  Settings,
  ShieldCheck,
  Sparkles,
  Zap,
  type LucideIcon,
} from 'lucide-react';
import { ConnectionBadge } from '../../components/ConnectionBadge';
import { VehicleOutline } from '../../components/VehicleOutline';
import type { ModSummary } from '../../data/modTypes';
import { connectionService, type ConnectionState, type VehicleRecord } from '../../services/connectionService';
import { useCountUp } from '../../services/countUp';
import { getAppliedMods, onModsChanged } from '../../services/modCatalogue';
import type { SafetyAction } from '../../services/safetyLog';
import { useConnectionSnapshot } from '../../services/vehicleProfile';
import { formatBackupDate, useLastBackup } from './lastBackup';
import { useRecentActivity, type ActivityItem } from './recentActivity';

/** A catalogue mod's page, from its name: lower case, every run of blanks turned into "-". */
export const modPathFromName = (name: string) => `/mods/${name.toLowerCase().replace(/\s+/g, '-')}`;

export const POPULAR_MODS = [
  { emoji: '🛋️', name: 'Double Honk Delete', category: 'comfort' },
  { emoji: '💡', name: 'Bambi Mode', category: 'lighting' },
  { emoji: '🛋️', name: 'Global Windows', category: 'comfort' },
  { emoji: '💡', name: 'DRL Full Brightness', category: 'lighting' },
] as const;

const GETTING_STARTED = [
  'Press START once (no brake) to turn ignition ON',
  'Plug in your OBD adapter and connect in Settings',
  'Create a backup before any modifications',
  "Start with Low Risk mods if you're new",
];

const MOD_APPEAR_STEP_MS = 50;

const panel = 'rounded-2xl border border-border bg-surface p-5 md:p-6';
const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors';
const primaryButton = `${buttonBase} bg-ford-blue text-white hover:bg-ford-blue-light`;
const secondaryButton = `${buttonBase} border border-border bg-surface-elevated text-gray-200 hover:bg-surface-hover`;

function useAppliedMods(): ModSummary[] {
  const [mods, setMods] = useState(getAppliedMods);
  useEffect(() => {
    setMods(getAppliedMods());
    return onModsChanged(() => setMods(getAppliedMods()));
  }, []);
  return mods;
}

export function DashboardPage() {
  const { state, vehicle } = useConnectionSnapshot();
  const appliedMods = useAppliedMods();
  const lastBackup = useLastBackup(state === 'connected');
  const activeCount = useCountUp(appliedMods.length);
  const hasMods = appliedMods.length > 0;

  return (
    <div className="mx-auto max-w-7xl space-y-6 p-4 md:p-8">
      <h1 className="sr-only">Dashboard</h1>
      <VehicleCard state={state} vehicle={vehicle} />

      <div className="grid grid-cols-1 gap-4 sm:grid-cols-3">
        <StatCard
          icon={Sparkles}
          accent="var(--color-safety-green)"
          label="Active Mods"
          value={String(activeCount)}
          subtitle={hasMods ? 'Customizations applied' : 'Ready to customize'}
          link={{ to: '/mods', text: hasMods ? 'Manage' : 'Browse' }}
        />
        <StatCard
          icon={ShieldCheck}
          accent="var(--color-gold)"
          label="Last Backup"
          value={lastBackup ? formatBackupDate(lastBackup) : 'None'}
          subtitle={lastBackup ? 'All modules secured' : 'Create a backup first'}
          link={{ to: '/backups', text: 'View' }}
        />
        <StatCard
          icon={Activity}
          accent="var(--color-ford-blue-text)"
          label="System Status"
          value="Ready"
          subtitle={state === 'connected' ? 'All systems nominal' : 'Awaiting connection'}
          link={{ to: '/settings', text: 'Settings' }}
        />
      </div>

      <div className="grid grid-cols-1 gap-6 lg:grid-cols-3">
        <div className="lg:col-span-2">{hasMods ? <AppliedMods mods={appliedMods} /> : <GettingStarted />}</div>
        <div className="grid content-start gap-6 sm:grid-cols-2 lg:grid-cols-1">
          <PopularMods />
          <RecentActivity />
        </div>
      </div>
    </div>
  );
}

function VehicleCard({ state, vehicle }: { state: ConnectionState; vehicle: VehicleRecord | null }) {
  if (!vehicle) {
    const vinError = connectionService.lastVinError;
    return (
      <section aria-label="Vehicle" className={`${panel} flex flex-col items-start gap-4 sm:flex-row sm:items-center`}>
        <div className="flex size-14 shrink-0 items-center justify-center rounded-2xl bg-surface-elevated">
          <CircleAlert className="size-7 text-gray-400" aria-hidden />
        </div>
        <div className="min-w-0 flex-1">
          <h2 className="text-xl font-semibold text-white">No Vehicle Connected</h2>
          <p className="mt-1 text-sm text-gray-400">Connect your OBD adapter to start coding</p>
          {vinError && (
            <p data-testid="vin-error" className="mt-2 font-mono text-xs break-words text-risk-red">
              {vinError}
            </p>
          )}
        </div>
        <Link to="/settings" className={primaryButton}>
          <Settings className="size-4" aria-hidden /> Configure Connection
        </Link>
      </section>
    );
  }

  return (
    <section
      aria-label="Vehicle"
      className={`${panel} bg-linear-to-br from-ford-blue/25 via-surface to-surface`}
    >
      <div className="flex flex-col gap-6 sm:flex-row sm:items-center">
        <div className="min-w-0 flex-1 space-y-3">
          <ConnectionBadge state={state} pulse />
          <div>
            <h2 className="text-3xl font-bold tracking-tight text-white md:text-4xl">
              {vehicle.year} {vehicle.model}
            </h2>
            <p className="mt-1 text-lg text-gray-300">{vehicle.trim}</p>
          </div>
          <p className="font-mono text-sm break-all text-gray-400">
            VIN: <span className="text-gray-200">{vehicle.vin}</span>
          </p>
          <div className="flex flex-wrap gap-3 pt-1">
            <Link to="/mods" className={primaryButton}>
              <LayoutGrid className="size-4" aria-hidden /> Browse Mods
            </Link>
            <Link to="/vehicle" className={secondaryButton}>
              Vehicle Profile <ArrowRight className="size-4" aria-hidden />
            </Link>
          </div>
        </div>
        <VehicleOutline className="w-full max-w-64 shrink-0 self-center text-ford-blue-text/80 sm:w-52 sm:max-w-none lg:w-80" />
      </div>
    </section>
  );
}

interface StatCardProps {
  icon: LucideIcon;
  accent: string;
  label: string;
  value: string;
  subtitle: string;
  link: { to: string; text: string };
}

function StatCard({ icon: Icon, accent, label, value, subtitle, link }: StatCardProps) {
  return (
    <section aria-label={label} className={`${panel} flex flex-col gap-3`}>
      <div className="flex items-center gap-3">
        <span
          className="flex size-9 items-center justify-center rounded-xl"
          style={{ background: `color-mix(in srgb, ${accent} 15%, transparent)` }}
        >
          <Icon className="size-5" style={{ color: accent }} aria-hidden />
        </span>
        <h2 className="text-sm font-medium text-gray-400">{label}</h2>
      </div>
      <p data-testid="stat-value" className="text-3xl font-bold text-white tabular-nums">
        {value}
      </p>
      <div className="mt-auto flex flex-wrap items-end justify-between gap-x-3 gap-y-1">
        <p className="text-sm text-gray-500">{subtitle}</p>
        <Link
          to={link.to}
          className="inline-flex shrink-0 items-center gap-1 text-sm font-medium hover:underline"
          style={{ color: accent }}
        >
          {link.text} <ArrowRight className="size-3.5" aria-hidden />
        </Link>
      </div>
    </section>
  );
}

function SectionTitle({ children, aside }: { children: ReactNode; aside?: ReactNode }) {
  return (
    <div className="mb-4 flex items-center justify-between gap-3">
      <h2 className="text-lg font-semibold text-white">{children}</h2>
      {aside}
    </div>
  );
}

function AppliedMods({ mods }: { mods: readonly ModSummary[] }) {
  return (
    <section aria-labelledby="dashboard-applied" className={panel}>
      <SectionTitle
        aside={
          <span className="rounded-full bg-safety-green/15 px-2.5 py-0.5 text-xs font-medium text-safety-green">
            {mods.length} Active
          </span>
        }
      >
        <span id="dashboard-applied">Applied Modifications</span>
      </SectionTitle>
      <ul className="space-y-2">
        {mods.map((mod, i) => (
          <li
            key={mod.id}
            className="transition duration-300 ease-out starting:translate-y-1 starting:opacity-0"
            style={{ transitionDelay: `${i * MOD_APPEAR_STEP_MS}ms` }}
          >
            <Link
              to={`/mods/${mod.id}`}
              className="flex items-center gap-3 rounded-xl border border-border bg-surface-elevated p-3 transition-colors hover:border-safety-green/40 hover:bg-surface-hover"
            >
              <div className="min-w-0 flex-1">
                <p className="truncate font-medium text-gray-100">{mod.name}</p>
                <p className="text-xs text-gray-500">{mod.category}</p>
              </div>
              <span className="inline-flex shrink-0 items-center gap-1 text-xs font-medium text-safety-green">
                <CircleCheck className="size-4" aria-hidden /> Active
              </span>
            </Link>
          </li>
        ))}
      </ul>
    </section>
  );
}

function GettingStarted() {
  return (
    <section aria-labelledby="dashboard-start" className={panel}>
      <SectionTitle>
        <span id="dashboard-start">Getting Started</span>
      </SectionTitle>
      <ol className="space-y-3">
        {GETTING_STARTED.map((step, i) => (
          <li key={step} className="flex items-start gap-3">
            <span
              className="flex size-7 shrink-0 items-center justify-center rounded-full bg-ford-blue/40 text-sm font-semibold text-ford-blue-text"
              aria-hidden
            >
              {i + 1}
            </span>
            <span className="pt-0.5 text-gray-300">{step}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

function PopularMods() {
  return (
    <section aria-labelledby="dashboard-popular" className={panel}>
      <SectionTitle
        aside={
          <Link to="/mods" className="text-sm font-medium text-ford-blue-text hover:underline">
            View All →
          </Link>
        }
      >
        <span id="dashboard-popular">Popular Mods</span>
      </SectionTitle>
      <ul className="space-y-1">
        {POPULAR_MODS.map((mod) => (
          <li key={mod.name}>
            <Link
              to={modPathFromName(mod.name)}
              className="flex items-center gap-3 rounded-xl p-2 transition-colors hover:bg-surface-hover"
            >
              <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-surface-elevated text-lg" aria-hidden>
                {mod.emoji}
              </span>
              <span className="min-w-0">
                <span className="block truncate text-sm font-medium text-gray-100">{mod.name}</span>
                <span className="block text-xs text-gray-500">{mod.category}</span>
              </span>
            </Link>
          </li>
        ))}
      </ul>
    </section>
  );
}

const ACTIVITY_LOOKS: Record<SafetyAction, { icon: LucideIcon; color: string }> = {
  backup_created: { icon: ShieldCheck, color: 'var(--color-gold)' },
  mod_applied: { icon: CircleCheck, color: 'var(--color-safety-green)' },
  mod_reversed: { icon: RotateCcw, color: 'var(--color-ford-blue-text)' },
  verification_passed: { icon: CircleCheck, color: 'var(--color-safety-green)' },
  simulation_run: { icon: FlaskConical, color: 'var(--color-ford-blue-text)' },
  emergency_restore: { icon: Zap, color: 'var(--color-gold)' },
  module_written: { icon: CircleCheck, color: 'var(--color-safety-green)' },
  write_interrupted: { icon: CircleX, color: 'var(--color-risk-red)' },
  interrupted_write_restored: { icon: RotateCcw, color: 'var(--color-safety-green)' },
  interrupted_write_dismissed: { icon: History, color: '#9ca3af' },
};
const FAILED_LOOK = { icon: CircleX, color: 'var(--color-risk-red)' };
const OTHER_LOOK = { icon: History, color: '#9ca3af' };

const activityLook = (item: ActivityItem) => (item.success ? (ACTIVITY_LOOKS[item.action] ?? OTHER_LOOK) : FAILED_LOOK);

function RecentActivity() {
  const items = useRecentActivity();
  return (
    <section aria-labelledby="dashboard-activity" className={panel}>
      <SectionTitle>
        <span id="dashboard-activity">Recent Activity</span>
      </SectionTitle>
      {items.length === 0 ? (
        <p className="text-sm text-gray-500">No activity yet. Backups, mods and restores will appear here.</p>
      ) : (
        <ul className="space-y-3" aria-label="Recent activity">
          {items.map((item, i) => {
            const { icon: Icon, color } = activityLook(item);
            return (
              <li key={`${item.id}-${i}`} className="flex items-start gap-3">
                <Icon className="mt-0.5 size-4 shrink-0" style={{ color }} aria-hidden />
                <div className="min-w-0 flex-1">
                  <p className="text-sm break-words text-gray-200">{item.text}</p>
                  {item.when && <p className="text-xs text-gray-500">{item.when}</p>}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

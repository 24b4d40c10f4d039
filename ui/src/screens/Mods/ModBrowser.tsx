import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { LayoutGrid, LoaderCircle, Search, X } from 'lucide-react';
import { categoryInfo, categoryPresentation } from '../../components/categories';
import type { ModSummary, RiskLevel } from '../../data/modTypes';
import { connectionService } from '../../services/connectionService';
import { currentVehicleFit, filterMods, onModsChanged } from '../../services/modCatalogue';
import { vehicleFitLabel } from '../../services/modFitment';
import { detectAppliedMods } from '../../services/modEngine';
import { platformShortcut, useShortcuts, type Shortcut } from '../../shell/shortcuts';
import { ModCard, ModCardPlaceholder } from './ModCard';

type RiskFilter = RiskLevel | 'all';

interface Criteria {
  query: string;
  category: string;
  risk: RiskFilter;
  /** Also list the mods made for other models and years than the connected vehicle. */
  otherVehicles: boolean;
}

const NO_CRITERIA: Criteria = { query: '', category: 'all', risk: 'all', otherVehicles: false };
const SEARCH_DELAY_MS = 150;
const PLACEHOLDER_CARDS = 6;

const RISK_FILTERS: { value: RiskFilter; label: string }[] = [
  { value: 'all', label: 'All Risks' },
  { value: 'low', label: 'Safe' },
  { value: 'medium', label: 'Moderate' },
  { value: 'high', label: 'Advanced' },
];

const runFilter = (c: Criteria) => filterMods(c.query, c.category, c.risk, false, c.otherVehicles);
const isUnfiltered = (c: Criteria) => c.query.trim() === '' && c.category === 'all' && c.risk === 'all';
const sameCriteria = (a: Criteria, b: Criteria) =>
  a.query === b.query && a.category === b.category && a.risk === b.risk && a.otherVehicles === b.otherVehicles;

/** Groups in the order their first mod appears, so the catalogue's order shows through. */
function groupByCategory(mods: readonly ModSummary[]): [string, ModSummary[]][] {
  const groups = new Map<string, ModSummary[]>();
  for (const mod of mods) {
    const group = groups.get(mod.category);
    if (group) group.push(mod);
    else groups.set(mod.category, [mod]);
  }
  return [...groups];
}

const GRID = 'grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3';
const pill = (active: boolean) =>
  `inline-flex items-center gap-1.5 rounded-full border px-3 py-1 text-sm transition-colors ${
    active
      ? 'border-ford-blue-light bg-ford-blue/30 text-white'
      : 'border-border bg-surface-elevated text-gray-400 hover:bg-surface-hover hover:text-gray-200'
  }`;

type VehicleCheck = { state: 'idle' } | { state: 'checking' } | { state: 'failed'; message: string };

const vehicleReady = () => connectionService.isOperational() && connectionService.getVehicleInfo() !== null;

/**
 * Asks the vehicle once per visit which mods it already carries, as soon as a vehicle is connected
 * (at once, or when the connection made at start comes up); the engine marks them in the applied
 * store, and the store's listener below redraws the cards.
 */
function useVehicleCheck(): VehicleCheck {
  const [check, setCheck] = useState<VehicleCheck>(() => (vehicleReady() ? { state: 'checking' } : { state: 'idle' }));
  const detection = useRef<Promise<string[]> | null>(null);

  useEffect(() => {
    let alive = true;
    const follow = (running: Promise<string[]>) => {
      running.then(
        () => alive && setCheck({ state: 'idle' }),
        (e: unknown) => alive && setCheck({ state: 'failed', message: e instanceof Error ? e.message : String(e) }),
      );
    };
    const startWhenReady = () => {
      if (detection.current || !vehicleReady()) return;
      detection.current = detectAppliedMods();
      setCheck({ state: 'checking' });
      follow(detection.current);
    };
    // A remount (development's double effects) listens to the same read rather than starting another.
    if (detection.current) follow(detection.current);
    else startWhenReady();
    const stopListening = connectionService.onStateChange(startWhenReady);
    return () => {
      alive = false;
      stopListening();
    };
  }, []);

  return check;
}

export function ModBrowser() {
  const [criteria, setCriteria] = useState<Criteria>(NO_CRITERIA);
  const [shown, setShown] = useState(() => ({ criteria: NO_CRITERIA, mods: runFilter(NO_CRITERIA) }));
  const [searching, setSearching] = useState(false);
  const latest = useRef(criteria);
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const searchField = useRef<HTMLInputElement>(null);
  const vehicleCheck = useVehicleCheck();

  const change = useCallback((next: Partial<Criteria>) => {
    const updated = { ...latest.current, ...next };
    if (sameCriteria(updated, latest.current)) return;
    latest.current = updated;
    setCriteria(updated);
    setSearching(true);
    clearTimeout(pending.current);
    pending.current = setTimeout(() => {
      pending.current = undefined;
      setShown({ criteria: updated, mods: runFilter(updated) });
      setSearching(false);
    }, SEARCH_DELAY_MS);
  }, []);

  // A mod marked or unmarked shows at once; a filter run still pending will see it anyway.
  useEffect(
    () =>
      onModsChanged(() => {
        if (pending.current !== undefined) return;
        setShown({ criteria: latest.current, mods: runFilter(latest.current) });
      }),
    [],
  );
  useEffect(() => () => clearTimeout(pending.current), []);

  const clearSearch = useCallback(() => {
    change({ query: '' });
    searchField.current?.blur();
  }, [change]);
  // Clearing the filters keeps the choice of vehicles.
  const clearAll = useCallback(() => change({ query: '', category: 'all', risk: 'all' }), [change]);

  const shortcuts = useMemo<Shortcut[]>(
    () => [
      { key: 'k', ctrl: true, description: 'Focus search', action: () => searchField.current?.focus() },
      { key: 'Escape', description: 'Clear search', action: clearSearch },
    ],
    [clearSearch],
  );
  useShortcuts(shortcuts);

  const isMac = platformShortcut('Ctrl') !== 'Ctrl';
  const anyCriteria = criteria.query !== '' || criteria.category !== 'all' || criteria.risk !== 'all';
  const { mods } = shown;
  const fit = currentVehicleFit();
  const count = `${mods.length} mod${mods.length === 1 ? '' : 's'} found`;

  return (
    <div className="mx-auto max-w-7xl space-y-6 p-4 md:p-8">
      <header className="space-y-4">
        <div>
          <h1 className="flex items-center gap-3 text-2xl font-bold text-white md:text-3xl">
            <LayoutGrid className="size-7 text-ford-blue-text" aria-hidden /> Mod Library
          </h1>
          <p className="mt-1 text-gray-400">Discover and apply vehicle customizations</p>
        </div>

        <div className="relative max-w-xl">
          <Search className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-gray-500" aria-hidden />
          <input
            ref={searchField}
            type="search"
            value={criteria.query}
            onChange={(e) => change({ query: e.target.value })}
            onKeyDown={(e) => {
              // Shortcuts leave keys typed in a field alone, so the field handles its own Escape.
              if (e.key === 'Escape') {
                e.preventDefault();
                clearSearch();
              }
            }}
            aria-label="Search mods"
            placeholder={`Search mods... ${isMac ? '⌘K' : 'Ctrl+K'}`}
            autoComplete="off"
            spellCheck={false}
            className="w-full rounded-xl border border-border bg-surface py-2.5 pr-10 pl-10 text-gray-100 placeholder:text-gray-600 focus:border-ford-blue-light focus:outline-none [&::-webkit-search-cancel-button]:hidden"
          />
          {criteria.query !== '' && (
            <button
              type="button"
              onClick={() => {
                change({ query: '' });
                searchField.current?.focus();
              }}
              aria-label="Clear search"
              title="Clear search"
              className="absolute top-1/2 right-2 -translate-y-1/2 rounded-md p-1 text-gray-500 hover:bg-surface-hover hover:text-gray-200"
            >
              <X className="size-4" aria-hidden />
            </button>
          )}
        </div>

        {vehicleCheck.state === 'checking' && (
          <p role="status" className="flex items-center gap-2 text-sm text-ford-blue-text">
            <LoaderCircle className="size-4 animate-spin" aria-hidden /> Checking which mods are active on your vehicle...
          </p>
        )}
        {vehicleCheck.state === 'failed' && (
          <p className="text-sm text-gray-500">Could not check the vehicle: {vehicleCheck.message}</p>
        )}

        <VehicleFitLine
          label={fit ? vehicleFitLabel(fit) : null}
          otherVehicles={criteria.otherVehicles}
          onOtherVehiclesChange={(on) => change({ otherVehicles: on })}
        />

        <div className="space-y-3">
          <div role="group" aria-label="Risk filter" className="flex flex-wrap gap-2">
            {RISK_FILTERS.map(({ value, label }) => (
              <button
                key={value}
                type="button"
                aria-pressed={criteria.risk === value}
                onClick={() => change({ risk: value })}
                className={pill(criteria.risk === value)}
              >
                {label}
              </button>
            ))}
          </div>
          <div role="group" aria-label="Category filter" className="flex flex-wrap gap-2">
            <button
              type="button"
              aria-pressed={criteria.category === 'all'}
              onClick={() => change({ category: 'all' })}
              className={pill(criteria.category === 'all')}
            >
              All
            </button>
            {categoryPresentation.map(({ key, icon, label }) => (
              <button
                key={key}
                type="button"
                aria-pressed={criteria.category === key}
                onClick={() => change({ category: key })}
                className={pill(criteria.category === key)}
              >
                <span aria-hidden>{icon}</span>
                {label}
              </button>
            ))}
            {anyCriteria && (
              <button
                type="button"
                onClick={clearAll}
                className="rounded-full px-3 py-1 text-sm text-risk-red hover:bg-risk-red/10"
              >
                ✕ Clear all
              </button>
            )}
          </div>
        </div>
      </header>

      <p role="status" aria-live="polite" data-testid="mod-count" className="text-sm text-gray-500">
        {searching ? 'Searching...' : count}
      </p>

      {searching ? (
        <div className={GRID} data-testid="mod-placeholders">
          {Array.from({ length: PLACEHOLDER_CARDS }, (_, i) => (
            <ModCardPlaceholder key={i} />
          ))}
        </div>
      ) : mods.length === 0 ? (
        <div className="flex flex-col items-center gap-4 rounded-2xl border border-dashed border-border p-10 text-center">
          <p className="text-gray-400">No mods found matching your filters.</p>
          <button
            type="button"
            onClick={clearAll}
            className="rounded-lg border border-border bg-surface-elevated px-4 py-2 text-sm font-medium text-gray-200 hover:bg-surface-hover"
          >
            Clear Filters
          </button>
        </div>
      ) : isUnfiltered(shown.criteria) ? (
        <div className="space-y-8">
          {groupByCategory(mods).map(([category, group]) => {
            const { icon, label } = categoryInfo(category);
            return (
              <section key={category} aria-label={label} className="space-y-3">
                <h2 className="flex items-center gap-2 text-lg font-semibold text-white">
                  {icon && <span aria-hidden>{icon}</span>}
                  {label}
                  <span className="rounded-full bg-surface-elevated px-2 py-0.5 text-xs font-medium text-gray-400">
                    {group.length}
                  </span>
                </h2>
                <div className={GRID}>
                  {group.map((mod) => (
                    <ModCard key={mod.id} mod={mod} />
                  ))}
                </div>
              </section>
            );
          })}
        </div>
      ) : (
        <div className={GRID}>
          {mods.map((mod) => (
            <ModCard key={mod.id} mod={mod} />
          ))}
        </div>
      )}
    </div>
  );
}

/**
 * Which vehicle the list is fitted to, and the switch that also lists the mods for other models
 * and years. With no vehicle known the list cannot be fitted and shows every mod.
 */
function VehicleFitLine({
  label,
  otherVehicles,
  onOtherVehiclesChange,
}: {
  label: string | null;
  otherVehicles: boolean;
  onOtherVehiclesChange: (on: boolean) => void;
}) {
  if (label === null) {
    return (
      <p className="text-sm text-gray-400" data-testid="mod-fit">
        No vehicle connected: showing the mods for every vehicle. Connect to see only the mods for yours.
      </p>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-x-4 gap-y-2 text-sm">
      <p className="text-gray-400" data-testid="mod-fit">
        Showing the mods for your <strong className="font-semibold text-gray-200">{label}</strong>
      </p>
      <label className="inline-flex cursor-pointer items-center gap-2 text-gray-300">
        <button
          type="button"
          role="switch"
          aria-checked={otherVehicles}
          onClick={() => onOtherVehiclesChange(!otherVehicles)}
          className={`relative h-5 w-9 shrink-0 rounded-full border transition-colors ${
            otherVehicles ? 'border-ford-blue-light bg-ford-blue' : 'border-border bg-surface-elevated'
          }`}
        >
          <span
            aria-hidden
            className={`absolute top-0.5 size-3.5 rounded-full bg-white transition-transform ${
              otherVehicles ? 'translate-x-4' : 'translate-x-0.5'
            }`}
          />
        </button>
        Show mods for other vehicles
      </label>
    </div>
  );
}

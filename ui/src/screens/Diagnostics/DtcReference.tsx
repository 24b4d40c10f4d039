import { useMemo, useRef, useState } from 'react';
import { BookOpen, Filter, Search, X } from 'lucide-react';
import { dtcLibrary, dtcSystemCounts, searchDtcLibrary, severityStyle, type DtcSeverity } from '../../data/dtcLibrary';

type SeverityChoice = DtcSeverity | 'all';

const SEVERITY_CHOICES: { value: SeverityChoice; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'critical', label: 'Critical' },
  { value: 'warning', label: 'Warning' },
  { value: 'info', label: 'Info' },
];

// The systems a user filters by most; the rest (Cooling, Bronco 4WD, ...) are found through the search.
const SYSTEM_CHOICES = [
  'Engine',
  'Transmission',
  'Fuel System',
  'Emissions',
  'Ignition',
  'EcoBoost',
  'Coyote V8',
  'Hybrid/EV',
  'ADAS',
  '4WD',
  'ABS',
  'Body',
  'Network',
  'Security',
  'Lighting',
  'Interior',
  'HVAC',
  'Infotainment',
] as const;

const SYSTEM_COUNTS = dtcSystemCounts();
const PLACEHOLDER = 'Search codes... (e.g. "P0300", "misfire", "EcoBoost")';

const chip = 'rounded-full border px-3 py-1 text-sm transition-colors';
const chipIdle = `${chip} border-border bg-surface-elevated text-gray-400 hover:bg-surface-hover hover:text-gray-200`;
const chipNeutralOn = `${chip} border-ford-blue-light bg-ford-blue/30 text-white`;

export function DtcReference() {
  const [query, setQuery] = useState('');
  const [showFilters, setShowFilters] = useState(false);
  const [severity, setSeverity] = useState<SeverityChoice>('all');
  const [system, setSystem] = useState('all');
  const searchField = useRef<HTMLInputElement>(null);

  const trimmed = query.trim();
  const entries = useMemo(() => searchDtcLibrary(trimmed, { system, severity }), [trimmed, system, severity]);
  const filtering = severity !== 'all' || system !== 'all';
  const total = dtcLibrary.length;

  const clearFilters = () => {
    setSeverity('all');
    setSystem('all');
  };

  return (
    <div className="space-y-4">
      <header>
        <h2 className="flex items-center gap-2 text-lg font-semibold text-white">
          <BookOpen className="size-5 text-ford-blue-text" aria-hidden /> DTC Reference
        </h2>
        <p className="mt-1 text-sm text-gray-400">{total} Ford-specific codes — search by code, description, or system</p>
      </header>

      <div className="flex gap-2">
        <div className="relative flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-gray-500" aria-hidden />
          <input
            ref={searchField}
            type="search"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            aria-label="Search trouble codes"
            placeholder={PLACEHOLDER}
            autoComplete="off"
            spellCheck={false}
            className="w-full rounded-xl border border-border bg-surface py-2.5 pr-10 pl-10 text-gray-100 placeholder:text-gray-600 focus:border-ford-blue-light focus:outline-none [&::-webkit-search-cancel-button]:hidden"
          />
          {query !== '' && (
            <button
              type="button"
              onClick={() => {
                setQuery('');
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
        <button
          type="button"
          onClick={() => setShowFilters((open) => !open)}
          aria-expanded={showFilters}
          aria-controls="dtc-reference-filters"
          className={`relative inline-flex items-center gap-2 rounded-xl border px-4 text-sm font-medium transition-colors ${
            showFilters ? 'border-ford-blue-light bg-ford-blue/30 text-white' : 'border-border bg-surface text-gray-300 hover:bg-surface-hover'
          }`}
        >
          <Filter className="size-4" aria-hidden /> Filters
          {filtering && (
            <span data-testid="filter-marker" className="absolute -top-1 -right-1 size-2.5 rounded-full bg-gold" aria-label="Filters set" />
          )}
        </button>
      </div>

      {showFilters && (
        <div id="dtc-reference-filters" className="space-y-4 rounded-xl border border-border bg-surface p-4">
          <fieldset>
            <legend className="mb-2 text-xs font-semibold tracking-wide text-gray-500 uppercase">Severity</legend>
            <div className="flex flex-wrap gap-2">
              {SEVERITY_CHOICES.map(({ value, label }) => {
                const on = severity === value;
                const colour = value === 'all' ? undefined : severityStyle(value).color;
                return (
                  <button
                    key={value}
                    type="button"
                    aria-pressed={on}
                    onClick={() => setSeverity(value)}
                    className={on ? (colour ? chip : chipNeutralOn) : chipIdle}
                    style={
                      on && colour
                        ? { color: colour, borderColor: colour, background: `color-mix(in srgb, ${colour} 15%, transparent)` }
                        : undefined
                    }
                  >
                    {label}
                  </button>
                );
              })}
            </div>
          </fieldset>
          <fieldset>
            <legend className="mb-2 text-xs font-semibold tracking-wide text-gray-500 uppercase">System</legend>
            <div className="flex flex-wrap gap-2">
              <button type="button" aria-pressed={system === 'all'} onClick={() => setSystem('all')} className={system === 'all' ? chipNeutralOn : chipIdle}>
                All
              </button>
              {SYSTEM_CHOICES.map((name) => {
                const count = SYSTEM_COUNTS.get(name) ?? 0;
                return (
                  <button
                    key={name}
                    type="button"
                    aria-pressed={system === name}
                    onClick={() => setSystem(name)}
                    className={system === name ? chipNeutralOn : chipIdle}
                  >
                    {name}
                    {count > 0 && (
                      <>
                        {' '}
                        <span className="text-gray-500">({count})</span>
                      </>
                    )}
                  </button>
                );
              })}
            </div>
          </fieldset>
          {filtering && (
            <button type="button" onClick={clearFilters} className="text-sm text-ford-blue-text hover:underline">
              Clear filters
            </button>
          )}
        </div>
      )}

      <p className="text-sm text-gray-500" data-testid="dtc-reference-count">
        {entries.length === total ? `Showing all ${total} codes` : `${entries.length} of ${total} codes`}
      </p>

      <div className="overflow-x-auto rounded-xl border border-border">
        <table className="w-full text-left text-sm">
          <thead className="bg-surface-elevated text-xs tracking-wide text-gray-500 uppercase">
            <tr>
              <th scope="col" className="px-4 py-2.5 font-semibold">Code</th>
              <th scope="col" className="px-4 py-2.5 font-semibold">Description</th>
              <th scope="col" className="px-4 py-2.5 font-semibold">Severity</th>
              <th scope="col" className="px-4 py-2.5 font-semibold">System</th>
            </tr>
          </thead>
          <tbody className="divide-y divide-border-subtle">
            {entries.map((entry, index) => {
              const style = severityStyle(entry.severity);
              return (
                // A code listed twice has two rows, so the position keeps the keys apart.
                <tr key={`${entry.code}-${index}`} className="hover:bg-surface-hover">
                  <td className="px-4 py-2 font-mono font-semibold" style={{ color: style.color }}>
                    {entry.code}
                  </td>
                  <td className="px-4 py-2 text-gray-200">{entry.description}</td>
                  <td className="px-4 py-2 font-medium" style={{ color: style.color }}>
                    {style.label}
                  </td>
                  <td className="px-4 py-2 text-gray-400">{entry.system}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {entries.length === 0 && (
          <p className="px-4 py-8 text-center text-sm text-gray-500">
            No codes match "{trimmed}" — try a different search term
          </p>
        )}
      </div>
    </div>
  );
}

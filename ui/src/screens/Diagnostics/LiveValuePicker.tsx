// The value picker of the live tab: the engine module's supported standard values by group, with a
// search field; a ticked value gets a tile, a line in the plot and a column in the recording.

import { useId, useState } from 'react';
import { Search } from 'lucide-react';
import type { SupportedPid } from '../../services/core';
import { groupSupported, pidLabel } from '../../services/liveExtras';

export function LiveValuePicker({
  supported,
  loading,
  error,
  chosen,
  onToggle,
  onClear,
}: {
  supported: readonly SupportedPid[] | null;
  loading: boolean;
  error: string | null;
  chosen: readonly string[];
  onToggle: (pid: string) => void;
  onClear: () => void;
}) {
  const [query, setQuery] = useState('');
  const id = useId();
  const groups = supported ? groupSupported(supported, query) : [];

  return (
    <section aria-labelledby={`${id}-title`} className="rounded-2xl border border-border bg-surface p-4">
      <div className="mb-3 flex flex-wrap items-center gap-3">
        <h2 id={`${id}-title`} className="mr-auto font-semibold text-white">
          More values
        </h2>
        <span className="text-xs text-gray-400">{chosen.length} chosen</span>
        {chosen.length > 0 && (
          <button type="button" onClick={onClear} className="rounded-lg border border-border px-3 py-1 text-xs text-gray-200 hover:bg-surface-hover">
            Clear choice
          </button>
        )}
      </div>
      <label className="mb-3 flex items-center gap-2 rounded-lg border border-border bg-surface-elevated px-3 py-1.5 text-sm">
        <Search className="size-4 text-gray-400" aria-hidden />
        <span className="sr-only">Search values</span>
        <input
          type="search"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          placeholder="Search by name, PID or unit"
          className="w-full bg-transparent text-white placeholder:text-gray-400 focus:outline-none"
        />
      </label>
      {loading && (
        <p role="status" className="text-sm text-gray-300">
          Reading the values the engine module supports…
        </p>
      )}
      {error && (
        <p role="alert" className="text-sm text-risk-red">
          {error}
        </p>
      )}
      {supported && groups.length === 0 && <p className="text-sm text-gray-400">No supported value matches “{query}”.</p>}
      <div className="grid max-h-80 gap-4 overflow-y-auto sm:grid-cols-2 lg:grid-cols-3">
        {groups.map(({ group, pids }) => (
          <fieldset key={group} className="min-w-0">
            <legend className="mb-1 text-xs font-semibold tracking-wide text-gray-300 uppercase">{group}</legend>
            <ul className="space-y-0.5">
              {pids.map((p) => (
                <li key={p.pid}>
                  <label className="flex cursor-pointer items-start gap-2 rounded px-1 py-0.5 text-sm text-gray-200 hover:bg-surface-hover">
                    <input
                      type="checkbox"
                      checked={chosen.includes(p.pid)}
                      onChange={() => onToggle(p.pid)}
                      className="mt-0.5 accent-ford-blue"
                    />
                    <span>
                      {pidLabel(p)}
                      <span className="ml-1 text-xs text-gray-400">
                        PID {p.pid}
                        {p.unit ? ` · ${p.unit}` : ''}
                      </span>
                    </span>
                  </label>
                </li>
              ))}
            </ul>
          </fieldset>
        ))}
      </div>
    </section>
  );
}

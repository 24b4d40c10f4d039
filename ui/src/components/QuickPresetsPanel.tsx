import { useEffect, useId, useState, type KeyboardEvent } from 'react';
import { Check, ChevronDown, History, Search, TriangleAlert, Zap } from 'lucide-react';
import type { PresetHistoryEntry, QuickPreset } from '../data/modTypes';
import { quickPresets } from '../data/quickPresets';
import { searchSpelling } from '../services/modCatalogue';
import {
  historyAddress,
  loadPresetHistory,
  presetAddress,
  recordPresetHistory,
  savePresetHistory,
} from '../services/presetHistory';
import { relativeTime } from '../services/relativeTime';
import { UNCONFIRMED_NOTICE } from './CautionDialog';

export interface QuickPresetsPanelProps {
  /** Stages the preset on the module's data and answers whether it was staged; called only while connected. */
  onApply: (preset: QuickPreset) => boolean | Promise<boolean>;
  connected: boolean;
}

/** Cards shown before "Show all": the panel sits inside the editor screen and should stay short. */
const COLLAPSED_COUNT = 12;
/** Relative times ("5m ago") are refreshed at this pace while the panel is shown. */
const CLOCK_TICK_MS = 60_000;

const RISK_LABEL: Record<QuickPreset['risk'], string> = { low: '🟢 Safe', medium: '🟡 Low Risk' };

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-3 py-1.5 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';

function matches(preset: QuickPreset, query: string): boolean {
  const q = searchSpelling(query.trim());
  if (!q) return true;
  return [preset.name, preset.tagline, preset.moduleName, preset.moduleId].some((field) => searchSpelling(field).includes(q));
}

function useMinuteClock(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function HistoryList({ entries, now, onClear }: { entries: readonly PresetHistoryEntry[]; now: Date; onClear: () => void }) {
  return (
    <div className="rounded-lg border border-border bg-surface-elevated p-3">
      <div className="mb-2 flex items-center justify-between">
        <h3 className="text-sm font-semibold text-white">Recently Applied</h3>
        <button type="button" onClick={onClear} className="text-xs text-gray-400 hover:text-risk-red">
          Clear history
        </button>
      </div>
      <ul className="divide-y divide-border-subtle">
        {entries.map((e) => (
          <li key={e.id} className="flex items-center gap-2 py-1.5 text-sm">
            <span aria-hidden>{e.emoji}</span>
            <span className="min-w-0 flex-1 truncate text-gray-200">{e.name}</span>
            <span className="font-mono text-xs text-gray-500">{historyAddress(e)}</span>
            <span className="font-mono text-xs text-gray-300">{`${e.from} → ${e.to}`}</span>
            <span className="w-16 text-right text-xs text-gray-500">{relativeTime(e.appliedAt, now)}</span>
            <span
              className={`rounded px-1.5 py-0.5 text-[10px] font-bold tracking-wide ${
                e.wasConnected ? 'bg-safety-green/15 text-safety-green' : 'bg-gold/15 text-gold'
              }`}
            >
              {e.wasConnected ? 'LIVE' : 'DEMO'}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

interface CardProps {
  preset: QuickPreset;
  entry: PresetHistoryEntry | undefined;
  open: boolean;
  detailId: string;
  now: Date;
  onToggle: () => void;
}

function PresetCard({ preset, entry, open, detailId, now, onToggle }: CardProps) {
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onToggle();
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-expanded={open}
      aria-controls={open ? detailId : undefined}
      onClick={onToggle}
      onKeyDown={onKeyDown}
      className={`cursor-pointer rounded-lg border p-3 text-left transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-ford-blue-light ${
        open ? 'border-ford-blue-light bg-surface-hover' : 'border-border bg-surface-elevated hover:bg-surface-hover'
      }`}
    >
      <div className="flex items-start gap-2">
        <span className="text-xl leading-none" aria-hidden>
          {preset.emoji}
        </span>
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-semibold text-white">{preset.name}</p>
          <p className="truncate text-xs text-gray-400">{preset.tagline}</p>
        </div>
      </div>
      <div className="mt-2 flex items-center gap-2 text-xs">
        <span className="rounded bg-ford-blue/40 px-1.5 py-0.5 font-medium text-ford-blue-text">{preset.moduleName}</span>
        <span className="font-mono text-gray-500">{presetAddress(preset)}</span>
      </div>
      {entry && (
        <p className={`mt-2 flex items-center gap-1 text-xs ${entry.wasConnected ? 'text-safety-green' : 'text-gold'}`}>
          <Check className="size-3.5 shrink-0" aria-hidden />
          {/* Staged in the editor, not yet written: the write is the editor's, after its review. */}
          <span className="truncate">{entry.wasConnected ? 'Staged on vehicle data' : 'Staged — connect adapter to write'}</span>
          <span className="ml-auto shrink-0 text-gray-500">{relativeTime(entry.appliedAt, now)}</span>
        </p>
      )}
    </div>
  );
}

interface DetailProps {
  preset: QuickPreset;
  id: string;
  connected: boolean;
  onApply: () => void;
  onCancel: () => void;
}

function PresetDetail({ preset, id, connected, onApply, onCancel }: DetailProps) {
  return (
    <div
      id={id}
      role="region"
      aria-label={`${preset.name} details`}
      className="col-span-full space-y-3 rounded-lg border border-ford-blue-light/50 bg-surface-elevated p-4 text-sm"
    >
      <div>
        <h3 className="font-semibold text-white">
          <span aria-hidden>{preset.emoji}</span> {preset.name}
        </h3>
        <p className="text-xs text-gray-400">{preset.vehicles}</p>
      </div>
      <div className="grid gap-2 sm:grid-cols-2">
        <div className="rounded-md border border-border p-2">
          <p className="text-xs font-semibold tracking-wide text-gray-500 uppercase">Before</p>
          <p className="text-gray-300">{preset.before}</p>
        </div>
        <div className="rounded-md border border-safety-green/30 p-2">
          <p className="text-xs font-semibold tracking-wide text-safety-green uppercase">After</p>
          <p className="text-gray-200">{preset.after}</p>
        </div>
      </div>
      <div className="rounded-md border border-border p-2">
        <p className="text-xs font-semibold tracking-wide text-gray-500 uppercase">As-Built Change</p>
        <p className="mt-1 flex flex-wrap items-center gap-x-3 gap-y-1 font-mono">
          <span className="text-gray-300">{presetAddress(preset)}</span>
          <span className="text-white">{`${preset.fromValue.toUpperCase()} → ${preset.toValue.toUpperCase()}`}</span>
          <span className="font-sans text-xs text-gray-400">{`${preset.moduleName} · ${RISK_LABEL[preset.risk]}`}</span>
        </p>
      </div>
      {!preset.confirmed && (
        <p className="flex items-start gap-2 rounded-md border border-warning-yellow/40 bg-warning-yellow/10 p-2 text-xs text-warning-yellow">
          <TriangleAlert className="mt-0.5 size-3.5 shrink-0" aria-hidden />
          {UNCONFIRMED_NOTICE}
        </p>
      )}
      {!connected && <p className="text-xs text-gray-400">Connect an OBD adapter to write directly to your vehicle.</p>}
      <div className="flex flex-wrap gap-2">
        <button type="button" onClick={onApply} className={`${buttonBase} bg-ford-blue text-white hover:bg-ford-blue-light`}>
          <Zap className="size-4" aria-hidden /> {connected ? 'Apply Preset' : 'Stage for Apply'}
        </button>
        <button
          type="button"
          onClick={onCancel}
          className={`${buttonBase} border border-border bg-surface text-gray-300 hover:bg-surface-hover`}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}

/** The one-byte quick presets: pick one, read what it changes, stage it on the editor's module data. */
export function QuickPresetsPanel({ onApply, connected }: QuickPresetsPanelProps) {
  const [history, setHistory] = useState<PresetHistoryEntry[]>(loadPresetHistory);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [query, setQuery] = useState('');
  const now = useMinuteClock();
  const detailId = useId();
  const titleId = useId();

  const searching = query.trim() !== '';
  const found = quickPresets.filter((p) => matches(p, query));
  // A search shows every match: it already narrows the list down.
  const visible = searching || showAll ? found : found.slice(0, COLLAPSED_COUNT);
  const historyById = new Map(history.map((e) => [e.id, e]));

  const apply = (preset: QuickPreset) => {
    setOpenId(null);
    if (!connected) {
      setHistory(recordPresetHistory(preset, false));
      return;
    }
    // Recorded once the editor has staged it on the module's data: a module that could not be
    // read, or lacks the block, has nothing staged to show for it.
    const staged = (done: boolean) => {
      if (done) setHistory(recordPresetHistory(preset, true));
    };
    try {
      Promise.resolve(onApply(preset)).then(staged, (e: unknown) => console.error('[PRESET] Applying a quick preset failed:', e));
    } catch (e) {
      console.error('[PRESET] Applying a quick preset failed:', e);
    }
  };

  const clearHistory = () => {
    savePresetHistory([]);
    setHistory([]);
    setHistoryOpen(false);
  };

  return (
    <section aria-labelledby={titleId} className="space-y-3 rounded-2xl border border-border bg-surface p-4 md:p-5">
      <header className="flex flex-wrap items-start gap-2">
        <div className="min-w-0 flex-1">
          <h2 id={titleId} className="flex items-center gap-2 text-base font-semibold text-white">
            <Zap className="size-4 text-gold" aria-hidden /> Quick Presets
          </h2>
          <p className="text-sm text-gray-400">Most popular Ford mods — one tap to apply</p>
        </div>
        {!connected && (
          <span className="rounded-full border border-gold/40 bg-gold/10 px-2 py-0.5 text-xs font-medium text-gold">Demo Mode</span>
        )}
        {history.length > 0 && (
          <button
            type="button"
            aria-pressed={historyOpen}
            onClick={() => setHistoryOpen((o) => !o)}
            className={`${buttonBase} border border-border py-1 text-xs ${historyOpen ? 'bg-surface-hover text-white' : 'text-gray-300 hover:bg-surface-hover'}`}
          >
            <History className="size-3.5" aria-hidden /> {`History (${history.length})`}
          </button>
        )}
      </header>

      {historyOpen && history.length > 0 && <HistoryList entries={history} now={now} onClear={clearHistory} />}

      <div className="relative">
        <Search className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-gray-500" aria-hidden />
        <input
          type="search"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          aria-label="Search presets"
          placeholder="Search presets..."
          className="w-full rounded-lg border border-border bg-surface-elevated py-1.5 pr-3 pl-8 text-sm text-gray-100 placeholder:text-gray-600 focus:border-ford-blue-light focus:outline-none"
        />
      </div>

      {found.length === 0 ? (
        <p className="py-4 text-center text-sm text-gray-500">{`No presets match "${query.trim()}"`}</p>
      ) : (
        <div role="group" aria-label="Preset cards" className="grid gap-2 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
          {visible.map((preset) => {
            const open = openId === preset.id;
            return [
              <PresetCard
                key={preset.id}
                preset={preset}
                entry={historyById.get(preset.id)}
                open={open}
                detailId={detailId}
                now={now}
                onToggle={() => setOpenId(open ? null : preset.id)}
              />,
              open && (
                <PresetDetail
                  key={`${preset.id}-detail`}
                  preset={preset}
                  id={detailId}
                  connected={connected}
                  onApply={() => apply(preset)}
                  onCancel={() => setOpenId(null)}
                />
              ),
            ];
          })}
        </div>
      )}

      {!searching && found.length > COLLAPSED_COUNT && (
        <button
          type="button"
          aria-expanded={showAll}
          onClick={() => setShowAll((s) => !s)}
          className="mx-auto flex items-center gap-1 text-sm text-ford-blue-text hover:underline"
        >
          {showAll ? 'Show fewer presets' : `Show all ${found.length} presets`}
          <ChevronDown className={`size-4 transition-transform ${showAll ? 'rotate-180' : ''}`} aria-hidden />
        </button>
      )}
    </section>
  );
}

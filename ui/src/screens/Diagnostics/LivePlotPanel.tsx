// The plot under the gauges: the live stream as it arrives, or a finished recording to look through.

import { useState } from 'react';
import { Download, LineChart } from 'lucide-react';
import { LivePlot, seriesColor, type PlotSeries } from '../../components/LivePlot';
import type { LiveRow } from '../../services/liveExtras';
import type { LiveSession } from '../../services/liveRecorder';
import { livePids, type LiveKey } from './LiveGauges';

const DEFAULT_KEYS: readonly LiveKey[] = ['rpm', 'coolant_temp', 'throttle_position'];

type Source = 'live' | 'recording';

/** An extra value the plot can draw. */
export interface PlotExtra {
  key: string;
  label: string;
  unit: string;
}

export function LivePlotPanel({
  stream,
  session,
  onExport,
  extras = [],
}: {
  stream: readonly LiveRow[];
  session: LiveSession | null;
  onExport: () => void;
  /** Values chosen beyond the live reading: drawn unless switched off here. */
  extras?: readonly PlotExtra[];
}) {
  const [chosen, setChosen] = useState<readonly LiveKey[]>(DEFAULT_KEYS);
  const [hiddenExtras, setHiddenExtras] = useState<ReadonlySet<string>>(new Set());
  const [picked, setPicked] = useState<Source>('live');
  const source: Source = session ? picked : 'live';
  const readings = source === 'recording' && session ? session.readings : stream;
  // Keep the table's order so a value's colour does not depend on when it was chosen.
  const series: PlotSeries[] = [
    ...livePids.filter((p) => chosen.includes(p.key)).map(({ key, label, unit }) => ({ key, label, unit })),
    ...extras.filter((e) => !hiddenExtras.has(e.key)).map(({ key, label, unit }) => ({ key, label, unit })),
  ];

  const toggle = (key: LiveKey) => setChosen((keys) => (keys.includes(key) ? keys.filter((k) => k !== key) : [...keys, key]));
  const toggleExtra = (key: string) =>
    setHiddenExtras((hidden) => {
      const next = new Set(hidden);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  const valueButton = (key: string, label: string, on: boolean, onClick: () => void) => {
    const index = series.findIndex((s) => s.key === key);
    return (
      <button
        key={key}
        type="button"
        aria-pressed={on}
        onClick={onClick}
        className={`rounded-full border px-2.5 py-0.5 text-xs ${on ? 'border-transparent bg-surface-hover text-white' : 'border-border text-gray-400 hover:text-gray-300'}`}
        style={on ? { boxShadow: `inset 0 -2px 0 ${seriesColor(index)}` } : undefined}
      >
        {label}
      </button>
    );
  };
  const sourceButton = (id: Source, text: string) => (
    <button
      type="button"
      aria-pressed={source === id}
      onClick={() => setPicked(id)}
      className={`rounded-md px-3 py-1 text-xs font-medium ${source === id ? 'bg-ford-blue text-white' : 'text-gray-400 hover:bg-surface-hover'}`}
    >
      {text}
    </button>
  );

  return (
    <section aria-label="Plot" className="rounded-2xl border border-border bg-surface-elevated p-4">
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <LineChart className="size-5 text-ford-blue-text" aria-hidden />
        <h2 className="mr-auto font-semibold text-white">Plot</h2>
        {session && (
          <div className="flex gap-1 rounded-lg border border-border p-0.5" role="group" aria-label="Plot source">
            {sourceButton('live', 'Live stream')}
            {sourceButton('recording', `Recording (${session.readings.length} samples)`)}
          </div>
        )}
        {source === 'recording' && session && (
          <button
            type="button"
            onClick={onExport}
            className="inline-flex items-center gap-1.5 rounded-lg border border-border px-3 py-1 text-xs text-gray-200 hover:bg-surface-hover"
          >
            <Download className="size-3.5" aria-hidden /> Export recording as CSV
          </button>
        )}
      </div>
      <div className="mb-3 flex flex-wrap gap-1.5" role="group" aria-label="Values to plot">
        {livePids.map((p) => valueButton(p.key, p.label, chosen.includes(p.key), () => toggle(p.key)))}
        {extras.map((e) => valueButton(e.key, e.label, !hiddenExtras.has(e.key), () => toggleExtra(e.key)))}
      </div>
      <LivePlot
        readings={readings}
        series={series}
        label={source === 'recording' ? 'Plot of the recording' : 'Plot of the live stream'}
      />
    </section>
  );
}

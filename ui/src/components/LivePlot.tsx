// Time plot of live readings: one line per chosen value over a shared time axis, one value axis per unit.

import { useEffect, useRef } from 'react';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import type { LiveData } from '../services/core';
import { plotValue, type LiveRow } from '../services/liveExtras';

/** A live value's key, or an extra value's ("<pid>:<index>"). */
export type PlotKey = Exclude<keyof LiveData, 'timestamp_ms'> | (string & {});

export interface PlotSeries {
  key: PlotKey;
  label: string;
  unit: string;
}

const PALETTE = ['#3B82F6', '#F59E0B', '#22C55E', '#EF4444', '#A855F7', '#06B6D4', '#EC4899', '#84CC16', '#F97316', '#14B8A6', '#E0BC6F', '#94A3B8'];
// uPlot draws its axes in black unless told otherwise; the app is dark.
const AXIS_TEXT = '#9CA3AF';
const GRID = '#222222';
const TICKS = '#333333';

export const seriesColor = (index: number) => PALETTE[index % PALETTE.length];

/** Columns for uPlot: time in seconds, then one column per series, null where a value was not read. */
export function plotData(readings: readonly LiveRow[], series: readonly PlotSeries[]): uPlot.AlignedData {
  return [readings.map((r) => r.timestamp_ms / 1000), ...series.map((s) => readings.map((r) => plotValue(r, s.key)))];
}

export function plotOptions(series: readonly PlotSeries[], width: number, height: number): uPlot.Options {
  const units = [...new Set(series.map((s) => s.unit))];
  return {
    width,
    height,
    scales: { x: { time: true }, ...Object.fromEntries(units.map((u) => [u, { auto: true }])) },
    series: [
      { label: 'Time' },
      ...series.map((s, i) => ({
        label: `${s.label} (${s.unit})`,
        scale: s.unit,
        stroke: seriesColor(i),
        width: 1.5,
        spanGaps: false,
        points: { show: false },
      })),
    ],
    axes: [
      { stroke: AXIS_TEXT, grid: { stroke: GRID, width: 1 }, ticks: { stroke: TICKS, width: 1 } },
      ...units.map((unit, i) => ({
        scale: unit,
        label: unit,
        side: i % 2 === 0 ? 3 : 1,
        stroke: AXIS_TEXT,
        grid: { show: i === 0, stroke: GRID, width: 1 },
        ticks: { stroke: TICKS, width: 1 },
      })),
    ],
    legend: { live: true },
    cursor: { drag: { x: true, y: false } },
  };
}

export interface LivePlotProps {
  readings: readonly LiveRow[];
  series: readonly PlotSeries[];
  height?: number;
  /** Accessible name of the plot. */
  label: string;
}

export function LivePlot({ readings, series, height = 260, label }: LivePlotProps) {
  const host = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const latest = useRef({ readings, series });
  latest.current = { readings, series };
  const shape = series.map((s) => s.key).join(',');

  // A new set of lines needs new scales and axes: build the plot again. New readings only replace its data.
  useEffect(() => {
    const el = host.current;
    if (!el || shape === '') return;
    const { readings: rows, series: lines } = latest.current;
    const chart = new uPlot(plotOptions(lines, el.clientWidth || 640, height), plotData(rows, lines), el);
    plot.current = chart;
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => chart.setSize({ width: el.clientWidth, height }));
    resize?.observe(el);
    return () => {
      resize?.disconnect();
      chart.destroy();
      plot.current = null;
    };
  }, [shape, height]);

  useEffect(() => {
    plot.current?.setData(plotData(readings, latest.current.series));
  }, [readings, shape]);

  if (series.length === 0) {
    return <p className="py-8 text-center text-sm text-gray-500">Choose at least one value to plot.</p>;
  }
  return <div ref={host} role="img" aria-label={label} className="live-plot w-full text-xs text-gray-300" />;
}

import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type uPlot from 'uplot';
import type { LiveData } from '../bridge';
import { LivePlot, plotData, plotOptions, type PlotSeries } from './LivePlot';

const charts = vi.hoisted(() => [] as { opts: uPlot.Options; data: uPlot.AlignedData; setData: ReturnType<typeof vi.fn>; destroy: ReturnType<typeof vi.fn> }[]);

// jsdom has no canvas: a stand-in that records what the plot was given.
vi.mock('uplot', () => ({
  default: class {
    setData = vi.fn();
    setSize = vi.fn();
    destroy = vi.fn();
    constructor(opts: uPlot.Options, data: uPlot.AlignedData) {
      charts.push({ opts, data, setData: this.setData, destroy: this.destroy });
    }
  },
}));

beforeEach(() => {
  charts.length = 0;
});

const row = (timestamp_ms: number, rpm: number | null, coolant_temp: number): LiveData => ({
  rpm, speed: 0, coolant_temp, intake_temp: 20, throttle_position: 10, engine_load: 20, timing_advance: 5, maf_rate: 3,
  fuel_trim_short_1: 0, fuel_trim_long_1: 0, battery_voltage: 14, intake_pressure: 30, timestamp_ms,
});

const RPM: PlotSeries = { key: 'rpm', label: 'RPM', unit: 'rpm' };
const COOLANT: PlotSeries = { key: 'coolant_temp', label: 'Coolant', unit: '°C' };
const INTAKE: PlotSeries = { key: 'intake_temp', label: 'Intake Temp', unit: '°C' };

describe('plot data and options', () => {
  it('puts time in seconds first, one column per chosen value, gaps where a value was not read', () => {
    expect(plotData([row(1000, 800, 90), row(1500, null, 91)], [RPM, COOLANT])).toEqual([
      [1, 1.5],
      [800, null],
      [90, 91],
    ]);
  });

  it('gives each unit its own scale and axis, with axis text readable on the dark theme', () => {
    const opts = plotOptions([RPM, COOLANT, INTAKE], 600, 200);
    expect(opts.series.slice(1).map((s) => s.scale)).toEqual(['rpm', '°C', '°C']);
    const axes = opts.axes ?? [];
    expect(axes.map((a) => a.scale)).toEqual([undefined, 'rpm', '°C']);
    for (const axis of axes) expect(axis.stroke).toBe('#9CA3AF');
    expect(opts.scales?.x?.time).toBe(true);
  });
});

describe('LivePlot', () => {
  it('feeds new readings to the same chart, builds a new one when the chosen values change, and cleans up', () => {
    const first = [row(1000, 800, 90)];
    const { rerender, unmount } = render(<LivePlot label="Plot of the live stream" readings={first} series={[RPM]} />);
    expect(screen.getByRole('img', { name: 'Plot of the live stream' })).toBeInTheDocument();
    expect(charts).toHaveLength(1);
    expect(charts[0].data).toEqual([[1], [800]]);

    rerender(<LivePlot label="Plot of the live stream" readings={[...first, row(2000, 900, 91)]} series={[RPM]} />);
    expect(charts).toHaveLength(1);
    expect(charts[0].setData).toHaveBeenLastCalledWith([[1, 2], [800, 900]]);

    rerender(<LivePlot label="Plot of the live stream" readings={first} series={[RPM, COOLANT]} />);
    expect(charts).toHaveLength(2);
    expect(charts[0].destroy).toHaveBeenCalled();
    expect(charts[1].opts.series).toHaveLength(3);

    unmount();
    expect(charts[1].destroy).toHaveBeenCalled();
  });

  it('asks for a value instead of drawing an empty chart', () => {
    render(<LivePlot label="Plot" readings={[row(1000, 800, 90)]} series={[]} />);
    expect(screen.getByText('Choose at least one value to plot.')).toBeInTheDocument();
    expect(charts).toHaveLength(0);
  });
});

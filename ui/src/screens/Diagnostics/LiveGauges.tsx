// Display definitions of the live values, their colouring, and the dial gauge and bar tile that show them.

import type { LiveData } from '../../services/core';

export type LiveKey = Exclude<keyof LiveData, 'timestamp_ms'>;

export interface Thresholds {
  warningHigh?: number;
  criticalHigh?: number;
  warningLow?: number;
  criticalLow?: number;
}

export interface PidDef<K extends string = string> extends Thresholds {
  key: K;
  label: string;
  unit: string;
  min: number;
  max: number;
  decimals?: number;
}

export const gaugePids: readonly PidDef<LiveKey>[] = [
  { key: 'rpm', label: 'RPM', unit: 'rpm', min: 0, max: 8000, warningHigh: 6000, criticalHigh: 7000, decimals: 0 },
  { key: 'speed', label: 'Speed', unit: 'km/h', min: 0, max: 250, decimals: 0 },
  { key: 'coolant_temp', label: 'Coolant', unit: '°C', min: -40, max: 150, warningHigh: 105, criticalHigh: 115, warningLow: 0, decimals: 0 },
];

export const tilePids: readonly PidDef<LiveKey>[] = [
  { key: 'throttle_position', label: 'Throttle', unit: '%', min: 0, max: 100, decimals: 1 },
  { key: 'engine_load', label: 'Engine Load', unit: '%', min: 0, max: 100, decimals: 1 },
  { key: 'battery_voltage', label: 'Battery', unit: 'V', min: 0, max: 16, warningLow: 11.5, criticalLow: 11, decimals: 2 },
  { key: 'timing_advance', label: 'Timing', unit: '°', min: -64, max: 64, decimals: 1 },
  { key: 'maf_rate', label: 'MAF', unit: 'g/s', min: 0, max: 100, decimals: 2 },
  { key: 'intake_temp', label: 'Intake Temp', unit: '°C', min: -40, max: 80, decimals: 0 },
  { key: 'intake_pressure', label: 'MAP', unit: 'kPa', min: 0, max: 255, decimals: 0 },
  { key: 'fuel_trim_short_1', label: 'STFT B1', unit: '%', min: -25, max: 25, warningHigh: 15, warningLow: -15, decimals: 1 },
  { key: 'fuel_trim_long_1', label: 'LTFT B1', unit: '%', min: -25, max: 25, warningHigh: 10, warningLow: -10, decimals: 1 },
];

/** Every live value, in the order the gauges and tiles show them. */
export const livePids: readonly PidDef<LiveKey>[] = [...gaugePids, ...tilePids];

export const CRITICAL_COLOR = '#EF4444';
export const WARNING_COLOR = '#EAB308';
export const BRAND_BLUE = '#003478';
export const NUMBER_WHITE = '#FFFFFF';

/** First rule that holds: critical high, warning high, critical low, warning low, else `normal`. A threshold of 0 counts. */
export function valueColor(value: number, t: Thresholds, normal: string = BRAND_BLUE): string {
  if (t.criticalHigh !== undefined && value >= t.criticalHigh) return CRITICAL_COLOR;
  if (t.warningHigh !== undefined && value >= t.warningHigh) return WARNING_COLOR;
  if (t.criticalLow !== undefined && value <= t.criticalLow) return CRITICAL_COLOR;
  if (t.warningLow !== undefined && value <= t.warningLow) return WARNING_COLOR;
  return normal;
}

export function fillFraction(value: number, min: number, max: number): number {
  return Math.min(1, Math.max(0, (value - min) / (max - min)));
}

/**
 * The core answers a reading in which nothing could be read with every value at zero; shown as
 * values it would claim a stopped, frozen engine.
 */
export function isEmptyReading(reading: LiveData): boolean {
  return livePids.every(({ key }) => reading[key] === null || reading[key] === 0);
}

const formatValue = (value: number | null, decimals = 1) => (value === null ? '—' : value.toFixed(decimals));

const CENTER = 80;
const RADIUS = 70;
const ARC = `M ${CENTER - RADIUS} ${CENTER} A ${RADIUS} ${RADIUS} 0 0 1 ${CENTER + RADIUS} ${CENTER}`;
const ARC_LENGTH = Math.PI * RADIUS;
const TICKS = [0, 0.25, 0.5, 0.75, 1].map((f) => {
  const angle = Math.PI * (1 - f);
  const point = (r: number) => [CENTER + r * Math.cos(angle), CENTER - r * Math.sin(angle)] as const;
  const [x1, y1] = point(55);
  const [x2, y2] = point(60);
  return { f, x1, y1, x2, y2 };
});

export function DialGauge({ def, value }: { def: PidDef; value: number | null }) {
  const fraction = value === null ? 0 : fillFraction(value, def.min, def.max);
  const color = value === null ? BRAND_BLUE : valueColor(value, def);
  return (
    <figure
      className="flex flex-col items-center rounded-xl border border-border bg-surface p-4"
      aria-label={`${def.label} gauge`}
      data-fill={fraction}
    >
      <svg viewBox="0 0 160 90" className="w-full max-w-[220px]" aria-hidden>
        <path d={ARC} fill="none" stroke="#1A1A1A" strokeWidth={8} strokeLinecap="round" />
        {fraction > 0 && (
          <path
            d={ARC}
            fill="none"
            stroke={color}
            strokeWidth={8}
            strokeLinecap="round"
            strokeDasharray={`${fraction * ARC_LENGTH} ${ARC_LENGTH}`}
            style={{ filter: `drop-shadow(0 0 4px ${color})` }}
          />
        )}
        {TICKS.map((t) => (
          <line key={t.f} x1={t.x1} y1={t.y1} x2={t.x2} y2={t.y2} stroke="#4B5563" strokeWidth={1.5} />
        ))}
      </svg>
      <div className="-mt-8 font-mono text-2xl font-semibold" style={{ color }} data-testid={`live-value-${def.key}`}>
        {formatValue(value, def.decimals)}
      </div>
      <figcaption className="mt-1 text-xs text-gray-400">
        {def.label} <span className="text-gray-500">{def.unit}</span>
      </figcaption>
    </figure>
  );
}

export function Bar({ fraction, color }: { fraction: number; color: string }) {
  return (
    <div className="mt-2 h-1 overflow-hidden rounded-full bg-[#1A1A1A]">
      <div className="h-full rounded-full" data-testid="fill-bar" style={{ width: `${fraction * 100}%`, backgroundColor: color }} />
    </div>
  );
}

export function BarTile({ def, value }: { def: PidDef; value: number | null }) {
  const fraction = value === null ? 0 : fillFraction(value, def.min, def.max);
  return (
    <div className="rounded-xl border border-border bg-surface p-3" role="group" aria-label={def.label}>
      <div className="flex items-baseline justify-between text-xs text-gray-400">
        <span>{def.label}</span>
        <span className="text-gray-500">{def.unit}</span>
      </div>
      <div
        className="mt-1 font-mono text-lg font-semibold"
        style={{ color: value === null ? NUMBER_WHITE : valueColor(value, def, NUMBER_WHITE) }}
        data-testid={`live-value-${def.key}`}
      >
        {formatValue(value, def.decimals ?? 1)}
      </div>
      <Bar fraction={fraction} color={value === null ? BRAND_BLUE : valueColor(value, def)} />
    </div>
  );
}

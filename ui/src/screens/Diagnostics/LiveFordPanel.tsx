// Ford manufacturer-specific values (mode 22), read once a second beside the live stream.

import { ChevronDown, ChevronRight, Cpu } from 'lucide-react';
import type { FordExtendedData } from '../../services/core';
import { Bar, BRAND_BLUE, fillFraction, NUMBER_WHITE, valueColor, type PidDef } from './LiveGauges';

type FordKey =
  | 'trans_fluid_temp'
  | 'torque_actual'
  | 'torque_request'
  | 'rear_axle_temp'
  | 'boost_pressure_kpa'
  | 'boost_pressure_psi'
  | 'hv_battery_soc'
  | 'hv_battery_voltage'
  | 'hv_battery_temp';

type FordGroup = 'drivetrain' | 'ecobst' | 'powerboost';

export interface FordPidDef extends PidDef<FordKey> {
  module: string;
  pid: string;
  group: FordGroup;
}

export const fordExtendedPids: readonly FordPidDef[] = [
  { key: 'trans_fluid_temp', label: 'Trans Fluid Temp', unit: '°C', module: '7E1', pid: '4001', min: -40, max: 160, warningHigh: 130, criticalHigh: 145, decimals: 1, group: 'drivetrain' },
  { key: 'torque_actual', label: 'Engine Torque', unit: 'Nm', module: '7E0', pid: '40A3', min: 0, max: 700, decimals: 0, group: 'drivetrain' },
  { key: 'torque_request', label: 'Torque Request', unit: 'Nm', module: '7E0', pid: '40A4', min: 0, max: 700, decimals: 0, group: 'drivetrain' },
  { key: 'rear_axle_temp', label: 'Rear Axle Temp', unit: '°C', module: '7A7', pid: '1900', min: -20, max: 180, warningHigh: 130, criticalHigh: 155, decimals: 1, group: 'drivetrain' },
  { key: 'boost_pressure_kpa', label: 'Boost Pressure', unit: 'kPa', module: '7E0', pid: '1810', min: -20, max: 220, warningHigh: 180, criticalHigh: 200, decimals: 1, group: 'ecobst' },
  { key: 'boost_pressure_psi', label: 'Boost (psi)', unit: 'psi', module: '7E0', pid: '1810', min: -3, max: 30, warningHigh: 25, decimals: 2, group: 'ecobst' },
  { key: 'hv_battery_soc', label: 'HV Battery SOC', unit: '%', module: '7E2', pid: '4860', min: 0, max: 100, warningLow: 15, criticalLow: 8, decimals: 1, group: 'powerboost' },
  { key: 'hv_battery_voltage', label: 'HV Battery Voltage', unit: 'V', module: '7E2', pid: '4861', min: 300, max: 450, warningLow: 320, criticalLow: 310, decimals: 1, group: 'powerboost' },
  { key: 'hv_battery_temp', label: 'HV Battery Temp', unit: '°C', module: '7E2', pid: '4865', min: -20, max: 60, warningHigh: 45, criticalHigh: 55, decimals: 1, group: 'powerboost' },
];

const GROUPS: readonly { id: FordGroup; title: string; note?: string }[] = [
  { id: 'drivetrain', title: 'Drivetrain' },
  { id: 'ecobst', title: 'EcoBoost / Forced Induction', note: 'null = non-EcoBoost vehicle' },
  { id: 'powerboost', title: 'PowerBoost / HV Battery', note: 'null = non-hybrid vehicle' },
];

const DIM_GREY = '#6B7280';
const GREY = '#9CA3AF';
const TRANSFER_CASE_COLORS: Record<string, string> = {
  '2H': '#D1D5DB',
  '4A': '#22C55E',
  '4H': '#3B82F6',
  '4L': '#EAB308',
  NEUTRAL: '#EF4444',
  UNKNOWN: DIM_GREY,
};
const EXHAUST_VALVE_COLORS: Record<string, string> = { OPEN: '#22C55E', CLOSED: GREY, UNKNOWN: DIM_GREY };

function Source({ module, pid }: { module: string; pid: string }) {
  return (
    <span className="font-mono text-[10px] text-gray-500">
      {module}/{pid}
    </span>
  );
}

function FordTile({ def, value }: { def: FordPidDef; value: number | null }) {
  return (
    <div className="rounded-xl border border-border bg-surface p-3" role="group" aria-label={def.label}>
      <div className="flex items-baseline justify-between gap-2 text-xs text-gray-400">
        <span>{def.label}</span>
        <Source module={def.module} pid={def.pid} />
      </div>
      {typeof value === 'number' ? (
        <>
          <div className="mt-1 font-mono text-lg font-semibold" style={{ color: valueColor(value, def, NUMBER_WHITE) }}>
            {value.toFixed(def.decimals ?? 1)} <span className="text-xs text-gray-500">{def.unit}</span>
          </div>
          <Bar fraction={fillFraction(value, def.min, def.max)} color={valueColor(value, def, BRAND_BLUE)} />
        </>
      ) : (
        <div className="mt-1 font-mono text-lg text-gray-500">N/A</div>
      )}
    </div>
  );
}

function StateTile(props: { label: string; module: string; pid: string; description: string; value: string; colors: Record<string, string> }) {
  return (
    <div className="rounded-xl border border-border bg-surface p-3" role="group" aria-label={props.label}>
      <div className="flex items-baseline justify-between gap-2 text-xs text-gray-400">
        <span>{props.label}</span>
        <Source module={props.module} pid={props.pid} />
      </div>
      <div className="mt-1 font-mono text-xl font-semibold" style={{ color: props.colors[props.value] ?? GREY }}>
        {props.value}
      </div>
      <div className="text-[11px] text-gray-500">{props.description}</div>
    </div>
  );
}

export function LiveFordPanel({ data, open, onToggle }: { data: FordExtendedData; open: boolean; onToggle: () => void }) {
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <section className="rounded-2xl border border-border bg-surface-elevated">
      <button
        type="button"
        onClick={onToggle}
        aria-expanded={open}
        className="flex w-full items-center gap-3 p-4 text-left hover:bg-surface-hover"
      >
        <Cpu className="size-5 text-ford-blue-text" aria-hidden />
        <span className="flex-1">
          <span className="block font-semibold text-white">Ford Extended PIDs</span>
          <span className="block text-xs text-gray-400">Mode 22 — manufacturer-specific data</span>
        </span>
        <span className="rounded-full border border-gold/40 px-2 py-0.5 text-[10px] font-medium text-gold">FORScan parity</span>
        <Chevron className="size-4 text-gray-400" aria-hidden />
      </button>
      {open && (
        <div className="space-y-4 border-t border-border p-4">
          <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
            <StateTile
              label="Transfer Case Mode"
              module="7A5"
              pid="0100"
              description="Active 4WD range"
              value={data.transfer_case_mode}
              colors={TRANSFER_CASE_COLORS}
            />
            <StateTile
              label="Active Exhaust Valve"
              module="7E0"
              pid="2B10"
              description="Sport exhaust butterfly"
              value={data.exhaust_valve_state}
              colors={EXHAUST_VALVE_COLORS}
            />
          </div>
          {GROUPS.map((group) => (
            <div key={group.id}>
              <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-gray-400">
                {group.title}
                {group.note && <span className="ml-1 font-normal normal-case text-gray-500">({group.note})</span>}
              </h3>
              <div className="grid grid-cols-2 gap-3 md:grid-cols-3">
                {fordExtendedPids
                  .filter((def) => def.group === group.id)
                  .map((def) => (
                    <FordTile key={def.key} def={def} value={data[def.key]} />
                  ))}
              </div>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

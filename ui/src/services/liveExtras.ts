/**
 * The live tab's extra values: standard values (service 01 PIDs) beyond the twelve of the live
 * reading, chosen by the user from what the engine module supports.
 *
 *   groupSupported(pids, query)   the pickable PIDs by group, filtered by a search text
 *   loadExtraPids / saveExtraPids the choice, kept between runs
 *   extraSamples(answer)          one sample per value of a read_pids answer, in the answer's order
 *   plotValue(row, key)           a row's value for the plot: a live key or an extra's key
 */

import type { LiveData, PidReadings, PidValueData, SupportedPid } from '../bridge';

export const EXTRA_GROUPS = ['Engine', 'Fuel & air', 'Oxygen sensors', 'Emissions & monitors', 'Temperatures', 'Other'] as const;
export type ExtraGroup = (typeof EXTRA_GROUPS)[number];

// First match wins: a catalyst temperature is a temperature, an oxygen sensor's fuel trim an oxygen sensor.
const GROUP_RULES: readonly (readonly [ExtraGroup, RegExp])[] = [
  ['Temperatures', /temperature/i],
  ['Oxygen sensors', /oxygen|lambda/i],
  ['Emissions & monitors', /monitor|trouble code|malfunction|egr|evaporative|purge|catalyst|secondary air|warm-ups|since trouble|obd standard|emission/i],
  ['Fuel & air', /fuel|air|throttle|pressure|trim|accelerator|ethanol|injection/i],
  ['Engine', /engine|speed|timing|torque|run time|load|rpm/i],
];

export function pidGroup(pid: Pick<SupportedPid, 'name'>): ExtraGroup {
  const name = pid.name ?? '';
  return GROUP_RULES.find(([, rule]) => rule.test(name))?.[0] ?? 'Other';
}

/** The "PIDs supported" bitmaps say what else there is; they are no values to watch. */
const isBitmap = (pid: SupportedPid) => /^PIDs supported/i.test(pid.name ?? '');

export function pidLabel(pid: Pick<SupportedPid, 'pid' | 'name'>): string {
  return pid.name ?? `PID ${pid.pid}`;
}

export interface PidGroupList {
  group: ExtraGroup;
  pids: SupportedPid[];
}

/** Pickable PIDs by group (groups in their fixed order, empty ones left out), matching the search in name, number or unit. */
export function groupSupported(pids: readonly SupportedPid[], query = ''): PidGroupList[] {
  const q = query.trim().toLowerCase();
  const matches = (p: SupportedPid) =>
    q === '' || [pidLabel(p), p.pid, p.unit ?? ''].some((text) => text.toLowerCase().includes(q));
  const shown = pids.filter((p) => !isBitmap(p) && matches(p));
  return EXTRA_GROUPS.map((group) => ({ group, pids: shown.filter((p) => pidGroup(p) === group) })).filter(
    (g) => g.pids.length > 0,
  );
}

export const EXTRA_PIDS_KEY = 'kestrune.liveData.extraPids';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function loadExtraPids(store: Storage | null = storage()): string[] {
  try {
    const parsed: unknown = JSON.parse(store?.getItem(EXTRA_PIDS_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((p): p is string => typeof p === 'string' && /^[0-9A-F]{2}$/.test(p)) : [];
  } catch {
    return [];
  }
}

export function saveExtraPids(pids: readonly string[], store: Storage | null = storage()): void {
  try {
    store?.setItem(EXTRA_PIDS_KEY, JSON.stringify(pids));
  } catch {
    // A full or refused store only loses the choice for the next run.
  }
}

/** One value of an extra PID in one reading. */
export interface ExtraSample {
  /** "<pid>:<index of the value>", stable across readings. */
  key: string;
  /** What the tile, the plot and the CSV column call it. */
  label: string;
  unit: string;
  value: PidValueData;
  /** Why there is no value (the PID's status in words), or null. */
  problem: string | null;
}

/** A live reading with the extra values read in the same cycle. */
export type LiveRow = LiveData & { extras?: readonly ExtraSample[] };

const STATUS_TEXT: Record<string, string> = {
  not_supported: 'Not supported',
  not_answered: 'No answer',
  cut: 'Answer cut short',
  unreadable: 'Unreadable answer',
  failed: 'Read failed',
};

export function extraSamples(answer: PidReadings, names: ReadonlyMap<string, string> = new Map()): ExtraSample[] {
  return answer.pids.flatMap((reading): ExtraSample[] => {
    const name = reading.name ?? names.get(reading.pid) ?? `PID ${reading.pid}`;
    if (reading.status !== 'ok' || reading.values.length === 0) {
      const problem = reading.reason ?? STATUS_TEXT[reading.status] ?? 'No value';
      return [{ key: `${reading.pid}:0`, label: name, unit: '', value: null, problem }];
    }
    const several = reading.values.length > 1;
    return reading.values.map((v, i) => ({
      key: `${reading.pid}:${i}`,
      label: several ? `${name}: ${v.name}` : name,
      unit: v.unit,
      value: v.value,
      problem: null,
    }));
  });
}

export function plotValue(row: LiveRow, key: string): number | null {
  if (key in row && key !== 'extras') {
    const v = (row as unknown as Record<string, unknown>)[key];
    return typeof v === 'number' ? v : null;
  }
  const v = row.extras?.find((e) => e.key === key)?.value;
  if (typeof v === 'number') return v;
  return typeof v === 'boolean' ? Number(v) : null;
}

export interface ExtraColumn {
  key: string;
  title: string;
}

/** The CSV columns of the extras in a run of readings: in the order they first appear, titled with their unit. */
export function extraColumns(rows: readonly LiveRow[]): ExtraColumn[] {
  const columns = new Map<string, string>();
  const named = new Set<string>();
  for (const row of rows) {
    for (const e of row.extras ?? []) {
      // A value that came back first as a failure takes its proper name once it is read.
      if (named.has(e.key) || (columns.has(e.key) && e.problem !== null)) continue;
      columns.set(e.key, e.unit ? `${e.label} (${e.unit})` : e.label);
      if (e.problem === null) named.add(e.key);
    }
  }
  return [...columns].map(([key, title]) => ({ key, title }));
}

export function extraField(row: LiveRow, key: string): string {
  const v = row.extras?.find((e) => e.key === key)?.value;
  if (v === null || v === undefined) return '';
  const text = String(v);
  // A text value may hold a comma or a quote.
  return /[",\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

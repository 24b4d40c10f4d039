/**
 * Live-data recorder: collects the live readings of one recording and turns a finished
 * recording into CSV. Use the shared instance `liveRecorder`; the live tab hands it every
 * reading it receives while a recording runs.
 *
 *   start()                 recording on, earlier readings dropped, start time now
 *   stop(): LiveSession     recording off; answers the session and empties the list
 *   add(reading): boolean   keeps the reading while recording and below the cap
 *   recording, readings, startTime, full, cap
 *   toCsv(readings?)        the CSV text of the given readings (default: the current list)
 *
 * A recording holds at most `cap` readings (one hour at the fastest rate). Reaching it keeps
 * everything recorded so far and refuses what comes after; the tab then ends the recording.
 */

import type { LiveData } from '../bridge';
import { downloadTextFile } from './asBuiltFile';
import { extraColumns, extraField, type LiveRow } from './liveExtras';

/** The fastest refresh period of the live tab. */
export const FASTEST_PERIOD_MS = 100;
/** One hour at the fastest rate. */
export const MAX_RECORDED_READINGS = (60 * 60 * 1000) / FASTEST_PERIOD_MS;

export interface LiveSession {
  readings: LiveRow[];
  startTime: number;
  endTime: number;
  /** The recording ended because it reached the cap. */
  capped: boolean;
}

type CsvColumn = readonly [title: string, key: Exclude<keyof LiveData, 'timestamp_ms'>, decimals: number];

const CSV_COLUMNS: readonly CsvColumn[] = [
  ['RPM', 'rpm', 1],
  ['Speed (km/h)', 'speed', 1],
  ['Coolant Temp (°C)', 'coolant_temp', 1],
  ['Intake Temp (°C)', 'intake_temp', 1],
  ['Throttle (%)', 'throttle_position', 1],
  ['Engine Load (%)', 'engine_load', 1],
  ['Timing Advance (°)', 'timing_advance', 1],
  ['MAF (g/s)', 'maf_rate', 2],
  ['Short Fuel Trim (%)', 'fuel_trim_short_1', 1],
  ['Long Fuel Trim (%)', 'fuel_trim_long_1', 1],
  ['Battery (V)', 'battery_voltage', 2],
  ['MAP (kPa)', 'intake_pressure', 1],
];

export const CSV_HEADER = ['Timestamp', ...CSV_COLUMNS.map(([title]) => title)].join(',');

// A value the core could not read travels as null; it stays an empty field rather than a made-up 0.
const field = (value: number | null, decimals: number) => (value === null ? '' : value.toFixed(decimals));

export function csvLine(reading: LiveRow, extraKeys: readonly string[] = []): string {
  const time = new Date(reading.timestamp_ms).toISOString();
  return [
    time,
    ...CSV_COLUMNS.map(([, key, decimals]) => field(reading[key], decimals)),
    ...extraKeys.map((key) => extraField(reading, key)),
  ].join(',');
}

/** The twelve live columns, then one column per extra value the recording holds (none: exactly the twelve). */
export function sessionToCsv(readings: readonly LiveRow[]): string {
  const extras = extraColumns(readings);
  const header = extras.length === 0 ? CSV_HEADER : [CSV_HEADER, ...extras.map((c) => csvTitle(c.title))].join(',');
  const keys = extras.map((c) => c.key);
  return [header, ...readings.map((r) => csvLine(r, keys))].join('\n');
}

const csvTitle = (title: string) => (/[",\n]/.test(title) ? `"${title.replaceAll('"', '""')}"` : title);

/** "kestrune_livedata_" + UTC time as YYYY-MM-DDTHH-MM-SS + ".csv". */
export function csvFileName(now: Date = new Date()): string {
  return `kestrune_livedata_${now.toISOString().slice(0, 19).replaceAll(':', '-')}.csv`;
}

export function downloadSessionCsv(session: Pick<LiveSession, 'readings'>, now: Date = new Date()): void {
  downloadTextFile(csvFileName(now), sessionToCsv(session.readings), 'text/csv');
}

export class LiveRecorder {
  recording = false;
  readings: LiveRow[] = [];
  startTime = 0;

  constructor(
    readonly cap: number = MAX_RECORDED_READINGS,
    private readonly clock: () => number = Date.now,
  ) {}

  get full(): boolean {
    return this.readings.length >= this.cap;
  }

  start(): void {
    this.recording = true;
    this.readings = [];
    this.startTime = this.clock();
  }

  stop(): LiveSession {
    const session: LiveSession = {
      readings: this.readings.slice(),
      startTime: this.startTime,
      endTime: this.clock(),
      capped: this.full,
    };
    this.recording = false;
    this.readings = [];
    return session;
  }

  add(reading: LiveRow): boolean {
    if (!this.recording || this.full) return false;
    this.readings.push(reading);
    return true;
  }

  toCsv(readings: readonly LiveRow[] = this.readings): string {
    return sessionToCsv(readings);
  }
}

export const liveRecorder = new LiveRecorder();

// Tyre size → the As-Built value that calibrates the speedometer and odometer: the rolling
// circumference in millimetres, in hex.

import { modCatalogue } from '../data/modCatalogue';
import { moduleByAddress } from '../data/moduleDirectory';
import type { ModRecord } from '../data/modTypes';
import { byteAddress, formatAddress, parseAddress, parsePattern } from './modPatterns';

export interface CommonTireSize {
  label: string;
  /** What choosing it puts into the field. */
  standard: string;
  metric: string;
  /** The listed (measured) diameter in inches; the value is still worked out from `standard`. */
  diameter: number;
}

export const tireSizeTable: readonly CommonTireSize[] = [
  { label: '33" (265/70R17)', standard: '33x10.50R17', metric: '265/70R17', diameter: 32.61 },
  { label: '33" (285/70R17)', standard: '33x11.50R17', metric: '285/70R17', diameter: 33.02 },
  { label: '35" (315/70R17)', standard: '35x12.50R17', metric: '315/70R17', diameter: 34.36 },
  { label: '35" (35x12.50R17)', standard: '35x12.50R17', metric: '315/70R17', diameter: 35 },
  { label: '37" (37x12.50R17)', standard: '37x12.50R17', metric: '330/75R17', diameter: 37 },
  { label: '37" (37x13.50R17)', standard: '37x13.50R17', metric: '343/75R17', diameter: 37 },
  { label: '37" (315/75R18)', standard: '37x12.40R18', metric: '315/75R18', diameter: 36.8 },
  { label: '38" (38x13.50R17)', standard: '38x13.50R17', metric: '355/75R17', diameter: 38 },
  { label: '40" (40x13.50R17)', standard: '40x13.50R17', metric: '375/80R17', diameter: 40 },
  { label: '33" (275/70R18)', standard: '33x10.80R18', metric: '275/70R18', diameter: 33.16 },
  { label: '35" (275/80R20)', standard: '35x10.80R20', metric: '275/80R20', diameter: 35.16 },
  { label: '35" (305/70R18)', standard: '35x12.00R18', metric: '305/70R18', diameter: 34.81 },
];

export interface TireComputation {
  diameterIn: number;
  diameterMm: number;
  circumferenceIn: number;
  circumferenceMm: number;
  /** Upper-case hex, at least four digits; "XXXX" when invalid. */
  ipcHex: string;
  pcmHex: string;
  valid: boolean;
  error?: string;
}

export const MIN_DIAMETER_IN = 20;
export const MAX_DIAMETER_IN = 60;
const MM_PER_INCH = 25.4;

export const OUT_OF_RANGE_ERROR = 'Diameter out of range (20"–60")';
export const INVALID_TIRE_ERROR = 'Invalid tire size. Try formats like 37x12.50R17 or 285/75R18';

const STANDARD = /^(\d+(?:\.\d+)?)[xX]\d+(?:\.\d+)?[rR]\d+$/;
const METRIC = /^(\d+)\/(\d+)[rR](\d+)$/;
const DIAMETER = /^\d+(?:\.\d+)?$/;

/**
 * The overall diameter in inches that a tyre size names, or null when it is none of the forms:
 * standard (37x12.50R17: the first number), metric (285/75R18: rim plus two sidewalls) or a bare
 * diameter (37).
 */
export function parseTireDiameter(input: string): number | null {
  const text = input.trim();
  const standard = STANDARD.exec(text);
  if (standard) return Number(standard[1]);
  const metric = METRIC.exec(text);
  if (metric) {
    const [width, aspect, rim] = metric.slice(1).map(Number);
    return rim + (2 * ((width * aspect) / 100)) / MM_PER_INCH;
  }
  return DIAMETER.test(text) ? Number(text) : null;
}

export function cantParseMessage(input: string): string {
  return `Can't parse "${input.trim()}". Try: 37x12.50R17, 285/75R18, or just 37`;
}

export function computeTireValues(diameterIn: number): TireComputation {
  const diameterMm = diameterIn * MM_PER_INCH;
  const circumferenceIn = Math.PI * diameterIn;
  const circumferenceMm = Math.PI * diameterMm;
  if (!(diameterIn >= MIN_DIAMETER_IN && diameterIn <= MAX_DIAMETER_IN)) {
    return {
      diameterIn,
      diameterMm,
      circumferenceIn,
      circumferenceMm,
      ipcHex: 'XXXX',
      pcmHex: 'XXXX',
      valid: false,
      error: OUT_OF_RANGE_ERROR,
    };
  }
  // Math.round takes halves up for positive numbers, as the cluster's value expects.
  const hex = Math.round(circumferenceMm).toString(16).toUpperCase().padStart(4, '0');
  return { diameterIn, diameterMm, circumferenceIn, circumferenceMm, ipcHex: hex, pcmHex: hex, valid: true };
}

export type TireSizeOutcome =
  | { kind: 'empty' }
  | { kind: 'unparseable'; message: string }
  | { kind: 'computed'; result: TireComputation };

/** What the calculator shows for the text in its field. */
export function evaluateTireSize(input: string): TireSizeOutcome {
  if (input.trim() === '') return { kind: 'empty' };
  const diameter = parseTireDiameter(input);
  if (diameter === null) return { kind: 'unparseable', message: cantParseMessage(input) };
  return { kind: 'computed', result: computeTireValues(diameter) };
}

/** One As-Built place the tyre value is written to, named from the module table. */
export interface TireTarget {
  /** "720-51-01". */
  address: string;
  /** CAN address, "720". */
  module: string;
  /** "IPC", or the address for a module the table does not know. */
  acronym: string;
  block: number;
  byteIndex: number;
  /** What the value does there, e.g. "Tire circumference". */
  purpose: string;
}

/**
 * Where a mod writes the tyre value: its parameters whose new value is one four-digit value to be
 * worked out (the rolling circumference in hex). The calculator lists exactly these, so it names
 * no module the write leaves alone.
 */
export function tireTargets(record: ModRecord): TireTarget[] {
  return record.parameters.flatMap((p) => {
    let after;
    try {
      after = parsePattern(p.afterValue);
    } catch {
      return [];
    }
    const [placeholder] = after.placeholders;
    if (after.placeholders.length !== 1 || placeholder.digits !== 4 || after.digits.length !== 4) return [];
    const { module, block, byteIndex } = parseAddress(p.address);
    return [
      {
        address: formatAddress(module, block, byteIndex),
        module,
        acronym: moduleByAddress(module)?.acronym ?? module,
        block,
        byteIndex,
        purpose: p.description,
      },
    ];
  });
}

/** "720-51-02 (IPC)": the address as a person reads it (bytes from 1) and the module table's name for it. */
export const tireTargetLabel = (t: TireTarget) => `${byteAddress(t.module, t.block, t.byteIndex)} (${t.acronym})`;

/** The targets of the catalogue's tyre-size calibration: what the calculator's value is for. */
export const TIRE_CALIBRATION_TARGETS: readonly TireTarget[] = (() => {
  const record = modCatalogue.find((r) => r.id === 'tire-size-calibration');
  return record ? tireTargets(record) : [];
})();

// The shapes of the two built-in mod tables and of what the screens receive from them.

export const MOD_CATEGORIES = [
  'Comfort',
  'Lighting',
  'Display',
  'Camera',
  'HVAC',
  'Security',
  'Performance',
  'Battery',
  'Infotainment',
  'Cosmetic',
  'Retrofit',
  'Gauges',
  'Mirrors',
  'Parking',
  'Calibration',
] as const;
export type ModCategory = (typeof MOD_CATEGORIES)[number];

export const GENERATIONS = [
  '12th-gen-2009-2014',
  '13th-gen-2015-2020',
  '14th-gen-2021-2023',
  '14th-gen-2024-plus',
  'S550',
  '6th-gen',
  '1st-gen',
] as const;
export type Generation = (typeof GENERATIONS)[number];

/** The models a record is written for; its generations are generations of these models. */
export const FORD_MODELS = ['F-150', 'Bronco', 'Ranger', 'Mustang', 'Maverick', 'Explorer'] as const;
export type FordModel = (typeof FORD_MODELS)[number];

export const MODULE_ACRONYMS = [
  'BCM',
  'IPC',
  'APIM',
  'PCM',
  'DDM',
  'PDM',
  'PAM',
  'FCIM',
  'ABS',
  'RFA',
  'HVAC',
  'IPMA',
  'SCCM',
  'BECM',
  'ACM',
] as const;
export type ModuleAcronym = (typeof MODULE_ACRONYMS)[number];

/** Risk as the records hold it; "red" is understood but no record uses it. */
export type RecordRisk = 'green' | 'yellow' | 'red';
/** Risk as the screens show it. */
export type RiskLevel = 'low' | 'medium' | 'high';
export type Complexity = 'beginner' | 'intermediate' | 'advanced';

/**
 * One As-Built change. `address` is MMM-BB-II: module CAN address, block, byte from 0 (upper-case
 * hex). Value patterns hold two hex digits per byte from the addressed byte; "x" keeps a digit,
 * spaces carry no meaning, upper-case non-hex letters (XXXX, YYYY, XX) stand for a worked-out value.
 */
export interface ModParameter {
  address: string;
  description: string;
  beforeValue: string;
  afterValue: string;
  notes?: string;
}

export interface ModRecord {
  id: string;
  name: string;
  description: string;
  longDescription: string;
  category: ModCategory;
  riskLevel: RecordRisk;
  complexity: Complexity;
  supportedGenerations: Generation[];
  compatibleGenerations: Generation[];
  /** The models the record's addresses and values are for; a variant for another model is its own record. */
  models: FordModel[];
  /** Module acronyms; the first is the mod's main module. */
  modulesAffected: ModuleAcronym[];
  parameters: ModParameter[];
  reversible: true;
  tags: string[];
  prerequisites?: string[];
  warnings?: string[];
  conflictsWith?: string[];
  /**
   * Whether the addresses and values are the published ones. Unconfirmed values are our own
   * content: the screens say so, and the preview's byte check keeps a wrong one off the vehicle.
   */
  confirmed: boolean;
}

export interface QuickPreset {
  id: string;
  name: string;
  emoji: string;
  tagline: string;
  before: string;
  after: string;
  /** Module CAN address, e.g. "726". */
  moduleId: string;
  /** Module acronym, e.g. "BCM". */
  moduleName: string;
  /** Block number (decimal value: 67 is block 43 in hex). */
  blockNum: number;
  /** Byte position in the block, from 0. */
  byteIndex: number;
  /** The byte before and after, two hex digits. */
  fromValue: string;
  toValue: string;
  risk: 'low' | 'medium';
  vehicles: string;
  /** As for ModRecord.confirmed. */
  confirmed: boolean;
}

/** One stored entry of the quick-preset history (newest first, at most 10). */
export interface PresetHistoryEntry {
  id: string;
  name: string;
  emoji: string;
  /** ISO 8601 time of the action. */
  appliedAt: string;
  /** moduleId-BB-II in upper-case hex, the byte counted from 0 (shown counted from 1). */
  address: string;
  from: string;
  to: string;
  wasConnected: boolean;
}

/** What the screens receive for one catalogue mod. */
export interface ModSummary {
  id: string;
  name: string;
  description: string;
  /** The record's category in lower case, e.g. "hvac". */
  category: string;
  riskLevel: RiskLevel;
  beforeAfter?: { before: string; after: string };
  warnings?: string[];
  modules: string[];
  applied: boolean;
  confirmed: boolean;
  /** Whether the mod is made for the connected vehicle (true while no vehicle is known). */
  fitsVehicle: boolean;
  /** The models the mod is made for, e.g. ["Bronco"]. */
  models: FordModel[];
}

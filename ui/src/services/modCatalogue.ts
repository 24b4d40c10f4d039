// Queries over the built-in mod catalogue and the record of which mods are applied, kept per
// vehicle. Nothing here talks to the core: the mod engine reads the vehicle and marks mods through
// `setModApplied`; screens read summaries and listen with `onModsChanged`.
//
// The catalogue is fitted to the vehicle the connection service holds (model and year of its VIN
// decoding): a mod for another model is shown only on request and is never counted as applied.
// Applied marks are kept per VIN and mod id, so a write to one truck marks nothing on another,
// and a mod's variant for another model is a different id. Marks live for the page only.

import { modBeforeAfter, modCatalogue } from '../data/modCatalogue';
import type { ModRecord, ModSummary, RecordRisk, RiskLevel } from '../data/modTypes';
import { connectionService } from './connectionService';
import { modFitsVehicle, vehicleFitOf, type VehicleFit } from './modFitment';

const RISK_LEVELS: Readonly<Record<RecordRisk, RiskLevel>> = { green: 'low', yellow: 'medium', red: 'high' };

export type ModsListener = () => void;

/** The VIN under which marks made with no vehicle known are kept. */
export const NO_VIN = '';

/** The ids of the mods marked applied, per VIN. Lives for the page only: every start begins empty. */
export class AppliedModsStore {
  private readonly byVin = new Map<string, Set<string>>();
  private readonly listeners = new Set<ModsListener>();

  has(vin: string, id: string): boolean {
    return this.byVin.get(vin)?.has(id) ?? false;
  }

  set(vin: string, id: string, applied: boolean): void {
    if (applied === this.has(vin, id)) return;
    if (!this.byVin.has(vin)) this.byVin.set(vin, new Set());
    if (applied) this.byVin.get(vin)!.add(id);
    else this.byVin.get(vin)!.delete(id);
    this.notify();
  }

  /** Tells every listener; also when the vehicle the marks are read for changes. */
  notify(): void {
    // A copy, so a listener that unsubscribes while being told does not skip the next one; one
    // that throws must not keep the others (the dashboard, the library) from hearing of the change.
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (e) {
        console.error('[MODS] A change listener failed:', e);
      }
    }
  }

  subscribe(listener: ModsListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}

export const appliedModsStore = new AppliedModsStore();

/** The connected vehicle as the catalogue is fitted to it; null when none is known. */
export function currentVehicleFit(): VehicleFit | null {
  // Optional: screen tests hand the pages a connection service of their own, without a vehicle.
  return vehicleFitOf(connectionService.getVehicleInfo?.() ?? null);
}

const currentVin = () => currentVehicleFit()?.vin ?? NO_VIN;
const fitKey = (fit: VehicleFit | null) => (fit ? `${fit.vin}/${fit.model}/${fit.year}` : '');

// The listeners hear of another vehicle (connect, disconnect, a late online decoding) as of a
// change of marks. The connection service is followed only once someone listens.
let followingVehicle = false;
let lastFit = '';
function followVehicle(): void {
  if (followingVehicle || typeof connectionService.onStateChange !== 'function') return;
  followingVehicle = true;
  lastFit = fitKey(currentVehicleFit());
  connectionService.onStateChange(() =>
    // The service may finish updating its vehicle after it has told the new state.
    queueMicrotask(() => {
      const key = fitKey(currentVehicleFit());
      if (key === lastFit) return;
      lastFit = key;
      appliedModsStore.notify();
    }),
  );
}

type BaseSummary = Omit<ModSummary, 'applied' | 'fitsVehicle'> & { record: ModRecord };

let summaries: readonly BaseSummary[] | undefined;
let records: ReadonlyMap<string, ModRecord> | undefined;

function summarise(record: ModRecord): BaseSummary {
  const summary: BaseSummary = {
    id: record.id,
    name: record.name,
    description: record.description,
    category: record.category.toLowerCase(),
    riskLevel: RISK_LEVELS[record.riskLevel],
    modules: [...record.modulesAffected],
    confirmed: record.confirmed,
    models: [...record.models],
    record,
  };
  const beforeAfter = modBeforeAfter[record.id];
  if (beforeAfter) summary.beforeAfter = { ...beforeAfter };
  if (record.warnings) summary.warnings = [...record.warnings];
  return summary;
}

// Built on first use and kept: only `applied` changes while the page lives.
function baseSummaries(): readonly BaseSummary[] {
  summaries ??= modCatalogue.map(summarise);
  return summaries;
}

function recordIndex(): ReadonlyMap<string, ModRecord> {
  records ??= new Map(modCatalogue.map((r) => [r.id, r]));
  return records;
}

/** A summary for the vehicle: a mod for another vehicle is never applied on this one. */
function forVehicle(base: BaseSummary, fit: VehicleFit | null): ModSummary {
  const { record, ...summary } = base;
  const fitsVehicle = modFitsVehicle(record, fit);
  const applied = fitsVehicle && appliedModsStore.has(fit?.vin ?? NO_VIN, base.id);
  return { ...summary, models: [...summary.models], applied, fitsVehicle };
}

/** Every mod in catalogue order, for the vehicle connected now (fit and `applied`). */
export function getModSummaries(): ModSummary[] {
  const fit = currentVehicleFit();
  return baseSummaries().map((b) => forVehicle(b, fit));
}

export function getModById(id: string): ModSummary | undefined {
  const base = baseSummaries().find((s) => s.id === id);
  return base && forVehicle(base, currentVehicleFit());
}

export function getModRecord(id: string): ModRecord | undefined {
  return recordIndex().get(id);
}

/** The CAN addresses of the modules a mod's parameters write, in the order they first appear. */
export function modulesWritten(record: ModRecord): string[] {
  const addresses = record.parameters.flatMap((p) => {
    const m = /^([0-9A-F]{3})-/i.exec(p.address.trim());
    return m ? [m[1].toUpperCase()] : [];
  });
  return [...new Set(addresses)];
}

/** The mods applied on the vehicle connected now, each once. */
export function getAppliedMods(): ModSummary[] {
  return getModSummaries().filter((s) => s.applied);
}

function queryTerms(query: string): string[] {
  const trimmed = query.trim().toLowerCase();
  return trimmed === '' ? [] : trimmed.split(/\s+/);
}

/** Lower-case text with British spellings made American, so that "tyre" finds "Tire Size Calibration". */
export const searchSpelling = (text: string) => text.toLowerCase().replace(/tyre/g, 'tire');

function matchesTerms(summary: ModSummary, terms: readonly string[]): boolean {
  const text = searchSpelling(`${summary.name} ${summary.description}`);
  return terms.every((term) => text.includes(searchSpelling(term)));
}

/** Every term of the query must occur in the name or description; a blank query matches all. */
export function searchMods(query: string): ModSummary[] {
  const terms = queryTerms(query);
  return getModSummaries().filter((s) => matchesTerms(s, terms));
}

/**
 * Query, then category, then risk, then applied-only; catalogue order throughout. Mods for other
 * vehicles are left out unless `otherVehicles` asks for them.
 */
export function filterMods(
  query: string,
  category: string,
  risk: RiskLevel | 'all',
  appliedOnly: boolean,
  otherVehicles = false,
): ModSummary[] {
  return searchMods(query).filter(
    (s) =>
      (otherVehicles || s.fitsVehicle) &&
      (category === 'all' || s.category === category) &&
      (risk === 'all' || s.riskLevel === risk) &&
      (!appliedOnly || s.applied),
  );
}

/**
 * Marks or unmarks a mod on a vehicle (the one connected now unless a VIN is given); listeners
 * hear of it only when the mark actually changes.
 */
export function setModApplied(id: string, applied: boolean, vin: string = currentVin()): void {
  appliedModsStore.set(vin, id, applied);
}

/** Whether the mod is marked applied on the vehicle (the one connected now unless a VIN is given). */
export function isModApplied(id: string, vin: string = currentVin()): boolean {
  return appliedModsStore.has(vin, id);
}

export function onModsChanged(listener: ModsListener): () => void {
  followVehicle();
  return appliedModsStore.subscribe(listener);
}

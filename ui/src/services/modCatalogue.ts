// Queries over the built-in mod catalogue and the in-memory record of which mods are applied.
// Nothing here talks to the core: the mod engine reads the vehicle and marks mods through
// `setModApplied`; screens read summaries and listen with `onModsChanged`.

import { modBeforeAfter, modCatalogue } from '../data/modCatalogue';
import type { ModRecord, ModSummary, RecordRisk, RiskLevel } from '../data/modTypes';

const RISK_LEVELS: Readonly<Record<RecordRisk, RiskLevel>> = { green: 'low', yellow: 'medium', red: 'high' };

export type ModsListener = () => void;

/** The ids of the mods marked applied. Lives for the page only: every start begins empty. */
export class AppliedModsStore {
  private readonly ids = new Set<string>();
  private readonly listeners = new Set<ModsListener>();

  has(id: string): boolean {
    return this.ids.has(id);
  }

  set(id: string, applied: boolean): void {
    if (applied === this.ids.has(id)) return;
    if (applied) this.ids.add(id);
    else this.ids.delete(id);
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

type BaseSummary = Omit<ModSummary, 'applied'>;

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

const withApplied = (base: BaseSummary): ModSummary => ({ ...base, applied: appliedModsStore.has(base.id) });

/** Every mod in catalogue order, `applied` as it is now. */
export function getModSummaries(): ModSummary[] {
  return baseSummaries().map(withApplied);
}

export function getModById(id: string): ModSummary | undefined {
  const base = baseSummaries().find((s) => s.id === id);
  return base && withApplied(base);
}

export function getModRecord(id: string): ModRecord | undefined {
  return recordIndex().get(id);
}

export function getAppliedMods(): ModSummary[] {
  return getModSummaries().filter((s) => s.applied);
}

function queryTerms(query: string): string[] {
  const trimmed = query.trim().toLowerCase();
  return trimmed === '' ? [] : trimmed.split(/\s+/);
}

function matchesTerms(summary: ModSummary, terms: readonly string[]): boolean {
  const text = `${summary.name} ${summary.description}`.toLowerCase();
  return terms.every((term) => text.includes(term));
}

/** Every term of the query must occur in the name or description; a blank query matches all. */
export function searchMods(query: string): ModSummary[] {
  const terms = queryTerms(query);
  return getModSummaries().filter((s) => matchesTerms(s, terms));
}

/** Query, then category, then risk, then applied-only; catalogue order throughout. */
export function filterMods(
  query: string,
  category: string,
  risk: RiskLevel | 'all',
  appliedOnly: boolean,
): ModSummary[] {
  return searchMods(query).filter(
    (s) =>
      (category === 'all' || s.category === category) &&
      (risk === 'all' || s.riskLevel === risk) &&
      (!appliedOnly || s.applied),
  );
}

/** Marks or unmarks a mod; listeners hear of it only when the mark actually changes. */
export function setModApplied(id: string, applied: boolean): void {
  appliedModsStore.set(id, applied);
}

export function isModApplied(id: string): boolean {
  return appliedModsStore.has(id);
}

export function onModsChanged(listener: ModsListener): () => void {
  return appliedModsStore.subscribe(listener);
}

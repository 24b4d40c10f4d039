/**
 * The page's one scan result: the modules found, the network each answers on and the codes read,
 * shared by every diagnostics tab (scanner, troubleshoot, vehicle information) until the next scan.
 * Use the shared instance `scanStore`.
 *
 *   getSnapshot(): ScanSnapshot                 the last scan (or the one running), never mutated
 *   subscribe(listener): () => void             told after every change
 *   scan(mode, deps?): Promise<ScanSnapshot>    one scan at a time: a call while one runs joins it
 *   ensureScan(deps?): Promise<ScanSnapshot>    the result there is, or a stored-codes scan for it
 *   noteClear(address, outcome)                 a module's codes after a clear
 *   noteVin(vin)                                the VIN as last read, for the report
 *
 * Counts shown anywhere are counted from the listed codes (`listedCount`, `totalCodes`), never
 * from the count the module probe reported, so a badge and its list cannot disagree.
 */

import type { CANBus, DTC } from '../bridge';
import { moduleByAddress, networkOf } from '../data/moduleDirectory';
import { connectionService } from './connectionService';
import {
  diagnosticsService,
  FREEZE_FRAME_MODULE,
  scanVehicle,
  type ClearOutcome,
  type ScanDeps,
  type ScanMode,
  type ScanResults,
  type ScannedModule,
} from './diagnosticsService';

export interface ScanSnapshot {
  /** Modules of the last scan (as far as the running one has them); null before any scan. */
  modules: ScannedModule[] | null;
  /** Listed codes per module address. */
  results: ScanResults;
  /** Modules opened after the scan: those with codes. */
  expanded: readonly string[];
  /** The mode the results were read in. */
  mode: ScanMode;
  /** When the last scan ended; null before any. */
  at: Date | null;
  /** The vehicle's VIN as known at the scan (or read since). */
  vin: string | null;
  scanning: boolean;
  progress: number;
  /** Message of the last scan's failure; null when it succeeded. */
  error: string | null;
}

const EMPTY: ScanSnapshot = {
  modules: null,
  results: {},
  expanded: [],
  mode: 'stored',
  at: null,
  vin: null,
  scanning: false,
  progress: 0,
  error: null,
};

export interface ScanStoreOptions {
  /** The VIN the connection knows, noted with each scan. */
  currentVin?: () => string | null;
  /** The service a scan talks through when the caller names none. */
  deps?: ScanDeps;
}

export class ScanStore {
  private snapshot: ScanSnapshot = EMPTY;
  private readonly listeners = new Set<() => void>();
  private running: Promise<ScanSnapshot> | null = null;
  private readonly currentVin: () => string | null;
  private readonly defaultDeps: ScanDeps;

  constructor(options: ScanStoreOptions = {}) {
    this.currentVin = options.currentVin ?? (() => null);
    this.defaultDeps = options.deps ?? { service: diagnosticsService };
  }

  getSnapshot = (): ScanSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(change: Partial<ScanSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  /**
   * Scans the vehicle. A scan already running is joined rather than started again beside it:
   * two scans at once would only queue for the adapter and double the wait of both.
   */
  scan(mode: ScanMode, deps: ScanDeps = this.defaultDeps): Promise<ScanSnapshot> {
    if (this.running) return this.running;
    const run = this.runScan(mode, deps).finally(() => {
      if (this.running === run) this.running = null;
    });
    this.running = run;
    return run;
  }

  /** The result there is, or, before any scan has found modules, a scan of the stored codes. */
  ensureScan(deps: ScanDeps = this.defaultDeps): Promise<ScanSnapshot> {
    if (this.running) return this.running;
    if (this.snapshot.modules !== null && this.snapshot.at !== null) return Promise.resolve(this.snapshot);
    return this.scan('stored', deps);
  }

  private async runScan(mode: ScanMode, deps: ScanDeps): Promise<ScanSnapshot> {
    this.update({ scanning: true, progress: 0, results: {}, error: null, vin: this.currentVin() ?? this.snapshot.vin });
    try {
      const outcome = await scanVehicle(mode, deps, {
        onModules: (modules) => this.update({ modules }),
        onProgress: (progress) => this.update({ progress }),
      });
      this.update({
        modules: outcome.modules,
        results: outcome.results,
        expanded: outcome.expanded,
        mode,
        at: new Date(),
        progress: 100,
        scanning: false,
      });
    } catch (e) {
      console.error('Scan failed:', e);
      this.update({ scanning: false, error: e instanceof Error ? e.message : String(e) });
    }
    return this.snapshot;
  }

  /** A module's row and codes as they stand after a clear. */
  noteClear(address: string, outcome: ClearOutcome): void {
    const modules = this.snapshot.modules?.map((m) => (m.address === address ? outcome.module : m)) ?? null;
    const results = { ...this.snapshot.results };
    if (outcome.codes) {
      if (outcome.codes.length > 0) results[address] = outcome.codes;
      else delete results[address];
    }
    this.update({ modules, results });
  }

  noteVin(vin: string): void {
    if (vin && vin !== this.snapshot.vin) this.update({ vin });
  }

  /** For tests: back to no scan. */
  reset(): void {
    this.running = null;
    this.snapshot = EMPTY;
    for (const listener of [...this.listeners]) listener();
  }
}

export const scanStore = new ScanStore({ currentVin: () => connectionService.getVehicleInfo()?.vin ?? null });

// ---- counts and reasons, from what is listed ------------------------------------------------------

/** The codes listed for a module. */
export function listedCodes(results: ScanResults, address: string): DTC[] {
  return results[address] ?? [];
}

export function listedCount(results: ScanResults, address: string): number {
  return listedCodes(results, address).length;
}

export function totalCodes(results: ScanResults): number {
  return Object.values(results).reduce((sum, list) => sum + list.length, 0);
}

/** "3 DTCs", "1 DTC". */
export function dtcCountText(count: number): string {
  return `${count} ${count === 1 ? 'DTC' : 'DTCs'}`;
}

/**
 * Networks on which at least one module answered the scan. A network where none did while the
 * other one answered is taken as one the adapter did not reach (an adapter without protocol B
 * cannot probe MS-CAN), not as a network whose every module is silent.
 */
export function answeringNetworks(modules: readonly ScannedModule[]): Set<CANBus> {
  return new Set(modules.filter((m) => m.status !== 'noresponse').map((m) => m.network ?? networkOf(m.address)));
}

/**
 * Why a module shows "N/R"; null for a module that answered with its codes ("OK" or "FAULT").
 * `modules` is the whole scan, which tells which networks were reached.
 */
export function notRespondingReason(module: ScannedModule, modules: readonly ScannedModule[]): string | null {
  if (module.status === 'ok' || module.status === 'fault') return null;
  const network = module.network ?? networkOf(module.address);
  const reached = answeringNetworks(modules);
  if (!reached.has(network) && reached.size > 0) return `Not probed: the adapter did not reach ${network}`;
  if (module.status === 'unknown') return `Answered on ${network}, but gave no trouble codes when asked`;
  return `No answer on ${network}`;
}

// ---- freeze frames ---------------------------------------------------------------------------------


/** Whether a code listed under this module can have a freeze frame: only the engine module's OBD codes. */
export function keepsFreezeFrame(moduleAddress: string): boolean {
  const address = moduleAddress.toUpperCase();
  return address === FREEZE_FRAME_MODULE && moduleByAddress(address)?.obd !== false;
}

/** What a module without freeze frames shows in place of one. */
export function noFreezeFrameText(moduleAddress: string): string {
  const entry = moduleByAddress(moduleAddress);
  const who = entry ? `The ${entry.acronym}` : `Module 0x${moduleAddress.toUpperCase()}`;
  return `${who} keeps no freeze frame: freeze frames are stored by the engine module with the OBD-II code that set them.`;
}

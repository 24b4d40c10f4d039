/**
 * Diagnostics service: the one path from the diagnostics tabs to the core's diagnostic commands.
 * Use the shared instance `diagnosticsService`.
 *
 *   scanModules(): Promise<ECUModule[]>
 *   readDTCs(address) / readPendingDTCs(address) / readPermanentDTCs(address): Promise<DTCResult>
 *   clearDTCs(address): Promise<boolean>        true only when the module gave its positive answer
 *   readFreezeFrame(code): Promise<FreezeFrameData>
 *   readLiveData(): Promise<LiveData>
 *   readVehicleInfo(): Promise<VehicleInfoData>
 *   readIMReadiness(): Promise<IMReadinessData>
 *   readFordExtendedData(): Promise<FordExtendedData>
 *
 * Inside the desktop shell each operation is one command and its failure reaches the caller.
 * In a plain browser the command cannot be sent, so the operation answers the demo data set after a
 * delay like the vehicle's, which keeps spinners and progress bars honest in the demo.
 */

import {
  desktopInvoke,
  isDesktopShell,
  type CANBus,
  type DTC,
  type DTCResult,
  type ECUModule,
  type FordExtendedData,
  type FreezeFrameData,
  type IMReadinessData,
  type LiveData,
  type ModuleStatus,
  type VehicleInfoData,
} from '../bridge';
import { demoData, type DemoData } from '../bridge/demo';
import { CLEAR_DTCS_CONFIRMATION } from './constants';

export interface DiagnosticsServiceDeps {
  isDesktop: () => boolean;
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  demo: DemoData;
  sleep: (ms: number) => Promise<void>;
  random: () => number;
}

const defaultDeps: DiagnosticsServiceDeps = {
  isDesktop: isDesktopShell,
  invoke: desktopInvoke,
  demo: demoData,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  random: Math.random,
};

/** Demo delay: a fixed part plus a random part up to `spread`. */
interface Delay {
  base: number;
  spread?: number;
}

export class DiagnosticsService {
  private readonly deps: DiagnosticsServiceDeps;

  constructor(deps: Partial<DiagnosticsServiceDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  private async call<T>(cmd: string, args: Record<string, unknown>, delay: Delay | null, demo: () => T): Promise<T> {
    if (this.deps.isDesktop()) return this.deps.invoke<T>(cmd, args);
    if (delay) await this.deps.sleep(delay.base + (delay.spread ? this.deps.random() * delay.spread : 0));
    return demo();
  }

  scanModules(): Promise<ECUModule[]> {
    return this.call('scan_modules', {}, { base: 1500, spread: 1000 }, () => this.deps.demo.modules());
  }

  readDTCs(address: string): Promise<DTCResult> {
    return this.call('read_dtcs', { moduleAddress: address }, { base: 500, spread: 300 }, () =>
      this.deps.demo.storedDtcs(address),
    );
  }

  readPendingDTCs(address: string): Promise<DTCResult> {
    return this.call('read_pending_dtcs', { moduleAddress: address }, { base: 400 }, () =>
      this.deps.demo.pendingDtcs(address),
    );
  }

  /** Permanent codes (service 0A); the demo vehicle holds none. */
  readPermanentDTCs(address: string): Promise<DTCResult> {
    return this.call('read_permanent_dtcs', { moduleAddress: address }, { base: 400 }, () => ({
      ...this.deps.demo.storedDtcs(address),
      dtcs: [],
    }));
  }

  clearDTCs(address: string): Promise<boolean> {
    return this.call(
      'clear_dtcs',
      { moduleAddress: address, confirmationToken: CLEAR_DTCS_CONFIRMATION },
      { base: 1000 },
      () => true,
    );
  }

  readFreezeFrame(code: string): Promise<FreezeFrameData> {
    return this.call('read_freeze_frame', { dtcCode: code }, { base: 500 }, () => this.deps.demo.freezeFrame(code));
  }

  readLiveData(): Promise<LiveData> {
    return this.call('read_live_data', {}, null, () => this.deps.demo.liveData());
  }

  readVehicleInfo(): Promise<VehicleInfoData> {
    return this.call('read_vehicle_info', {}, { base: 800 }, () => this.deps.demo.vehicleInfo());
  }

  readIMReadiness(): Promise<IMReadinessData> {
    return this.call('read_im_readiness', {}, { base: 700, spread: 400 }, () => this.deps.demo.readiness());
  }

  readFordExtendedData(): Promise<FordExtendedData> {
    return this.call('read_ford_extended', {}, null, () => this.deps.demo.fordExtended());
  }
}

export const diagnosticsService = new DiagnosticsService();

// ---- scanner sequences ---------------------------------------------------------------------------
// The scanner's work across both networks. Body modules sit on MS-CAN and the engine's on HS-CAN, so a
// whole-vehicle scan moves the adapter; every such sequence runs inside the connection service's
// exclusive section and ends on the network the adapter was on.

export type ScanMode = 'stored' | 'pending' | 'all';

/** A scanned module with the network it answered on (absent when the adapter was not moved). */
export interface ScannedModule extends ECUModule {
  network?: CANBus;
}

/** Code list per module address. */
export type ScanResults = Record<string, DTC[]>;

/** What the scanner needs of the connection service. */
export interface NetworkControl {
  isOperational(): boolean;
  getAdapterInfoCached(): { activeBus: CANBus } | null;
  switchBus(bus: CANBus): Promise<void>;
  exclusive<T>(work: () => Promise<T>): Promise<T>;
}

export type ScanService = Pick<DiagnosticsService, 'scanModules' | 'readDTCs' | 'readPendingDTCs' | 'clearDTCs'>;

export interface ScanDeps {
  service: ScanService;
  connection: NetworkControl;
}

/** Moves the adapter only when it has to, remembering where it started. */
class NetworkMover {
  readonly original: CANBus;
  private current: CANBus;

  constructor(private readonly connection: NetworkControl) {
    this.original = connection.getAdapterInfoCached()?.activeBus ?? 'HS-CAN';
    this.current = this.original;
  }

  get bus(): CANBus {
    return this.current;
  }

  async moveTo(bus: CANBus | undefined): Promise<void> {
    if (bus === undefined || bus === this.current) return;
    await this.connection.switchBus(bus);
    this.current = bus;
  }

  /** Back to the starting network; a failure here must not hide the sequence's own outcome. */
  async restore(): Promise<void> {
    try {
      await this.moveTo(this.original);
    } catch (e) {
      console.warn(`Could not return the adapter to ${this.original}:`, e);
    }
  }
}

/**
 * Runs `work` with a mover: inside the exclusive section while the adapter is connected (so that
 * work may move it), else directly with no network to move to.
 */
async function withNetworks<T>(connection: NetworkControl, work: (mover: NetworkMover | null) => Promise<T>): Promise<T> {
  if (!connection.isOperational()) return work(null);
  return connection.exclusive(async () => {
    const mover = new NetworkMover(connection);
    try {
      return await work(mover);
    } finally {
      await mover.restore();
    }
  });
}

// A module that answered its probe outranks one that only refused it, which outranks a silent one.
const STATUS_RANK: Record<ModuleStatus, number> = { ok: 2, fault: 2, unknown: 1, noresponse: 0 };

/** One row per address, in first-seen order; the better answer of the two networks is kept. */
export function mergeModules(first: readonly ScannedModule[], second: readonly ScannedModule[]): ScannedModule[] {
  const merged = [...first];
  for (const module of second) {
    const at = merged.findIndex((m) => m.address.toUpperCase() === module.address.toUpperCase());
    if (at < 0) merged.push(module);
    else if (STATUS_RANK[module.status] > STATUS_RANK[merged[at].status]) merged[at] = module;
  }
  return merged;
}

/** Stored codes first; a pending code is added only when the stored list does not hold it. */
export function mergeCodes(stored: readonly DTC[], pending: readonly DTC[]): DTC[] {
  const known = new Set(stored.map((d) => d.code));
  return [...stored, ...pending.filter((d) => !known.has(d.code))];
}

export interface ScanHooks {
  onModules?: (modules: ScannedModule[]) => void;
  onProgress?: (progress: number) => void;
}

export interface ScanOutcome {
  modules: ScannedModule[];
  results: ScanResults;
  expanded: string[];
}

const NETWORK_ORDER: readonly CANBus[] = ['HS-CAN', 'MS-CAN'];

/** Modules of the network the adapter is on first, so each network is visited once. */
function byNetwork(modules: readonly ScannedModule[], current: CANBus | undefined): ScannedModule[] {
  return [...modules].sort((a, b) => Number(a.network !== current) - Number(b.network !== current));
}

/**
 * Finds the modules on both networks and reads their codes as the mode asks. A module that refused
 * the OBD probe (status "unknown") is read with read_dtcs, which asks it over the diagnostic services,
 * and its row then tells its real status and count. A failing read rejects the whole scan, except for
 * such a module, which then stays "unknown".
 */
export function scanVehicle(mode: ScanMode, deps: ScanDeps, hooks: ScanHooks = {}): Promise<ScanOutcome> {
  const { service, connection } = deps;
  const progress = (value: number) => hooks.onProgress?.(value);
  return withNetworks(connection, async (mover) => {
    progress(10);
    let modules: ScannedModule[];
    if (mover) {
      modules = [];
      for (const [i, bus] of NETWORK_ORDER.entries()) {
        try {
          await mover.moveTo(bus);
        } catch (e) {
          // One network out of reach still leaves the other's modules worth showing.
          console.warn(`Scan: could not switch to ${bus}:`, e);
          continue;
        }
        const found = (await service.scanModules()).map((m) => ({ ...m, network: bus }));
        modules = mergeModules(modules, found);
        hooks.onModules?.(modules);
        progress(10 + ((i + 1) / NETWORK_ORDER.length) * 20);
      }
    } else {
      modules = await service.scanModules();
      hooks.onModules?.(modules);
    }
    progress(30);

    const storedTargets = modules.filter(
      (m) => m.status === 'unknown' || (mode !== 'pending' && m.dtc_count > 0),
    );
    const pendingTargets = mode === 'stored' ? [] : modules;
    const total = storedTargets.length + pendingTargets.length;
    const span = mode === 'all' ? 55 : 60;
    let done = 0;
    const step = () => {
      done += 1;
      progress(30 + (done / total) * span);
    };

    const results: ScanResults = {};
    const updated = new Map<string, ScannedModule>();
    for (const module of byNetwork(storedTargets, mover?.bus)) {
      await mover?.moveTo(module.network);
      let dtcs: DTC[];
      try {
        dtcs = (await service.readDTCs(module.address)).dtcs;
      } catch (e) {
        if (module.status !== 'unknown') throw e;
        console.warn(`Module ${module.address} gave no codes:`, e);
        step();
        continue;
      }
      if (module.status === 'unknown') {
        updated.set(module.address, { ...module, status: dtcs.length > 0 ? 'fault' : 'ok', dtc_count: dtcs.length });
      }
      if (mode === 'stored' || (mode === 'all' && dtcs.length > 0)) results[module.address] = dtcs;
      step();
    }
    for (const module of byNetwork(pendingTargets, mover?.bus)) {
      await mover?.moveTo(module.network);
      const pending = (await service.readPendingDTCs(module.address)).dtcs;
      if (pending.length > 0) results[module.address] = mergeCodes(results[module.address] ?? [], pending);
      step();
    }

    modules = modules.map((m) => updated.get(m.address) ?? m);
    hooks.onModules?.(modules);
    const expanded = modules.filter((m) => (results[m.address]?.length ?? 0) > 0).map((m) => m.address);
    progress(100);
    return { modules, results, expanded };
  });
}

export interface ClearOutcome {
  /** The module gave its positive answer to the clear. */
  confirmed: boolean;
  /** The module as it now stands (status and stored count from the codes read again). */
  module: ScannedModule;
  /** The codes the module holds now, as the scan mode shows them; null when they could not be read. */
  codes: DTC[] | null;
}

/**
 * Clears one module's codes on its own network, then reads its codes again, so the row shows what the
 * module holds rather than what the clear hoped for. Rejects when the clear itself fails.
 */
export function clearModuleCodes(module: ScannedModule, mode: ScanMode, deps: ScanDeps): Promise<ClearOutcome> {
  const { service, connection } = deps;
  return withNetworks(connection, async (mover) => {
    await mover?.moveTo(module.network);
    const confirmed = await service.clearDTCs(module.address);
    try {
      const stored = (await service.readDTCs(module.address)).dtcs;
      const pending = mode === 'stored' ? [] : (await service.readPendingDTCs(module.address)).dtcs;
      const codes = mode === 'stored' ? stored : mode === 'pending' ? pending : mergeCodes(stored, pending);
      const status: ModuleStatus = stored.length > 0 ? 'fault' : 'ok';
      return { confirmed, codes, module: { ...module, status, dtc_count: stored.length } };
    } catch (e) {
      console.warn(`Could not read the codes of module ${module.address} again after the clear:`, e);
      const module_ = confirmed ? { ...module, status: 'ok' as const, dtc_count: 0 } : module;
      return { confirmed, codes: confirmed ? [] : null, module: module_ };
    }
  });
}

/** Runs a single read on a given network (the freeze frame comes from the engine's module on HS-CAN). */
export function onNetwork<T>(bus: CANBus, connection: NetworkControl, work: () => Promise<T>): Promise<T> {
  return withNetworks(connection, async (mover) => {
    await mover?.moveTo(bus);
    return work();
  });
}

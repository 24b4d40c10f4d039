/**
 * Diagnostics service: the one path from the diagnostics tabs to the core's diagnostic commands.
 * Use the shared instance `diagnosticsService`.
 *
 *   scanModules(): Promise<ECUModule[]>
 *   readDTCs(address) / readPendingDTCs(address) / readPermanentDTCs(address): Promise<DTCResult>
 *   clearDTCs(address): Promise<boolean>        true only when the module gave its positive answer
 *   readFreezeFrame(code): Promise<FreezeFrameData>
 *   readFreezeFrameCode(): Promise<string | null>   the code that stored the engine's freeze frame
 *   readLiveData(): Promise<LiveData>
 *   readVehicleInfo(): Promise<VehicleInfoData>
 *   readIMReadiness(): Promise<IMReadinessData>
 *   readFordExtendedData(): Promise<FordExtendedData>
 *
 * Live and Ford readings are one at a time for the whole page: a call while one runs joins it, so a
 * tab opened again (or a stream started again) never sends a second reading after one the core
 * is still working on, and nothing queues behind them for the next tab.
 *
 * Inside the desktop shell each operation is one command and its failure reaches the caller.
 * In a plain browser the command cannot be sent, so the operation answers the demo data set after a
 * delay like the vehicle's, which keeps spinners and progress bars honest in the demo.
 */

import {
  desktopInvoke,
  errorKind,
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
  type MonitorTestResults,
  type ObdVehicleInformation,
  type PidReadings,
  type SupportedPids,
  type VehicleInfoData,
} from '../bridge';
import { demoData, type DemoData } from '../bridge/demo';
import { networkOf } from '../data/moduleDirectory';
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
  // The live and Ford readings in flight, which further calls join.
  private liveRead: Promise<LiveData> | null = null;
  private fordRead: Promise<FordExtendedData> | null = null;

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

  /** The engine's freeze frame is stored by one code (service 02, PID 02); null when none is stored. */
  async readFreezeFrameCode(): Promise<string | null> {
    if (!this.deps.isDesktop()) {
      await this.deps.sleep(200);
      return this.deps.demo.storedDtcs(FREEZE_FRAME_ADDRESS).dtcs[0]?.code ?? null;
    }
    let lines: string[];
    try {
      lines = await this.deps.invoke<string[]>('send_can_frame', { moduleId: FREEZE_FRAME_ADDRESS, data: '020200' });
    } catch (e) {
      // The module's "no data" is its way of saying that it holds no freeze frame.
      if (errorKind(e) === 'NoData') return null;
      throw e;
    }
    return freezeFrameCodeFrom(lines);
  }

  readLiveData(): Promise<LiveData> {
    this.liveRead ??= this.call('read_live_data', {}, null, () => this.deps.demo.liveData()).finally(() => {
      this.liveRead = null;
    });
    return this.liveRead;
  }

  /** Resolves once no live or Ford reading of this page is running in the core. */
  async readingsSettled(): Promise<void> {
    await Promise.allSettled([this.liveRead, this.fordRead].filter((p) => p !== null));
  }

  readVehicleInfo(): Promise<VehicleInfoData> {
    return this.call('read_vehicle_info', {}, { base: 800 }, () => this.deps.demo.vehicleInfo());
  }

  readIMReadiness(): Promise<IMReadinessData> {
    return this.call('read_im_readiness', {}, { base: 700, spread: 400 }, () => this.deps.demo.readiness());
  }

  /** The standard values (service 01 PIDs) the engine module supports. */
  readSupportedPids(address: string = STANDARD_VALUES_MODULE): Promise<SupportedPids> {
    return this.call('supported_pids', { moduleAddress: address }, { base: 300 }, () =>
      this.deps.demo.supportedPids(address),
    );
  }

  /** Reads the given PIDs in one request of the core (it takes up to six at a time). */
  readPids(pids: readonly string[], address: string = STANDARD_VALUES_MODULE): Promise<PidReadings> {
    return this.call('read_pids', { moduleAddress: address, pids: [...pids] }, null, () =>
      this.deps.demo.readPids(address, pids),
    );
  }

  /** On-board test results (service 06). */
  readMonitorTests(address: string = STANDARD_VALUES_MODULE): Promise<MonitorTestResults> {
    return this.call('read_monitor_tests', { moduleAddress: address }, { base: 600 }, () =>
      this.deps.demo.monitorTests(address),
    );
  }

  /** Vehicle information (service 09): calibration ids, CVNs, ECU name, performance tracking. */
  readObdVehicleInformation(address: string = STANDARD_VALUES_MODULE): Promise<ObdVehicleInformation> {
    return this.call('read_vehicle_information', { moduleAddress: address }, { base: 600 }, () =>
      this.deps.demo.vehicleInformation(address),
    );
  }

  readFordExtendedData(): Promise<FordExtendedData> {
    this.fordRead ??= this.call('read_ford_extended', {}, null, () => this.deps.demo.fordExtended()).finally(() => {
      this.fordRead = null;
    });
    return this.fordRead;
  }
}

// The OBD-II engine module's physical request address (SAE J1979 ECU #1): the service 02 freeze
// frame lives there, stored by the code that set it.
export const FREEZE_FRAME_MODULE = '7E0';
/** The module whose standard values, test results and vehicle information are read. */
export const STANDARD_VALUES_MODULE = '7E0';
const FREEZE_FRAME_ADDRESS = FREEZE_FRAME_MODULE;

const DTC_LETTERS = ['P', 'C', 'B', 'U'];

/**
 * The code in the answer to service 02 PID 02 of frame 0 ("42 02 00 A B"): SAE J2012 two-byte
 * form; 00 00 means no freeze frame is stored. Null when the answer holds none.
 */
export function freezeFrameCodeFrom(lines: readonly string[]): string | null {
  const bytes = lines
    .join(' ')
    .replace(/^\s*[0-9A-F]:/gim, ' ')
    .split(/\s+/)
    .filter((b) => /^[0-9A-F]{2}$/i.test(b))
    .map((b) => parseInt(b, 16));
  for (let i = 0; i + 4 < bytes.length; i++) {
    if (bytes[i] !== 0x42 || bytes[i + 1] !== 0x02 || bytes[i + 2] !== 0x00) continue;
    const [a, b] = [bytes[i + 3], bytes[i + 4]];
    if (a === 0 && b === 0) return null;
    const hex = (n: number) => n.toString(16).toUpperCase();
    return `${DTC_LETTERS[a >> 6]}${(a >> 4) & 0x3}${hex(a & 0xf)}${hex(b >> 4)}${hex(b & 0xf)}`;
  }
  return null;
}

/** What an opened code shows under "Freeze Frame Data". */
export type FreezeFrameOutcome = { kind: 'data'; frame: FreezeFrameData } | { kind: 'none'; text: string };

const FREEZE_VALUES = [
  'rpm',
  'speed',
  'coolant_temp',
  'engine_load',
  'fuel_trim_short',
  'fuel_trim_long',
  'intake_pressure',
  'timing_advance',
  'intake_temp',
  'maf_rate',
  'throttle_position',
] as const satisfies readonly (keyof FreezeFrameData)[];

/**
 * The freeze frame of an engine code: read only when the engine's stored frame was set by this
 * code; a frame without a single value is none. Rejects when the module cannot be asked.
 */
export async function loadFreezeFrame(
  code: string,
  service: Pick<DiagnosticsService, 'readFreezeFrame' | 'readFreezeFrameCode'>,
): Promise<FreezeFrameOutcome> {
  const setBy = await service.readFreezeFrameCode();
  if (setBy === null) return { kind: 'none', text: 'No freeze frame stored' };
  if (setBy !== code.toUpperCase()) {
    return { kind: 'none', text: `No freeze frame stored for ${code}: the engine's freeze frame was set by ${setBy}` };
  }
  const frame = await service.readFreezeFrame(code);
  if (FREEZE_VALUES.every((key) => frame[key] === null)) return { kind: 'none', text: 'No freeze frame stored' };
  return { kind: 'data', frame };
}

export const diagnosticsService = new DiagnosticsService();

// ---- scanner sequences ---------------------------------------------------------------------------
// The scanner's work across both networks. The core puts the adapter on each module's network for
// the command that talks to it; its module scan probes the engine's network (HS-CAN), so the
// modules of MS-CAN are asked for their codes one by one.

export type ScanMode = 'stored' | 'pending' | 'all';

/** A scanned module with the network it answers on (the module table's). */
export interface ScannedModule extends ECUModule {
  network?: CANBus;
}

/** Code list per module address. */
export type ScanResults = Record<string, DTC[]>;

export type ScanService = Pick<DiagnosticsService, 'scanModules' | 'readDTCs' | 'readPendingDTCs' | 'clearDTCs'>;

export interface ScanDeps {
  service: ScanService;
}

// A module that answered its probe outranks one that only refused it, which outranks a silent one.
const STATUS_RANK: Record<ModuleStatus, number> = { ok: 2, fault: 2, unknown: 1, noresponse: 0 };

/** One row per address, in first-seen order; the better of two answers is kept. */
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

/**
 * Finds the modules on both networks and reads their codes as the mode asks. The core's module scan
 * probes each module on its own network. A module that refused the OBD probe (status "unknown") is read with read_dtcs,
 * which asks it over the diagnostic services, and its row then tells its real status and count. A
 * failing read rejects the whole scan, except for such a module, which then stays "unknown".
 */
export async function scanVehicle(mode: ScanMode, deps: ScanDeps, hooks: ScanHooks = {}): Promise<ScanOutcome> {
  const { service } = deps;
  const progress = (value: number) => hooks.onProgress?.(value);
  progress(10);
  let modules: ScannedModule[] = (await service.scanModules()).map((m) => ({ ...m, network: networkOf(m.address) }));
  hooks.onModules?.(modules);
  progress(30);

  const storedTargets = modules.filter((m) => m.status === 'unknown' || (mode !== 'pending' && m.dtc_count > 0));
  const span = mode === 'all' ? 55 : 60;
  let total = storedTargets.length + (mode === 'stored' ? 0 : modules.length);
  let done = 0;
  const step = () => {
    done += 1;
    progress(30 + (done / total) * span);
  };

  const results: ScanResults = {};
  const updated = new Map<string, ScannedModule>();
  for (const module of storedTargets) {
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
      const read: ScannedModule = { ...module, status: dtcs.length > 0 ? 'fault' : 'ok', dtc_count: dtcs.length };
      updated.set(module.address, read);
    }
    if (mode === 'stored' || (mode === 'all' && dtcs.length > 0)) results[module.address] = dtcs;
    step();
  }
  modules = modules.map((m) => updated.get(m.address) ?? m);

  const pendingTargets = mode === 'stored' ? [] : modules;
  total = done + pendingTargets.length;
  for (const module of pendingTargets) {
    const pending = (await service.readPendingDTCs(module.address)).dtcs;
    if (pending.length > 0) results[module.address] = mergeCodes(results[module.address] ?? [], pending);
    step();
  }

  hooks.onModules?.(modules);
  const expanded = modules.filter((m) => (results[m.address]?.length ?? 0) > 0).map((m) => m.address);
  progress(100);
  return { modules, results, expanded };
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
 * Clears one module's codes, then reads its codes again, so the row shows what the module holds
 * rather than what the clear hoped for. Rejects when the clear itself fails.
 */
export async function clearModuleCodes(module: ScannedModule, mode: ScanMode, deps: ScanDeps): Promise<ClearOutcome> {
  const { service } = deps;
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
}

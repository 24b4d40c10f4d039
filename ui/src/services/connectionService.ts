/**
 * Vehicle connection service: the one object through which screens reach the adapter and the
 * vehicle. Use the shared instance `connectionService`.
 *
 * Public API (all async operations reject with an Error whose message is meant for the user):
 *   getState(): ConnectionState
 *   onStateChange(listener: (state) => void): () => void        returns the unsubscribe function
 *   onError(listener: (error: ConnectionErrorRecord) => void): () => void
 *   isOperational(): boolean                                      "connected" | "reading" | "writing"
 *   getLinkState(): LinkState | null                              the core's last answer about the link
 *   checkLink(): Promise<void>                                    asks the core about the link now
 *   onLinkEvent(listener: () => void): () => void
 *       told when the link is lost or back, when the core reconnected by itself, and when a write
 *       answer reports that the lost link cut it off
 *   detectAdapters() / scanForAdapters(): Promise<AdapterEntry[]>
 *   adoptCoreConnection(): Promise<boolean>                       at start, without an adapter to choose
 *   connect(adapter: AdapterEntry, options?: ConnectOptions): Promise<void>
 *       one connect at a time: a call while one runs answers that one's promise. The first
 *       connect of the page takes over a connection the core already holds (a reloaded or second
 *       window) instead of connecting again.
 *   disconnect(): Promise<void>                                   never rejects
 *   getVehicleInfo(): VehicleRecord | null
 *   getCurrentAdapter(): AdapterEntry | null
 *   getAdapterInfoCached(): AdapterDetails | null
 *   lastVinError: string | null                                   message of the last failed VIN read
 *   getAdapterInfo(): Promise<AdapterDetails>                     fresh from the core, also cached
 *   switchBus(bus: CANBus): Promise<void>                         the user's own choice of network
 *   readModule(moduleId): Promise<ModuleReadResult>               data = the core's ModuleData
 *   readBlocks(moduleId, blockNumbers: number[]): Promise<BlockData[]>
 *       the named blocks only, read by identifier, in the order asked; a block the module does not
 *       hold is left out. Rejects when the module does not answer.
 *   writeModule(moduleId, data: ModuleData | BlockData[], options?: WriteOptions): Promise<WriteResult>
 *       the core's answer (in the demo a made-up one without a backup file); a failed write
 *       rejects with a ModuleWriteError that carries the core's answer when there was one
 *   noteWriteResult(result): Promise<void>                        a write answer got elsewhere (restore_backup)
 *   restoreInterruptedWrite(id): Promise<WriteResult>              the core's answer, whatever its outcome
 *   createBackup(vin, moduleId, notes?): Promise<LocalBackupRecord>
 *
 * Types exported here: ConnectionState, AdapterEntry, AdapterDetails, VehicleRecord,
 * ConnectionErrorRecord, ConnectOptions, WriteOptions, ModuleReadResult, LocalBackupRecord, CANBus.
 * Inside the desktop shell every operation calls the core; in a plain browser a demo branch answers.
 * Reads, writes and backups have no time limit here: the core ends them with its own, and a write
 * given up on here would go on in the core while the screen said it failed.
 *
 * A lost adapter: while connected (or lost) the service asks the core for its link state every
 * LINK_POLL_MS, and at once when a command fails for want of an adapter (kind AdapterNotConnected).
 * The core closes the port and reconnects by itself when the adapter is back; the service only
 * follows it ("lost", then "connected" again) and never reconnects on its own, which would fight
 * the core's reconnection.
 *
 * Networks: the core puts the adapter on each module's network for the command that talks to it,
 * so nothing here moves the adapter except the user's own choice (switchBus). The active network
 * shown is the one the core's link state last reported.
 */

import {
  CAN_BUSES,
  coreErrorText,
  errorKind,
  errorMessage,
  invoke,
  isDesktopShell,
  onCommandFailure,
  type AdapterInfo,
  type BackupData,
  type BlockData,
  type CANBus,
  type ConnectionStatus,
  type LinkState,
  type ModuleData,
  type PortInfo,
  type PortKind,
  type WriteResult,
} from '../bridge';
import { demoFailures, sampleModuleData } from '../bridge/demo';
import demoTruck from '../../../sim/profiles/default_truck.json';
import { moduleByAddress } from '../data/moduleDirectory';
import { backupReasonText, createdBackupName, hasFirstBackup, noteBackup, type BackupReason } from './backupNotes';
import { blocksOf, compareBlocks, isValidModuleAddress, isWritableBlock, prepareBlockData, toBlockList } from './blocks';
import { interruptedWriteText } from './linkLoss';
import { keepsChecksum, withChecksum } from './modPatterns';
import { namedBlocks } from './namedBlocks';
import { safetyLog } from './safetyLog';
import { decodeVIN, decodeVinNHTSA, type DecodedVehicle } from './vin';

export type { CANBus, LinkState } from '../bridge';

export type ConnectionState =
  | 'disconnected'
  | 'connecting'
  | 'reconnecting'
  | 'connected'
  | 'reading'
  | 'writing'
  | 'error'
  | 'lost';

export interface AdapterEntry {
  id: string;
  /** For a real port: the adapter's label, a line break, and the port path. */
  name: string;
  type: 'usb' | 'bluetooth' | 'wifi';
  connected: boolean;
  port?: string;
  /** As the core lists the port: its kind, and false when this user may not open it. */
  kind?: PortKind;
  accessible?: boolean;
}

/** Identity, supply voltage and active network of the connected adapter. */
export interface AdapterDetails {
  firmwareVersion: string;
  voltage: number;
  activeBus: CANBus;
}

export interface VehicleRecord extends DecodedVehicle {
  vin: string;
}

export interface ConnectionErrorRecord {
  code: 'CONNECTION_FAILED' | 'OPERATION_FAILED';
  message: string;
  recoverable: boolean;
}

export interface ConnectOptions {
  timeout?: number;
  maxRetries?: number;
  retryDelay?: number;
  useExponentialBackoff?: boolean;
}

export interface WriteOptions {
  /**
   * Compare the blocks read back after the write. The core always reads them back and its outcome
   * decides; this only chooses whether the service logs it (and, in the demo, reads back itself).
   */
  verifyWrite?: boolean;
  /** Ask the core for a backup file before it writes (default on). */
  autoBackup?: boolean;
}

export interface ModuleReadResult {
  module: string;
  data: ModuleData;
  timestamp: Date;
}

export interface LocalBackupRecord {
  vin: string;
  moduleAddress: string;
  data: ModuleData;
  timestamp: string;
}

/** A module read's failure: the service's words in front of the reason, which it keeps as its cause. */
export class ModuleReadError extends Error {
  constructor(module: string, reason: unknown) {
    super(`Failed to read module ${module}: ${errorMessage(reason) || 'Unknown error'}`, { cause: reason });
    this.name = 'ModuleReadError';
  }
}

/** A write that did not complete; `result` is the core's answer when it gave one, `cause` the reason. */
export class ModuleWriteError extends Error {
  constructor(
    message: string,
    readonly result: WriteResult | null,
    options?: ErrorOptions,
  ) {
    super(message, options);
    this.name = 'ModuleWriteError';
  }
}

export type StateListener = (state: ConnectionState) => void;
export type ErrorListener = (error: ConnectionErrorRecord) => void;

export interface ConnectionServiceDeps {
  isDesktop: () => boolean;
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  decodeOnline: (vin: string) => Promise<DecodedVehicle>;
  random: () => number;
  /** Hears the failure of every command that fails, whoever sent it. */
  watchFailures: (listener: (error: unknown) => void) => () => void;
}

const OPERATIONAL: readonly ConnectionState[] = ['connected', 'reading', 'writing'];
/** The states in which the core holds (or is getting back) an adapter, and its link is watched. */
const LINK_WATCHED: readonly ConnectionState[] = [...OPERATIONAL, 'lost'];
/** A lost adapter shows within this, and so does its return. */
export const LINK_POLL_MS = 1_500;
const MAX_RETRY_DELAY_MS = 30_000;
const REFRESH_INTERVAL_MS = 30_000;

// How long the core's connect may take: it tries six baud rates, and at each one a silent
// adapter costs the pause before the reset, the drain before the command and the reset's whole
// answer limit. The rate that answers then needs the restart pause, the seven settings and the
// identity query, all at prompt speed. Giving up earlier would drop an adapter found at the
// last rate, and a retry would start a second sweep in the core while the first still runs.
const CORE_BAUD_RATES = 6;
const CORE_BEFORE_RESET_MS = 500;
const CORE_DRAIN_MS = 100;
const CORE_ANSWER_LIMIT_MS = 15_000;
const CORE_PER_RATE_MS = CORE_BEFORE_RESET_MS + CORE_DRAIN_MS + CORE_ANSWER_LIMIT_MS;
const CORE_INITIALISATION_MS = 5_000;
const CONNECT_MARGIN_MS = 15_000; // a slow port open, the bridge, a busy page
export const CONNECT_TIMEOUT_MS = CORE_BAUD_RATES * CORE_PER_RATE_MS + CORE_INITIALISATION_MS + CONNECT_MARGIN_MS;

/** While another window's connect runs in the core, its status is asked again this often. */
const STATUS_POLL_MS = 1_000;
const DEMO_CONNECT_MS = 2_000;
const DEMO_READ_MS = 1_500;
const DEMO_WRITE_MS = 2_000;
const DEMO_READ_BLOCKS_MS = 300;
const LOW_VOLTAGE = 11.8;

/** Modules backed up on the first connection to a vehicle: body control, cluster, Sync. */
const INITIAL_BACKUP_MODULES: readonly string[] = ['726', '720', '7D0'];
const moduleLabelOf = (address: string) => moduleByAddress(address)?.acronym ?? address;

// Ports that are never a wired OBD adapter (macOS dial-in devices, consoles, phones, headsets).
const IGNORED_PORTS = ['/dev/tty.', 'debug-console', 'bluetooth', 'iphone', 'airpods'];

const DEMO_ADAPTERS: readonly AdapterEntry[] = [
  { id: 'obd-1', name: 'OBDLink EX', type: 'usb', connected: false },
  { id: 'obd-2', name: 'vLinker FS', type: 'bluetooth', connected: false },
  { id: 'obd-3', name: 'OBDLink MX+', type: 'wifi', connected: false },
];

const DEMO_VEHICLE: VehicleRecord = {
  year: '2023',
  make: 'Ford',
  model: 'F-150',
  trim: 'Lariat PowerBoost',
  engine: '3.5L PowerBoost Hybrid',
  drivetrain: '4WD',
  cabStyle: 'SuperCrew',
  vin: '1FTFW1E50PFA12345',
};

const DEMO_ADAPTER_INFO: AdapterDetails = { firmwareVersion: '1.4.0', voltage: 12.4, activeBus: 'HS-CAN' };

const DISCONNECTED_WHILE_CONNECTING = 'Disconnected while connecting';

// A connection taken over from the core, whose port the page did not choose: connecting with
// this entry again lets the core pick the adapter's port itself.
const CORE_HELD_ADAPTER: AdapterEntry = { id: 'core-connection', name: 'OBD-II Adapter', type: 'usb', connected: false };

/** One module of the simulated truck as its profile describes it. */
interface ProfileModule {
  address: string;
  as_built?: Record<string, string>;
}

/** A demo module's As-Built blocks by block number. */
interface DemoModule {
  blocks: Map<number, string>;
}

/** The demo vehicle's As-Built blocks: those of the simulated truck, so that the demo and the simulator agree. */
function demoVehicle(): Map<string, DemoModule> {
  const modules = (demoTruck as unknown as { modules?: ProfileModule[] }).modules ?? [];
  const vehicle = new Map<string, DemoModule>();
  for (const m of modules) {
    const blocks = new Map<number, string>();
    for (const [did, data] of Object.entries(m.as_built ?? {})) {
      if (/^DE[0-9A-F]{2}$/i.test(did)) blocks.set(Number.parseInt(did.slice(2), 16), data.toUpperCase());
    }
    vehicle.set(m.address.toUpperCase(), { blocks });
  }
  return vehicle;
}

/** The port to ask the core for; null lets the core choose. */
function portOf(adapter: AdapterEntry): string | null {
  if (adapter.port) return adapter.port;
  if (adapter.id === CORE_HELD_ADAPTER.id) return null;
  const lines = adapter.name.split('\n');
  return lines[lines.length - 1] || adapter.name;
}

/** The user's message for a write the core did not complete. */
function writeFailure(module: string, result: WriteResult): string {
  const errors = result.errors;
  const details = result.error_details ?? [];
  // Only the read-back failed: every block went out.
  if (details.length > 0 && details.every((d) => d.kind === 'VerificationFailed')) {
    return `Write verification failed for ${module}:\n${errors.join('\n')}`;
  }
  return errors.join('; ') || 'Write failed';
}

/**
 * Label of a listed port, first fitting rule wins. The core's own label (the USB hardware
 * database's names, or the port's kind) counts with the chip names and stands in for a port
 * with no USB strings.
 */
export function adapterLabel(port: PortInfo): string {
  const label = (port.label ?? '').toLowerCase();
  const manufacturer = `${port.manufacturer ?? ''} ${label}`.toLowerCase();
  const product = `${port.product ?? ''} ${label}`.toLowerCase();
  const has = (text: string, ...parts: string[]) => parts.some((p) => text.includes(p));
  if (has(manufacturer, 'wch', 'ch340', 'qinheng') || has(product, 'ch340', 'wch')) {
    return 'FORScan OBD-II Adapter (CH340)';
  }
  if (has(manufacturer, 'ftdi') || has(product, 'ftdi')) return 'OBD-II Adapter (FTDI)';
  if (has(manufacturer, 'silicon') || has(product, 'cp210')) return 'OBD-II Adapter (CP2102)';
  if (port.product) return port.product;
  if (port.manufacturer) return port.manufacturer;
  if (port.label) return port.label;
  const tail = port.port_name.slice(port.port_name.lastIndexOf('.') + 1);
  return tail.includes('usbserial') ? 'USB Serial Adapter' : tail;
}

function toDetails(info: AdapterInfo): AdapterDetails {
  return {
    firmwareVersion: info.version,
    voltage: info.voltage,
    activeBus: info.protocol.includes('125') ? 'MS-CAN' : 'HS-CAN',
  };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Races a call against a time limit. The call is not cancelled: when the limit wins, its late
 * result (or failure) is dropped.
 */
function withTimeout<T>(call: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  call.catch(() => undefined);
  return Promise.race([call, limit]).finally(() => clearTimeout(timer));
}

/** Message of a cause, "Unknown error" only when it carries none. */
const causeText = (error: unknown) => errorMessage(error) || 'Unknown error';

export class ConnectionService {
  private state: ConnectionState = 'disconnected';
  private readonly listeners = new Set<StateListener>();
  private readonly errorListeners = new Set<ErrorListener>();
  private vehicleInfo: VehicleRecord | null = null;
  lastVinError: string | null = null;
  private currentAdapter: AdapterEntry | null = null;
  private adapterInfo: AdapterDetails | null = null;
  private retryCount = 0;
  readonly maxRetries = 3;
  readonly connectionTimeout = CONNECT_TIMEOUT_MS;
  private refreshInterval: ReturnType<typeof setInterval> | null = null;
  // The core's last answer about the link, the poll's timer, and the look at it in flight (with
  // the one asked for while it ran, whose answer must come after the failure that asked).
  private link: LinkState | null = null;
  private linkTimer: ReturnType<typeof setTimeout> | null = null;
  private linkCheck: Promise<void> | null = null;
  private linkCheckAgain: Promise<void> | null = null;
  private readonly linkListeners = new Set<() => void>();
  // Bumped by every connect and disconnect: an attempt that outlived its time limit must not
  // change the service afterwards.
  private generation = 0;
  // The connect in flight, which every further connect joins.
  private connecting: Promise<void> | null = null;
  // Whether the start-up look at the core's own connection has been made.
  private startChecked = false;
  // Counts the user's network switches, so that a link state asked for before one is not shown after it.
  private busChoices = 0;
  // Demo only: blocks written per module, so that a demo read-back sees the write.
  private readonly demoModules = new Map<string, ModuleData>();
  // Demo only: the demo vehicle's blocks as read by identifier, writes included; built on first use.
  private demoBlocks: Map<string, DemoModule> | null = null;
  private readonly deps: ConnectionServiceDeps;

  constructor(deps: Partial<ConnectionServiceDeps> = {}) {
    this.deps = {
      isDesktop: isDesktopShell,
      invoke,
      decodeOnline: decodeVinNHTSA,
      random: Math.random,
      watchFailures: (listener) => onCommandFailure((_command, error) => listener(error)),
      ...deps,
    };
    this.deps.watchFailures((error) => this.noteCommandFailure(error));
  }

  // ---- state -------------------------------------------------------------------------------

  getState(): ConnectionState {
    return this.state;
  }

  isOperational(): boolean {
    return OPERATIONAL.includes(this.state);
  }

  onStateChange(listener: StateListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onError(listener: ErrorListener): () => void {
    this.errorListeners.add(listener);
    return () => this.errorListeners.delete(listener);
  }

  getVehicleInfo(): VehicleRecord | null {
    return this.vehicleInfo;
  }

  getCurrentAdapter(): AdapterEntry | null {
    return this.currentAdapter;
  }

  getAdapterInfoCached(): AdapterDetails | null {
    return this.adapterInfo;
  }

  private setState(state: ConnectionState): void {
    if (state === this.state) return;
    this.state = state;
    this.watchLink();
    this.notify();
  }

  /** Calls the state listeners with the current state (also used when only the data changed). */
  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(this.state);
      } catch (e) {
        console.error('[OBD] State listener failed:', e);
      }
    }
  }

  private emitError(error: ConnectionErrorRecord): void {
    for (const listener of [...this.errorListeners]) {
      try {
        listener(error);
      } catch (e) {
        console.error('[OBD] Error listener failed:', e);
      }
    }
  }

  private get desktop(): boolean {
    return this.deps.isDesktop();
  }

  // ---- the adapter link ----------------------------------------------------------------------

  getLinkState(): LinkState | null {
    if (this.desktop) return this.link;
    // The demo's adapter never goes away.
    if (!this.isOperational()) return null;
    return { status: 'connected', port: null, bus: this.adapterInfo?.activeBus ?? null, lostReason: null, reconnects: 0 };
  }

  onLinkEvent(listener: () => void): () => void {
    this.linkListeners.add(listener);
    return () => this.linkListeners.delete(listener);
  }

  private emitLinkEvent(): void {
    for (const listener of [...this.linkListeners]) {
      try {
        listener();
      } catch (e) {
        console.error('[OBD] Link listener failed:', e);
      }
    }
  }

  /**
   * Asks the core about the link now; never rejects. A call while a look runs gets one more look
   * after it: the running one may have been answered before whatever prompted this call.
   */
  checkLink(): Promise<void> {
    if (!this.linkCheck) {
      const check: Promise<void> = this.readLink().finally(() => {
        if (this.linkCheck === check) this.linkCheck = null;
      });
      this.linkCheck = check;
      return check;
    }
    this.linkCheckAgain ??= this.linkCheck.then(() => {
      this.linkCheckAgain = null;
      return this.checkLink();
    });
    return this.linkCheckAgain;
  }

  private async readLink(): Promise<void> {
    if (!this.desktop || !LINK_WATCHED.includes(this.state)) return;
    const generation = this.generation;
    const busChoices = this.busChoices;
    let link: LinkState;
    try {
      link = await this.call<LinkState>('get_link_state');
    } catch {
      return; // the next look asks again
    }
    if (!link || generation !== this.generation || !LINK_WATCHED.includes(this.state)) return;
    this.followLink(link, generation);
    // An answer given before the user's own switch ended would show the network left behind.
    if (link.status === 'connected' && busChoices === this.busChoices) this.followBus(link.bus);
  }

  /** The network the core has put the adapter on (for the module it last talked to), shown as it is. */
  private followBus(bus: CANBus | null): void {
    if (!bus || !this.adapterInfo || this.adapterInfo.activeBus === bus) return;
    this.adapterInfo = { ...this.adapterInfo, activeBus: bus };
    this.notify();
  }

  /** Follows the core: the link lost, back, reconnected between two looks, or let go of. */
  private followLink(link: LinkState, generation: number): void {
    const before = this.link;
    this.link = link;
    const reconnected = before !== null && link.reconnects > before.reconnects;
    switch (link.status) {
      case 'lost':
        if (this.state === 'lost') {
          if (before?.lostReason !== link.lostReason) this.notify();
          return;
        }
        console.warn(`[OBD] Connection lost: ${link.lostReason ?? 'no reason given'}`);
        this.setState('lost');
        this.emitLinkEvent();
        return;
      case 'connected':
        if (this.state !== 'lost' && !reconnected) return;
        console.log('[OBD] The core reconnected the adapter');
        if (this.state === 'lost') this.setState('connected');
        this.emitLinkEvent();
        void this.afterReconnect(generation);
        return;
      case 'disconnected':
      case 'error':
        this.letGo(link.status);
        return;
      default:
        // "connecting": another window connects; the next look tells how that ended.
        return;
    }
  }

  /** The adapter back: its identity, and the VIN (it may have come back on another vehicle), again. */
  private async afterReconnect(generation: number): Promise<void> {
    const known = () => JSON.stringify([this.adapterInfo, this.vehicleInfo]);
    const before = known();
    try {
      const info = toDetails(await this.call<AdapterInfo>('get_adapter_info'));
      if (generation === this.generation) this.adapterInfo = info;
    } catch {
      // shown when known
    }
    if (generation !== this.generation) return;
    await this.readVin(generation);
    if (generation === this.generation && known() !== before) this.notify();
  }

  /** The core holds no adapter any more (another window disconnected it): nor does the page. */
  private letGo(status: ConnectionStatus): void {
    console.warn(`[OBD] The core's connection is now ${status}`);
    this.generation += 1;
    this.stopRefresh();
    this.vehicleInfo = null;
    this.currentAdapter = null;
    this.adapterInfo = null;
    this.retryCount = 0;
    this.setState('disconnected');
    this.emitLinkEvent();
  }

  /** Polls the link while the core holds an adapter or is getting it back; forgets it otherwise. */
  private watchLink(): void {
    if (this.desktop && LINK_WATCHED.includes(this.state)) {
      if (this.linkTimer === null) this.pollLink();
      return;
    }
    if (this.linkTimer !== null) clearTimeout(this.linkTimer);
    this.linkTimer = null;
    this.link = null;
  }

  /** One look every LINK_POLL_MS, each after the last one's answer, so that they never pile up. */
  private pollLink(): void {
    const timer = setTimeout(() => {
      void this.checkLink().then(() => {
        if (this.linkTimer === timer) this.pollLink();
      });
    }, LINK_POLL_MS);
    this.linkTimer = timer;
  }

  /**
   * Any command refused for want of an adapter while the page held a working link: the link is
   * looked at now rather than at the next poll.
   */
  private noteCommandFailure(error: unknown): void {
    if (errorKind(error) === 'AdapterNotConnected' && this.isOperational()) void this.checkLink();
  }

  private call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.deps.invoke<T>(cmd, args);
  }

  // ---- adapters and connection ---------------------------------------------------------------

  async detectAdapters(): Promise<AdapterEntry[]> {
    if (!this.desktop) return DEMO_ADAPTERS.map((a) => ({ ...a }));
    try {
      const ports = await this.call<PortInfo[]>('list_ports');
      return ports
        .filter((p) => !IGNORED_PORTS.some((part) => p.port_name.toLowerCase().includes(part)))
        .map((p, i) => ({
          id: `adapter-${i}`,
          name: `${adapterLabel(p)}\n${p.port_name}`,
          type: p.kind === 'bluetooth' || p.kind === 'wifi' ? p.kind : 'usb',
          connected: false,
          port: p.port_name,
          ...(p.kind && { kind: p.kind }),
          ...(p.accessible !== undefined && { accessible: p.accessible }),
        }));
    } catch (e) {
      throw new Error(`Failed to scan for adapters: ${causeText(e)}`, { cause: e });
    }
  }

  scanForAdapters(): Promise<AdapterEntry[]> {
    return this.detectAdapters();
  }

  connect(adapter: AdapterEntry, options: ConnectOptions = {}): Promise<void> {
    if (this.connecting) return this.connecting;
    const run: Promise<void> = this.connectOnce(adapter, options).finally(() => {
      if (this.connecting === run) this.connecting = null;
    });
    this.connecting = run;
    return run;
  }

  private async connectOnce(adapter: AdapterEntry, options: ConnectOptions): Promise<void> {
    const timeout = options.timeout ?? this.connectionTimeout;
    const maxRetries = options.maxRetries ?? this.maxRetries;
    const retryDelay = options.retryDelay ?? 1000;
    const backoff = options.useExponentialBackoff !== false;

    const generation = ++this.generation;
    const current = () => generation === this.generation;
    this.setState('connecting');
    if (await this.takeOverAtStart(generation)) return;
    if (!current()) throw new Error(DISCONNECTED_WHILE_CONNECTING);

    this.currentAdapter = adapter;
    this.retryCount = 0;

    while (this.retryCount <= maxRetries) {
      this.setState(this.retryCount === 0 ? 'connecting' : 'reconnecting');
      try {
        await withTimeout(this.attempt(adapter, generation), timeout, 'Connection timeout');
      } catch (e) {
        if (!current()) throw new Error(DISCONNECTED_WHILE_CONNECTING);
        this.retryCount += 1;
        const message = errorMessage(e) || 'Unknown connection error';
        const recoverable = this.retryCount <= maxRetries;
        this.emitError({ code: 'CONNECTION_FAILED', message, recoverable });
        if (!recoverable) {
          this.setState('error');
          this.currentAdapter = null;
          throw new Error(`Failed to connect after ${maxRetries} attempts: ${message}`);
        }
        const delay = backoff ? retryDelay * 2 ** (this.retryCount - 1) : retryDelay;
        await sleep(Math.min(delay, MAX_RETRY_DELAY_MS));
        if (!current()) throw new Error(DISCONNECTED_WHILE_CONNECTING);
        continue;
      }
      if (!current()) throw new Error(DISCONNECTED_WHILE_CONNECTING);
      this.setState('connected');
      this.retryCount = 0;
      this.startRefresh();
      return;
    }
  }

  /**
   * At start with no adapter to choose (the one in use is unplugged, so the system lists none):
   * carries on with the connection the core holds or is getting back, if any, so that the page
   * follows the core's own reconnection. A connect meanwhile wins. True when taken over.
   */
  async adoptCoreConnection(): Promise<boolean> {
    if (this.connecting || this.startChecked || !this.desktop || this.state !== 'disconnected') return false;
    const generation = ++this.generation;
    this.setState('connecting');
    const adopted = await this.takeOverAtStart(generation);
    if (!adopted && generation === this.generation) this.setState('disconnected');
    return adopted;
  }

  /**
   * Once per page, before its first connect: a reloaded or second window finds the core already
   * connected (or still connecting for the window before it) and carries on with that
   * connection, rather than sweeping the ports again and cutting it off. True when taken over.
   */
  private async takeOverAtStart(generation: number): Promise<boolean> {
    if (!this.desktop || this.startChecked) return false;
    this.startChecked = true;
    const status = async () => {
      try {
        return await this.call<ConnectionStatus>('get_connection_status');
      } catch {
        return 'disconnected';
      }
    };
    let core = await status();
    for (let polls = Math.ceil(CONNECT_TIMEOUT_MS / STATUS_POLL_MS); core === 'connecting' && polls > 0; --polls) {
      await sleep(STATUS_POLL_MS);
      core = await status();
    }
    if (generation !== this.generation) return false;
    if (core === 'lost') {
      // The core is waiting for its adapter to come back and reconnects by itself: connecting
      // again here would cut that off. The vehicle is read once the link is back.
      console.log('[OBD] Taking over the connection the core holds; its adapter is lost for now');
      this.currentAdapter = { ...CORE_HELD_ADAPTER };
      this.retryCount = 0;
      this.setState('lost');
      return true;
    }
    if (core !== 'connected') return false;

    // The core may not have noticed yet that its adapter went away: only an adapter that
    // answers is taken over.
    let info: AdapterInfo;
    try {
      info = await this.call<AdapterInfo>('get_adapter_info');
    } catch {
      return false;
    }
    if (generation !== this.generation) return false;
    console.log('[OBD] Taking over the connection the core holds');
    this.currentAdapter = { ...CORE_HELD_ADAPTER };
    this.adapterInfo = toDetails(info);
    this.retryCount = 0;
    await this.readVin(generation);
    if (generation !== this.generation) return false;
    this.setState('connected');
    this.startRefresh();
    return true;
  }

  /** One connection attempt; `generation` tells whether it still belongs to the current connect. */
  private async attempt(adapter: AdapterEntry, generation: number): Promise<void> {
    const current = () => generation === this.generation;
    if (!this.desktop) {
      await sleep(DEMO_CONNECT_MS);
      if (this.deps.random() < 0.1) throw demoFailures.connectionRefused();
      if (current()) {
        this.vehicleInfo = { ...DEMO_VEHICLE };
        this.adapterInfo = { ...DEMO_ADAPTER_INFO };
      }
      return;
    }

    const port = portOf(adapter);
    console.log(`[OBD] Connecting to port: ${port ?? '(chosen by the core)'}`);
    try {
      await this.call<AdapterInfo>('connect_adapter', { port, baudRate: null });
    } catch (e) {
      // Nothing after this point makes sense without an adapter: the core would answer its
      // sample VIN and the safety commands are not available.
      throw new Error(coreErrorText(e) || 'Connection failed. Check USB adapter and try again.', { cause: e });
    }
    if (!current()) return;

    await this.readVin(generation);
    if (!current()) return;

    try {
      this.adapterInfo = toDetails(await this.call<AdapterInfo>('get_adapter_info'));
    } catch {
      // the adapter identity is shown when known; a connection works without it
    }
    if (!current()) return;

    if (this.vehicleInfo?.vin) await this.initialBackup();
  }

  private async readVin(generation: number): Promise<void> {
    try {
      const vin = await this.call<string>('read_vin');
      if (generation !== this.generation) return;
      this.lastVinError = null;
      // The same vehicle again (after the core reconnected): its decoding stands.
      if (vin === this.vehicleInfo?.vin) return;
      this.vehicleInfo = { ...decodeVIN(vin), vin };
      void this.deps
        .decodeOnline(vin)
        .then((decoded) => {
          if (generation !== this.generation || this.vehicleInfo?.vin !== vin) return;
          this.vehicleInfo = { ...decoded, vin };
          this.notify();
        })
        .catch(() => undefined);
    } catch (e) {
      const message = errorMessage(e) || String(e);
      console.warn('VIN read failed:', message);
      if (generation === this.generation) this.lastVinError = message;
    }
  }

  /**
   * First connection to a vehicle (no backup file of its VIN yet): back up the body control module,
   * the cluster and the Sync module, each through one command that the core runs on the module's
   * network. These are the vehicle's original configuration: each is noted as its first backup and
   * the safety log says so. Nothing here fails the connection.
   */
  private async initialBackup(): Promise<void> {
    const vin = this.vehicleInfo?.vin ?? '';
    let existing: string[];
    try {
      existing = await this.call<string[]>('list_backups_offline');
    } catch {
      return;
    }
    if (existing.length > 0 && !(await this.isNewVehicle(vin, existing))) return;
    console.log('No backups of this vehicle found — creating initial auto-backup...');
    const reason: BackupReason = { kind: 'first-connection' };
    const saved: string[] = [];
    const files: string[] = [];
    for (const module of INITIAL_BACKUP_MODULES) {
      try {
        const backup = await this.call<BackupData>('create_backup', {
          moduleId: module,
          blocks: namedBlocks(module),
          notes: backupReasonText(reason),
        });
        const name = createdBackupName(backup?.module_id || module, backup?.timestamp ?? '');
        if (name) {
          noteBackup(name, reason, vin);
          files.push(name);
        }
        saved.push(moduleLabelOf(module));
        console.log(`Auto-backup: module ${module} saved`);
      } catch (e) {
        console.warn(`Auto-backup: module ${module} failed:`, causeText(e));
      }
    }
    if (saved.length > 0) {
      safetyLog.logBackupCreated(vin, `initial-${Date.now()}`, saved, { files }, backupReasonText(reason));
    }
  }

  /**
   * Whether none of the backup files was made on this VIN: each is read (the folder is local).
   * In doubt (no VIN, a file that cannot be read) the vehicle is not new.
   */
  private async isNewVehicle(vin: string, paths: readonly string[]): Promise<boolean> {
    const wanted = vin.trim().toUpperCase();
    if (!wanted || hasFirstBackup(wanted)) return false;
    for (const path of paths) {
      try {
        const filename = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
        const backup = await this.call<BackupData>('read_backup', { filename });
        if ((backup?.metadata?.vin ?? '').trim().toUpperCase() === wanted) return false;
      } catch {
        return false;
      }
    }
    return true;
  }

  async disconnect(): Promise<void> {
    this.generation += 1;
    // A connect still running ends with "Disconnected while connecting"; the next one starts afresh.
    this.connecting = null;
    this.stopRefresh();
    if (this.desktop) {
      try {
        await this.call('disconnect_adapter');
      } catch (e) {
        console.error('Failed to disconnect adapter:', e);
      }
    }
    // Listeners read the vehicle as soon as they hear of the change: clear it first.
    this.vehicleInfo = null;
    this.currentAdapter = null;
    this.adapterInfo = null;
    this.retryCount = 0;
    this.setState('disconnected');
  }

  // ---- adapter information and network ---------------------------------------------------------

  async getAdapterInfo(): Promise<AdapterDetails> {
    if (!this.isOperational()) throw new Error(`Cannot get adapter info: Connection state is ${this.state}`);
    try {
      const info = this.desktop
        ? toDetails(await this.call<AdapterInfo>('get_adapter_info'))
        : { ...DEMO_ADAPTER_INFO, activeBus: this.adapterInfo?.activeBus ?? DEMO_ADAPTER_INFO.activeBus };
      this.adapterInfo = info;
      return info;
    } catch (e) {
      throw new Error(`Failed to get adapter info: ${causeText(e)}`, { cause: e });
    }
  }

  private startRefresh(): void {
    this.stopRefresh();
    this.refreshInterval = setInterval(() => {
      if (!this.isOperational() || !this.desktop) return;
      this.getAdapterInfo().catch((e) => console.warn('[HEALTH] Failed to refresh adapter info:', e));
    }, REFRESH_INTERVAL_MS);
  }

  private stopRefresh(): void {
    if (this.refreshInterval !== null) clearInterval(this.refreshInterval);
    this.refreshInterval = null;
  }

  /**
   * The user's own choice of network (the header's button). Module commands never need it: the
   * core moves the adapter to each module's network itself.
   */
  async switchBus(bus: CANBus): Promise<void> {
    if (!this.isOperational()) throw new Error(`Cannot switch bus: Connection state is ${this.state}`);
    if (!CAN_BUSES.includes(bus)) throw new Error(`Failed to switch to ${String(bus)}: Unknown CAN bus`);
    try {
      if (this.desktop) await this.call('switch_bus', { bus });
      if (this.adapterInfo) this.adapterInfo = { ...this.adapterInfo, activeBus: bus };
    } catch (e) {
      throw new Error(`Failed to switch to ${bus}: ${causeText(e)}`, { cause: e });
    } finally {
      this.busChoices += 1;
    }
    this.notify();
  }

  // ---- module operations ---------------------------------------------------------------------

  /**
   * Back to "connected" after a module operation. Only from "reading" or "writing": an operation
   * that ends after a disconnect or a lost connection must not bring the state back.
   */
  private endOperation(): void {
    if (this.state === 'reading' || this.state === 'writing') this.setState('connected');
  }

  private handleOperationError(message: string): void {
    this.emitError({ code: 'OPERATION_FAILED', message: message || 'Operation failed', recoverable: true });
    this.endOperation();
  }

  async readModule(module: string): Promise<ModuleReadResult> {
    if (!this.isOperational()) throw new Error(`Cannot read module: Connection state is ${this.state}`);
    if (!isValidModuleAddress(module)) throw new ModuleReadError(module, new Error('Invalid module address'));
    this.setState('reading');
    try {
      let data: ModuleData;
      if (this.desktop) {
        data = await this.call<ModuleData>('read_module', { moduleId: module });
      } else {
        await sleep(DEMO_READ_MS);
        const stored = this.demoModules.get(module.toUpperCase()) ?? sampleModuleData(module);
        data = { module_id: module, blocks: stored.blocks.map((b) => ({ ...b })) };
      }
      this.endOperation();
      return { module, data, timestamp: new Date() };
    } catch (e) {
      this.handleOperationError(causeText(e));
      throw new ModuleReadError(module, e);
    }
  }

  /**
   * Reads the named blocks of a module by their identifiers (no limit at block 20 as in a whole
   * module read). A block the module does not hold is left out of the answer.
   */
  async readBlocks(module: string, blockNumbers: readonly number[]): Promise<BlockData[]> {
    if (!this.isOperational()) throw new Error(`Cannot read module: Connection state is ${this.state}`);
    if (!isValidModuleAddress(module)) throw new ModuleReadError(module, new Error('Invalid module address'));
    if (!blockNumbers.every((n) => Number.isInteger(n) && n >= 0 && n <= 255)) {
      throw new ModuleReadError(module, new Error('Invalid block number'));
    }
    this.setState('reading');
    try {
      let blocks: BlockData[];
      if (this.desktop) {
        const data = await this.call<ModuleData>('read_blocks', { moduleId: module, blocks: [...blockNumbers] });
        blocks = data.blocks;
      } else {
        await sleep(DEMO_READ_BLOCKS_MS);
        blocks = this.demoReadBlocks(module, blockNumbers);
      }
      this.endOperation();
      return blocks;
    } catch (e) {
      this.handleOperationError(causeText(e));
      throw new ModuleReadError(module, e);
    }
  }

  private demoVehicle(): Map<string, DemoModule> {
    this.demoBlocks ??= demoVehicle();
    return this.demoBlocks;
  }

  /** As the core answers: nothing from a module the vehicle lacks, wherever it sits. */
  private demoReadBlocks(module: string, blockNumbers: readonly number[]): BlockData[] {
    const held = this.demoVehicle().get(module.toUpperCase());
    if (!held) throw demoFailures.noData('read_blocks', module);
    return blockNumbers.flatMap((n) => {
      const data = held.blocks.get(n);
      return data === undefined ? [] : [{ block_number: n, data }];
    });
  }

  /** A demo write as the core makes it: the checksum byte is corrected only where the block keeps one. */
  private demoStoreBlocks(module: string, blocks: readonly BlockData[]): void {
    const vehicle = this.demoVehicle();
    const key = module.toUpperCase();
    const held = vehicle.get(key) ?? { blocks: new Map<number, string>() };
    vehicle.set(key, held);
    for (const block of blocks) {
      const hex = block.data.replace(/ /g, '').toUpperCase();
      const current = held.blocks.get(block.block_number);
      const keeps = current !== undefined && keepsChecksum(current) && hex.length >= 4 && hex.length % 2 === 0;
      held.blocks.set(block.block_number, keeps ? withChecksum(hex) : hex);
    }
  }

  /**
   * Writes As-Built blocks through the core's verified write. The core checks the battery,
   * corrects each block's checksum byte and reads every block back; its answer decides, and its
   * reasons are what the user sees. Answers the core's result (backup file, verification).
   *
   * A write the lost link cut off is not put back here: the core keeps its record and reconnects
   * by itself, and the interrupted-write notice lets the user restore the module once the adapter
   * is back. The rejection then says which blocks were written.
   */
  async writeModule(module: string, data: ModuleData | BlockData[], options: WriteOptions = {}): Promise<WriteResult> {
    const verifyWrite = options.verifyWrite ?? true;
    const autoBackup = options.autoBackup ?? true;

    if (!this.isOperational()) throw new Error(`Cannot write module: Connection state is ${this.state}`);
    const blocks = blocksOf(data);
    if (!isValidModuleAddress(module) || blocks.length === 0 || !blocks.every(isWritableBlock)) {
      throw new Error('Invalid module address or data for write operation');
    }
    this.checkHealth();

    let answer: WriteResult | null = null;
    try {
      this.setState('writing');
      let result: WriteResult;
      if (this.desktop) {
        if (verifyWrite) console.log(`[SAFETY] Verifying write to ${module}...`);
        result = await this.call<WriteResult>('write_module', {
          moduleId: module,
          blocks: toBlockList(blocks),
          autoBackup,
        });
        answer = result;
        await this.noteWriteResult(result);
        if (result.interrupted) throw new Error(interruptedWriteText(result.interrupted));
        if (!result.success) throw new Error(writeFailure(module, result));
        if (verifyWrite) console.log(`[SAFETY] Write verification PASSED for ${module}`);
      } else {
        await this.demoWrite(module, blocks, verifyWrite);
        // No core, so no backup file.
        result = {
          success: true,
          backup_created: false,
          backup_path: null,
          verification_passed: verifyWrite,
          errors: [],
          error_details: [],
        };
      }
      this.endOperation();
      return result;
    } catch (e) {
      const message = causeText(e);
      this.handleOperationError(message);
      if (answer?.interrupted) throw new ModuleWriteError(message, answer, { cause: e });
      throw new ModuleWriteError(`Failed to write module ${module}: ${message}`, answer, { cause: e });
    }
  }

  /**
   * A write answer, whoever asked for it (restore_backup is sent by the backup screens). One that
   * the lost link cut off, or that says the link went, has the link looked at now and the link
   * listeners told, so that the header and the notice follow without waiting for the next poll.
   */
  async noteWriteResult(result: WriteResult | null | undefined): Promise<void> {
    const linkLost = (result?.error_details ?? []).some((d) => d.kind === 'AdapterDisconnected');
    if (!result?.interrupted && !linkLost) return;
    await this.checkLink();
    this.emitLinkEvent();
  }

  /**
   * Puts back, from the backup made before it, the blocks of a write the lost link cut off; the
   * core removes its record once the blocks read back verified. Answers the core's result
   * whatever its outcome (its errors are the user's to read); rejects when the command itself
   * fails, as it does while the link is lost.
   */
  async restoreInterruptedWrite(id: string): Promise<WriteResult> {
    if (!this.isOperational()) throw new Error(`Cannot restore module: Connection state is ${this.state}`);
    this.setState('writing');
    try {
      // The demo never has a write cut off, so it has nothing to restore.
      if (!this.desktop) throw new Error('No interrupted write to restore');
      const result = await this.call<WriteResult>('restore_interrupted_write', { id });
      await this.noteWriteResult(result);
      this.endOperation();
      return result;
    } catch (e) {
      const message = causeText(e);
      this.handleOperationError(message);
      throw new Error(`Failed to restore module: ${message}`, { cause: e });
    }
  }

  /** Without a core the interface plays its part: keep the blocks as the core would write them, and read them back. */
  private async demoWrite(module: string, blocks: BlockData[], verifyWrite: boolean): Promise<void> {
    await sleep(DEMO_WRITE_MS);
    this.demoStoreBlocks(module, blocks);
    this.demoModules.set(module.toUpperCase(), {
      module_id: module,
      blocks: blocks.map((b) => ({ block_number: b.block_number, data: prepareBlockData(b.data) })),
    });
    if (!verifyWrite) return;
    console.log(`[SAFETY] Verifying write to ${module}...`);
    const readBack = await this.readModule(module);
    const differences = compareBlocks(blocks, readBack.data.blocks);
    if (differences.length > 0) {
      throw new Error(`Write verification failed for ${module}:\n${differences.join('\n')}`);
    }
    console.log(`[SAFETY] Write verification PASSED for ${module}`);
  }

  /**
   * The battery is the core's to judge: it reads the voltage afresh before writing and refuses
   * with its own reason, where the figure here may be up to a refresh old. Here it is only told.
   */
  private checkHealth(): void {
    if (!this.isOperational()) throw new Error('Connection health check failed: not operational');
    if (!this.desktop || !this.adapterInfo) return;
    const { voltage } = this.adapterInfo;
    if (voltage < LOW_VOLTAGE) console.warn(`[HEALTH] Low battery voltage: ${voltage}V`);
  }

  async createBackup(vin: string, module: string, notes?: string): Promise<LocalBackupRecord> {
    if (!this.isOperational()) throw new Error(`Cannot create backup: Connection state is ${this.state}`);
    try {
      const read = await this.readModule(module);
      let data = read.data;
      if (this.desktop) {
        const args: Record<string, unknown> = { moduleId: module, blocks: namedBlocks(module) };
        if (notes !== undefined) args.notes = notes;
        const backup = await this.call<BackupData>('create_backup', args);
        // The record holds what the backup file holds.
        if (backup?.data?.blocks?.length) data = backup.data;
      }
      return { vin, moduleAddress: module, data, timestamp: new Date().toISOString() };
    } catch (e) {
      throw new Error(`Failed to create backup: ${causeText(e)}`, { cause: e });
    }
  }
}

/** The page's one connection service. */
export const connectionService = new ConnectionService();

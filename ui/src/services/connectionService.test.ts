import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AdapterInfo, ErrorKind, InterruptedWrite, LinkState, ModuleData, PortInfo, PortKind, WriteResult } from '../bridge';
import { CommandError } from '../bridge';
import demoTruck from '../../../sim/profiles/default_truck.json';
import {
  CONNECT_TIMEOUT_MS,
  LINK_POLL_MS,
  ConnectionService,
  ModuleWriteError,
  type AdapterEntry,
  type ConnectionErrorRecord,
  type ConnectionState,
} from './connectionService';
import { keepsChecksum, withChecksum } from './modPatterns';
import { namedBlocks } from './namedBlocks';
import { backupNotes } from './backupNotes';
import { safetyLog } from './safetyLog';
import type { DecodedVehicle } from './vin';

type Handler = (args: Record<string, unknown>) => unknown;

/** A promise that settles after `ms` of (fake) time. */
const after = <T,>(ms: number, value: T): Promise<T> => new Promise((resolve) => setTimeout(() => resolve(value), ms));

/** A failure as the core answers it, for a handler to throw. */
const fail = (kind: ErrorKind, message: string, hint = '') => new CommandError('', { kind, message, hint });

/**
 * A scripted core: answers each command with its handler; a handler that throws fails the call,
 * with the kind it threw (`fail`), else as an internal failure.
 */
class FakeCore {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  handlers: Record<string, Handler> = {
    get_connection_status: () => 'disconnected',
    connect_adapter: () => ADAPTER_INFO,
    read_vin: () => VIN,
    get_adapter_info: () => ADAPTER_INFO,
    list_backups_offline: () => ['/backups/726_20250131_140509.json'],
    disconnect_adapter: () => null,
    switch_bus: () => null,
    get_link_state: () => this.link,
  };
  /** What get_link_state answers. */
  link: LinkState = { status: 'connected', port: ADAPTER.port!, bus: 'HS-CAN', lostReason: null, reconnects: 0 };
  private readonly watchers = new Set<(error: unknown) => void>();

  invoke = async <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push({ cmd, args });
    const handler = this.handlers[cmd];
    if (!handler) throw new CommandError(cmd, { kind: 'UnknownCommand', message: `command ${cmd} not found` });
    try {
      return (await handler(args)) as T;
    } catch (e) {
      const error = new CommandError(cmd, e instanceof CommandError ? e : { kind: 'Internal', message: e instanceof Error ? e.message : String(e) });
      // As the bridge does: every failure is heard, whoever sent the command.
      for (const watcher of this.watchers) watcher(error);
      throw error;
    }
  };

  watch = (listener: (error: unknown) => void) => {
    this.watchers.add(listener);
    return () => this.watchers.delete(listener);
  };

  /** The adapter goes away, or comes back as the core reconnects it. */
  unplug(reason = 'end of file on /dev/cu.wchusbserial110') {
    this.link = { ...this.link, status: 'lost', lostReason: reason };
  }

  plug() {
    this.link = { ...this.link, status: 'connected', lostReason: null, reconnects: this.link.reconnects + 1 };
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

const VIN = '1FTFW1E50PFA12345';
const ADAPTER_INFO: AdapterInfo = { version: 'ELM327 v1.5', protocol: 'ISO 15765-4 (CAN 11/500)', voltage: 12.6 };
const ADAPTER: AdapterEntry = {
  id: 'adapter-0',
  name: 'FORScan OBD-II Adapter (CH340)\n/dev/cu.wchusbserial110',
  type: 'usb',
  connected: false,
  port: '/dev/cu.wchusbserial110',
};
const MODULE_726: ModuleData = {
  module_id: '726',
  blocks: [
    { block_number: 1, data: '7D0D000003010391' },
    { block_number: 2, data: '010203040A' },
  ],
};
const OK_WRITE: WriteResult = {
  success: true,
  backup_created: true,
  backup_path: '/backups/726_20250131_140509.json',
  verification_passed: true,
  errors: [],
    error_details: [],
};

let core: FakeCore;
let online: (vin: string) => Promise<DecodedVehicle>;

const services: ConnectionService[] = [];

function desktopService(): ConnectionService {
  return track({
    isDesktop: () => true,
    invoke: core.invoke,
    decodeOnline: (vin) => online(vin),
    random: () => 0.5,
    watchFailures: core.watch,
  });
}

function demoService(random = () => 0.5): ConnectionService {
  return track({ isDesktop: () => false, invoke: core.invoke, random, watchFailures: core.watch });
}

function track(deps: ConstructorParameters<typeof ConnectionService>[0]): ConnectionService {
  const service = new ConnectionService(deps);
  services.push(service);
  return service;
}

function record(service: ConnectionService) {
  const states: ConnectionState[] = [];
  const errors: ConnectionErrorRecord[] = [];
  service.onStateChange((s) => states.push(s));
  service.onError((e) => errors.push(e));
  return { states, errors };
}

async function connected(service = desktopService()): Promise<ConnectionService> {
  await service.connect(ADAPTER);
  core.calls = [];
  return service;
}

beforeEach(() => {
  core = new FakeCore();
  online = () => new Promise(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(async () => {
  // Stops the background refresh of every service a test connected.
  await Promise.all(services.splice(0).map((s) => s.disconnect()));
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('detectAdapters', () => {
  const port = (port_name: string, manufacturer: string | null = null, product: string | null = null): PortInfo => ({
    port_name,
    manufacturer,
    product,
    serial_number: null,
  });

  it.each([
    ['manufacturer wch', port('/dev/cu.wchusbserial1', 'wch.cn'), 'FORScan OBD-II Adapter (CH340)'],
    ['manufacturer QinHeng', port('/dev/cu.usbserial-1', 'QinHeng Electronics'), 'FORScan OBD-II Adapter (CH340)'],
    ['product CH340', port('/dev/cu.usbserial-2', 'Acme', 'USB CH340 serial'), 'FORScan OBD-II Adapter (CH340)'],
    ['FTDI', port('/dev/cu.usbserial-A1', 'FTDI', 'FT232R USB UART'), 'OBD-II Adapter (FTDI)'],
    ['FTDI in the product', port('/dev/cu.usbserial-A2', 'Acme', 'ftdi bridge'), 'OBD-II Adapter (FTDI)'],
    ['Silicon Labs', port('/dev/cu.SLAB_USBtoUART', 'Silicon Labs'), 'OBD-II Adapter (CP2102)'],
    ['product CP2102', port('/dev/cu.usbserial-3', null, 'CP2102 USB to UART'), 'OBD-II Adapter (CP2102)'],
    ['other product', port('/dev/cu.usbmodem1', 'Prolific', 'OBDLink SX'), 'OBDLink SX'],
    ['manufacturer only', port('/dev/cu.usbmodem2', 'ScanTool.net'), 'ScanTool.net'],
    ['bare usbserial name', port('/dev/cu.usbserial-1420'), 'USB Serial Adapter'],
    ['bare other name', port('/dev/cu.rfcomm0'), 'rfcomm0'],
    ['name without a dot', port('/dev/ttyUSB0'), '/dev/ttyUSB0'],
  ])('labels a port: %s', async (_name, info, label) => {
    core.handlers.list_ports = () => [info];
    const [entry] = await desktopService().detectAdapters();
    expect(entry).toEqual({
      id: 'adapter-0',
      name: `${label}\n${info.port_name}`,
      type: 'usb',
      connected: false,
      port: info.port_name,
    });
  });

  // Ports as the core describes them on Linux: their kind, its label, and whether they may be opened.
  const described = (port_name: string, kind: PortKind, label: string, extra: Partial<PortInfo> = {}): PortInfo => ({
    ...port(port_name),
    kind,
    label,
    accessible: true,
    ...extra,
  });

  it.each([
    [
      'the simulator',
      described('/tmp/sim', 'pty', 'Virtual adapter (pseudo-terminal)'),
      'Virtual adapter (pseudo-terminal)',
      'usb',
    ],
    ['a built-in port', described('/dev/ttyS0', 'serial', 'Built-in serial port'), 'Built-in serial port', 'usb'],
    ['an rfcomm link', described('/dev/rfcomm0', 'bluetooth', 'Bluetooth adapter'), 'Bluetooth adapter', 'bluetooth'],
    ['a network adapter', described('tcp://192.168.0.10:35000', 'wifi', 'WiFi adapter'), 'WiFi adapter', 'wifi'],
    [
      'a CH340 known by the hardware database',
      described('/dev/ttyUSB0', 'usb', 'QinHeng Electronics CH340 serial converter', { product: 'USB Serial' }),
      'FORScan OBD-II Adapter (CH340)',
      'usb',
    ],
    [
      'a USB adapter without strings',
      described('/dev/ttyUSB1', 'usb', 'Prolific Technology, Inc. PL2303 Serial Port'),
      'Prolific Technology, Inc. PL2303 Serial Port',
      'usb',
    ],
  ])('names %s by what the core says it is', async (_name, info, label, type) => {
    core.handlers.list_ports = () => [info];
    const [entry] = await desktopService().detectAdapters();
    expect(entry).toEqual({
      id: 'adapter-0',
      name: `${label}\n${info.port_name}`,
      type,
      connected: false,
      port: info.port_name,
      kind: info.kind,
      accessible: true,
    });
  });

  it('marks a port this user may not open', async () => {
    core.handlers.list_ports = () => [described('/dev/ttyUSB0', 'usb', 'FTDI FT232R USB UART', { accessible: false })];
    const [entry] = await desktopService().detectAdapters();
    expect(entry.accessible).toBe(false);
  });

  it('drops dial-in, console, Bluetooth and phone ports and numbers the rest in order', async () => {
    core.handlers.list_ports = () => [
      port('/dev/tty.usbserial-1', 'FTDI'),
      port('/dev/cu.debug-console'),
      port('/dev/cu.Bluetooth-Incoming-Port'),
      port('/dev/cu.iPhone-WirelessiAP'),
      port('/dev/cu.AirPods-Pro'),
      port('/dev/cu.usbserial-1', 'FTDI'),
      port('/dev/cu.wchusbserial2', 'wch.cn'),
    ];
    const adapters = await desktopService().detectAdapters();
    expect(adapters.map((a) => [a.id, a.port])).toEqual([
      ['adapter-0', '/dev/cu.usbserial-1'],
      ['adapter-1', '/dev/cu.wchusbserial2'],
    ]);
  });

  it('finds nothing among dial-in ports only', async () => {
    core.handlers.list_ports = () => [port('/dev/tty.usbserial-1', 'FTDI'), port('/dev/tty.wchusbserial2', 'wch')];
    expect(await desktopService().detectAdapters()).toEqual([]);
  });

  it('reports a listing failure', async () => {
    core.handlers.list_ports = () => {
      throw new Error('Serial port error: permission denied');
    };
    await expect(desktopService().scanForAdapters()).rejects.toThrow(
      'Failed to scan for adapters: Serial port error: permission denied',
    );
  });

  it('lists three fixed adapters in the demo', async () => {
    const adapters = await demoService().detectAdapters();
    expect(adapters.map((a) => [a.id, a.name, a.type, a.port])).toEqual([
      ['obd-1', 'OBDLink EX', 'usb', undefined],
      ['obd-2', 'vLinker FS', 'bluetooth', undefined],
      ['obd-3', 'OBDLink MX+', 'wifi', undefined],
    ]);
    expect(core.calls).toEqual([]);
  });
});

describe('connect', () => {
  it('retries three times with 1, 2 and 4 s back-off, then fails with the hint', async () => {
    vi.useFakeTimers();
    const hint = 'Port is busy. Close FORScan or any other OBD software and try again.';
    const service = desktopService();
    const stateAtAttempt: ConnectionState[] = [];
    core.handlers.connect_adapter = () => {
      stateAtAttempt.push(service.getState());
      throw fail('PortOpenFailed', 'Failed to open serial port: x', hint);
    };
    const { states, errors } = record(service);
    const attempts = () => core.commands().filter((c) => c === 'connect_adapter').length;

    const result = service.connect(ADAPTER);
    result.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(attempts()).toBe(1);
    for (const [wait, expected] of [
      [1000, 2],
      [2000, 3],
      [4000, 4],
    ]) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(attempts()).toBe(expected - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(attempts()).toBe(expected);
    }

    await expect(result).rejects.toThrow(`Failed to connect after 3 attempts: ${hint}`);
    expect(stateAtAttempt).toEqual(['connecting', 'reconnecting', 'reconnecting', 'reconnecting']);
    // Listeners hear changes only: "reconnecting" once.
    expect(states).toEqual(['connecting', 'reconnecting', 'error']);
    expect(errors).toEqual([
      { code: 'CONNECTION_FAILED', message: hint, recoverable: true },
      { code: 'CONNECTION_FAILED', message: hint, recoverable: true },
      { code: 'CONNECTION_FAILED', message: hint, recoverable: true },
      { code: 'CONNECTION_FAILED', message: hint, recoverable: false },
    ]);
    expect(service.getCurrentAdapter()).toBeNull();
    // Without an adapter the core would answer its sample VIN: nothing else is asked.
    expect(new Set(core.commands())).toEqual(new Set(['get_connection_status', 'connect_adapter']));
  });

  it.each([
    ['the message when the hint is empty', fail('AdapterNotFound', 'ELM327 adapter not found'), 'ELM327 adapter not found'],
    [
      'the message of an argument error, not its hint',
      fail('InvalidArguments', 'Invalid port name: it contains a NUL or another control character', 'Check what was entered and try again.'),
      'Invalid port name: it contains a NUL or another control character',
    ],
    ['a fixed sentence for an empty text', fail('Internal', ''), 'Connection failed. Check USB adapter and try again.'],
  ])('takes from a failed connect_adapter %s', async (_name, failure, shown) => {
    core.handlers.connect_adapter = () => {
      throw failure;
    };
    const service = desktopService();
    const { errors } = record(service);
    await expect(service.connect(ADAPTER, { maxRetries: 0 })).rejects.toThrow(`Failed to connect after 0 attempts: ${shown}`);
    expect(errors[0].message).toBe(shown);
  });

  // The core tries six baud rates; a silent adapter costs 0.5 s + 0.1 s + 15 s at each one.
  const CORE_SWEEP_MS = 6 * 15_600;

  it.each([
    ['an adapter found at the last baud rate', CORE_SWEEP_MS + 3_000, null],
    ['an answer just before the limit', CONNECT_TIMEOUT_MS - 1, null],
    ['no answer at all', null, 'Failed to connect after 0 attempts: Connection timeout'],
  ])('waits for the core: %s', async (_name, answerAfter, failure) => {
    vi.useFakeTimers();
    core.handlers.connect_adapter = () => (answerAfter === null ? new Promise(() => {}) : after(answerAfter, ADAPTER_INFO));
    const service = desktopService();
    const { errors } = record(service);
    const result = service.connect(ADAPTER, { maxRetries: 0 });
    result.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
    if (failure) {
      await expect(result).rejects.toThrow(failure);
      expect(errors).toEqual([{ code: 'CONNECTION_FAILED', message: 'Connection timeout', recoverable: false }]);
      expect(service.getState()).toBe('error');
    } else {
      await result;
      expect(service.getState()).toBe('connected');
    }
  });

  it('keeps to a time limit given by the caller', async () => {
    vi.useFakeTimers();
    core.handlers.connect_adapter = () => new Promise(() => {});
    const result = desktopService().connect(ADAPTER, { timeout: 5000, maxRetries: 0 });
    result.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(5000);
    await expect(result).rejects.toThrow('Failed to connect after 0 attempts: Connection timeout');
  });

  it('joins a connect in flight instead of starting another', async () => {
    vi.useFakeTimers();
    core.handlers.connect_adapter = () => after(40_000, ADAPTER_INFO);
    const service = desktopService();
    const first = service.connect(ADAPTER);
    await vi.advanceTimersByTimeAsync(10_000);
    const second = service.connect({ ...ADAPTER, id: 'adapter-1', port: '/dev/ttyUSB1' });
    expect(second).toBe(first);
    await vi.advanceTimersByTimeAsync(30_000);
    await Promise.all([first, second]);
    expect(core.calls.filter((c) => c.cmd === 'connect_adapter')).toEqual([
      { cmd: 'connect_adapter', args: { port: ADAPTER.port, baudRate: null } },
    ]);
    expect(service.getState()).toBe('connected');

    // Once it has ended, the next connect is a new one.
    const next = service.connect(ADAPTER);
    await vi.advanceTimersByTimeAsync(40_000);
    await next;
    expect(core.commands().filter((c) => c === 'connect_adapter')).toHaveLength(2);
  });

  it('drops a connect that a disconnect overtook, and lets the next one start', async () => {
    vi.useFakeTimers();
    core.handlers.connect_adapter = () => after(40_000, ADAPTER_INFO);
    const service = desktopService();
    const first = service.connect(ADAPTER);
    first.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(1_000);
    await service.disconnect();
    const second = service.connect(ADAPTER);
    expect(second).not.toBe(first);
    await vi.advanceTimersByTimeAsync(39_000);
    await expect(first).rejects.toThrow('Disconnected while connecting');
    await vi.advanceTimersByTimeAsync(1_000);
    await second;
    expect(service.getState()).toBe('connected');
  });

  it('connects on the port of the entry, decodes the VIN and keeps the adapter information', async () => {
    core.handlers.get_adapter_info = () => ({ ...ADAPTER_INFO, protocol: 'USER1 (CAN 11/125)' });
    const service = desktopService();
    const { states } = record(service);
    await service.connect({ ...ADAPTER, port: undefined, name: 'OBD-II Adapter (FTDI)\n/dev/cu.usbserial-9' });

    expect(core.calls.slice(0, 2)).toEqual([
      { cmd: 'get_connection_status', args: {} },
      { cmd: 'connect_adapter', args: { port: '/dev/cu.usbserial-9', baudRate: null } },
    ]);
    expect(states).toEqual(['connecting', 'connected']);
    expect(service.getVehicleInfo()).toMatchObject({ vin: VIN, model: 'F-150', trim: 'PowerBoost', year: '2023' });
    expect(service.getAdapterInfoCached()).toEqual({ firmwareVersion: 'ELM327 v1.5', voltage: 12.6, activeBus: 'MS-CAN' });
    expect(service.lastVinError).toBeNull();
  });

  it('replaces the vehicle by the online decoding and redraws with the same state', async () => {
    let answer!: (v: DecodedVehicle) => void;
    online = () => new Promise((resolve) => (answer = resolve));
    const service = desktopService();
    await service.connect(ADAPTER);
    const { states } = record(service);
    answer({ year: '2023', make: 'FORD', model: 'F-150', trim: 'Lariat' });
    await vi.waitFor(() => expect(states).toEqual(['connected']));
    expect(service.getVehicleInfo()).toEqual({ year: '2023', make: 'FORD', model: 'F-150', trim: 'Lariat', vin: VIN });
  });

  it('connects after a failed VIN read, keeps its message and makes no initial backup', async () => {
    core.handlers.read_vin = () => {
      throw new Error('Vehicle not responding after 3 attempts');
    };
    core.handlers.list_backups_offline = () => [];
    const service = desktopService();
    await service.connect(ADAPTER);
    expect(service.getState()).toBe('connected');
    expect(service.lastVinError).toBe('Vehicle not responding after 3 attempts');
    expect(service.getVehicleInfo()).toBeNull();
    expect(core.commands()).not.toContain('list_backups_offline');
    expect(core.commands()).not.toContain('create_backup');
  });

  it('connects when the adapter information fails', async () => {
    core.handlers.get_adapter_info = () => {
      throw new Error('Adapter not connected');
    };
    const service = desktopService();
    await service.connect(ADAPTER);
    expect(service.getState()).toBe('connected');
    expect(service.getAdapterInfoCached()).toBeNull();
  });

  it('backs up 726, 720 and 7D0 with one command each when no backup exists, ignoring failures', async () => {
    core.handlers.list_backups_offline = () => [];
    core.handlers.create_backup = ({ moduleId }) => {
      if (moduleId === '726') throw new Error('No data received from module 726');
      return {};
    };
    const service = desktopService();
    await service.connect(ADAPTER);

    expect(core.commands()).not.toContain('switch_bus');
    expect(core.calls.filter((c) => c.cmd === 'create_backup').map((c) => c.args.moduleId)).toEqual(['726', '720', '7D0']);
    expect(service.getState()).toBe('connected');
  });

  it('makes no initial backup when backups exist', async () => {
    await desktopService().connect(ADAPTER);
    expect(core.commands()).toContain('list_backups_offline');
    expect(core.commands()).not.toContain('create_backup');
    expect(core.commands()).not.toContain('switch_bus');
  });

  describe("a vehicle's first backups", () => {
    const OTHER_VIN = '1FTEW1EP5JFA00000';
    beforeEach(() => {
      const held = new Map<string, string>();
      vi.stubGlobal('localStorage', { getItem: (k: string) => held.get(k) ?? null, setItem: (k: string, v: string) => held.set(k, v) });
      core.handlers.create_backup = ({ moduleId }) => ({ module_id: moduleId, timestamp: '2025-06-01T12:00:00.250Z' });
      return () => vi.unstubAllGlobals();
    });

    it('are made when the folder holds only backups of other vehicles: noted as first, with their reason, and logged', async () => {
      core.handlers.read_backup = () => ({ metadata: { vin: OTHER_VIN } });
      const before = safetyLog.getEntries().length;
      await desktopService().connect(ADAPTER);

      const created = core.calls.filter((c) => c.cmd === 'create_backup');
      expect(created.map((c) => [c.args.moduleId, c.args.notes])).toEqual([
        ['726', 'First connection (original configuration)'],
        ['720', 'First connection (original configuration)'],
        ['7D0', 'First connection (original configuration)'],
      ]);
      expect(backupNotes()).toEqual({
        '726_20250601_120000.json': { reason: { kind: 'first-connection' }, vin: VIN, first: true },
        '720_20250601_120000.json': { reason: { kind: 'first-connection' }, vin: VIN, first: true },
        '7D0_20250601_120000.json': { reason: { kind: 'first-connection' }, vin: VIN, first: true },
      });
      const logged = safetyLog.getEntries().slice(before);
      expect(logged).toEqual([
        expect.objectContaining({
          action: 'backup_created',
          vin: VIN,
          success: true,
          message: expect.stringMatching(/^First connection \(original configuration\): backup of BCM, IPC, \S+ saved/),
        }),
      ]);

      // The next connection of the same vehicle finds its first backups and makes none.
      core.calls = [];
      await desktopService().connect(ADAPTER);
      expect(core.commands()).not.toContain('create_backup');
    });

    it.each([
      ['a backup of this vehicle exists', () => ({ metadata: { vin: VIN.toLowerCase() } })],
      ['a backup cannot be read', () => Promise.reject(new Error('Invalid JSON'))],
    ])('are not made when %s', async (_case, read) => {
      core.handlers.read_backup = read;
      await desktopService().connect(ADAPTER);
      expect(core.commands()).not.toContain('create_backup');
      expect(backupNotes()).toEqual({});
    });
  });

  it('connects the demo after 2 s with the demo truck, or refuses one time in ten', async () => {
    vi.useFakeTimers();
    const service = demoService();
    const done = service.connect({ id: 'obd-1', name: 'OBDLink EX', type: 'usb', connected: false });
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(service.getVehicleInfo()).toEqual({
      year: '2023',
      make: 'Ford',
      model: 'F-150',
      trim: 'Lariat PowerBoost',
      engine: '3.5L PowerBoost Hybrid',
      drivetrain: '4WD',
      cabStyle: 'SuperCrew',
      vin: '1FTFW1E50PFA12345',
    });
    expect(service.getAdapterInfoCached()).toEqual({ firmwareVersion: '1.4.0', voltage: 12.4, activeBus: 'HS-CAN' });
    expect(core.calls).toEqual([]);

    const unlucky = demoService(() => 0.05);
    const failing = unlucky.connect(ADAPTER, { maxRetries: 0 });
    failing.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(2000);
    await expect(failing).rejects.toThrow('Connection refused (demo mode)');
  });
});

describe('taking over the connection the core holds at start', () => {
  const MS_CAN_INFO: AdapterInfo = { ...ADAPTER_INFO, protocol: 'USER1 (CAN 11/125)', voltage: 13.9 };

  it('adopts it instead of connecting again, and lets the core choose the port when connected anew', async () => {
    core.handlers.get_connection_status = () => 'connected';
    core.handlers.get_adapter_info = () => MS_CAN_INFO;
    const service = desktopService();
    const { states } = record(service);
    await service.connect(ADAPTER);

    expect(core.commands()).not.toContain('connect_adapter');
    expect(core.commands()).not.toContain('list_backups_offline');
    expect(states).toEqual(['connecting', 'connected']);
    expect(service.getAdapterInfoCached()).toEqual({ firmwareVersion: 'ELM327 v1.5', voltage: 13.9, activeBus: 'MS-CAN' });
    expect(service.getVehicleInfo()?.vin).toBe(VIN);
    expect(service.getCurrentAdapter()?.port).toBeUndefined();

    // The page did not choose the port: connecting with this adapter again leaves the choice to the core.
    await service.connect(service.getCurrentAdapter()!);
    expect(core.calls.find((c) => c.cmd === 'connect_adapter')?.args).toEqual({ port: null, baudRate: null });
  });

  it('adopts, with no adapter listed, nothing when the core holds nothing', async () => {
    const service = desktopService();
    expect(await service.adoptCoreConnection()).toBe(false);
    expect(service.getState()).toBe('disconnected');
    expect(core.commands()).toEqual(['get_connection_status']);
  });

  it('adopts a lost connection without connecting, and reads the vehicle once the core has it back', async () => {
    vi.useFakeTimers();
    core.handlers.get_connection_status = () => 'lost';
    core.unplug();
    const service = desktopService();
    // As at start with the adapter unplugged: the system lists no port to choose.
    expect(await service.adoptCoreConnection()).toBe(true);
    expect(service.getState()).toBe('lost');
    expect(service.getVehicleInfo()).toBeNull();

    core.plug();
    await vi.advanceTimersByTimeAsync(LINK_POLL_MS);
    expect(service.getState()).toBe('connected');
    expect(service.getVehicleInfo()?.vin).toBe(VIN);
    expect(core.commands()).not.toContain('connect_adapter');
  });

  it("waits for another window's connect still running in the core, then adopts it", async () => {
    vi.useFakeTimers();
    const statuses = ['connecting', 'connecting', 'connecting', 'connected'];
    core.handlers.get_connection_status = () => statuses.shift();
    const service = desktopService();
    const result = service.connect(ADAPTER);
    await vi.advanceTimersByTimeAsync(3_000);
    await result;
    expect(core.commands().filter((c) => c === 'get_connection_status')).toHaveLength(4);
    expect(core.commands()).not.toContain('connect_adapter');
    expect(service.getState()).toBe('connected');
  });

  it.each([
    ['the core is not connected', () => 'disconnected', () => ADAPTER_INFO],
    ['the status cannot be read', () => Promise.reject(new Error('boom')), () => ADAPTER_INFO],
    [
      'the adapter no longer answers',
      () => 'connected',
      () => {
        throw new Error('Adapter not connected');
      },
    ],
  ])('connects anew when %s', async (_name, status, info) => {
    core.handlers.get_connection_status = status;
    let infos = 0;
    core.handlers.get_adapter_info = () => (++infos === 1 ? info() : ADAPTER_INFO);
    const service = desktopService();
    await service.connect(ADAPTER);
    expect(core.calls.find((c) => c.cmd === 'connect_adapter')?.args).toEqual({ port: ADAPTER.port, baudRate: null });
    expect(service.getState()).toBe('connected');
  });

  it('looks only once, at the first connect of the page', async () => {
    core.handlers.get_connection_status = () => 'connected';
    const service = desktopService();
    await service.connect(ADAPTER);
    await service.disconnect();
    core.calls = [];
    await service.connect(ADAPTER);
    expect(core.commands()).not.toContain('get_connection_status');
    expect(core.commands()).toContain('connect_adapter');
  });
});

describe('disconnect and recovery', () => {
  it('ends disconnected and forgets the vehicle even when the core fails', async () => {
    const service = await connected();
    core.handlers.disconnect_adapter = () => {
      throw new Error('boom');
    };
    // A listener that reads the vehicle at once already sees it gone.
    const heard: unknown[] = [];
    service.onStateChange((state) => heard.push([state, service.getVehicleInfo(), service.getCurrentAdapter()]));
    await service.disconnect();
    expect(heard).toEqual([['disconnected', null, null]]);
    expect(service.getState()).toBe('disconnected');
    expect(service.getVehicleInfo()).toBeNull();
    expect(service.getCurrentAdapter()).toBeNull();
    expect(service.getAdapterInfoCached()).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Failed to disconnect adapter:', expect.anything());
  });

  it('refreshes the adapter information every 30 s until disconnected', async () => {
    vi.useFakeTimers();
    const service = await connected();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.commands().filter((c) => c !== 'get_link_state')).toEqual(['get_adapter_info', 'get_adapter_info']);
    await service.disconnect();
    core.calls = [];
    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.calls).toEqual([]);
  });
});

describe('following the adapter link', () => {
  beforeEach(() => vi.useFakeTimers());
  const poll = () => vi.advanceTimersByTimeAsync(LINK_POLL_MS);

  it('is "lost" within a poll and "connected" again once the core reconnects, never connecting itself', async () => {
    const service = await connected();
    const { states } = record(service);
    let events = 0;
    service.onLinkEvent(() => events++);
    await poll();
    expect(states).toEqual([]);

    core.unplug('end of file');
    await poll();
    expect(service.getState()).toBe('lost');
    expect(service.isOperational()).toBe(false);
    expect(service.getLinkState()?.lostReason).toBe('end of file');
    await poll();
    await poll();
    core.plug();
    await poll();
    expect(states).toEqual(['lost', 'connected']);
    expect(events).toBe(2);

    // Lost and back between two looks: only the count tells, and it is told all the same.
    core.unplug();
    core.plug();
    await poll();
    expect(events).toBe(3);
    expect(states).toEqual(['lost', 'connected']);
    expect(core.commands()).not.toContain('connect_adapter');
    expect(core.commands().filter((c) => c === 'get_adapter_info')).toHaveLength(2);
  });

  it.each([
    ['no adapter has the link looked at now', fail('AdapterNotConnected', 'Adapter not connected'), 'lost', ['read_module', 'get_link_state']],
    [
      'so does the missing safety manager',
      fail('AdapterNotConnected', 'Safety manager not initialized. Connect adapter first.'),
      'lost',
      ['read_module', 'get_link_state'],
    ],
    ['another kind waits for the poll', fail('NoData', 'No data received from module 726'), 'connected', ['read_module']],
    ['so do the same words of another kind', fail('Internal', 'Adapter not connected'), 'connected', ['read_module']],
  ])('a command failing while connected: %s', async (_name, failure, state, commands) => {
    const service = await connected();
    core.unplug();
    core.handlers.read_module = () => {
      throw failure;
    };
    await expect(service.readModule('726')).rejects.toThrow(failure.message);
    await vi.advanceTimersByTimeAsync(0);
    expect(service.getState()).toBe(state);
    expect(core.commands()).toEqual(commands);
  });

  it("shows the network the core reports, but not one reported before the user's own switch ended", async () => {
    const service = await connected();
    let redraws = 0;
    service.onStateChange(() => redraws++);
    core.link = { ...core.link, bus: 'MS-CAN' }; // the core read a body module
    await poll();
    expect(service.getAdapterInfoCached()?.activeBus).toBe('MS-CAN');
    expect(redraws).toBe(1);
    core.link = { ...core.link, bus: 'HS-CAN' }; // live data took it back
    await poll();
    expect(service.getAdapterInfoCached()?.activeBus).toBe('HS-CAN');
    await poll();
    expect(redraws).toBe(2);

    let answerLook: (link: LinkState) => void = () => undefined;
    core.handlers.get_link_state = () => new Promise((resolve) => (answerLook = resolve));
    await poll();
    await service.switchBus('MS-CAN');
    answerLook({ ...core.link, bus: 'HS-CAN' });
    await vi.advanceTimersByTimeAsync(0);
    expect(service.getAdapterInfoCached()?.activeBus).toBe('MS-CAN');
  });

  it('lets go when the core holds no adapter any more, and stops looking', async () => {
    const service = await connected();
    core.link = { ...core.link, status: 'disconnected' };
    await poll();
    expect(service.getState()).toBe('disconnected');
    expect(service.getVehicleInfo()).toBeNull();
    core.calls = [];
    await poll();
    await poll();
    expect(core.calls).toEqual([]);
  });

  it('restores an interrupted write while the link works, and refuses while it is lost', async () => {
    const service = await connected();
    core.handlers.restore_interrupted_write = () => OK_WRITE;
    const { states } = record(service);
    expect(await service.restoreInterruptedWrite('iw-1')).toEqual(OK_WRITE);
    expect(core.calls).toContainEqual({ cmd: 'restore_interrupted_write', args: { id: 'iw-1' } });
    expect(states).toEqual(['writing', 'connected']);

    core.unplug();
    await poll();
    core.calls = [];
    await expect(service.restoreInterruptedWrite('iw-1')).rejects.toThrow('Cannot restore module: Connection state is lost');
    expect(core.commands()).not.toContain('restore_interrupted_write');
  });
});

describe('adapter information and bus switching', () => {
  it.each([
    ['getAdapterInfo', (s: ConnectionService) => s.getAdapterInfo(), 'Cannot get adapter info: Connection state is disconnected'],
    ['switchBus', (s: ConnectionService) => s.switchBus('MS-CAN'), 'Cannot switch bus: Connection state is disconnected'],
    ['readModule', (s: ConnectionService) => s.readModule('726'), 'Cannot read module: Connection state is disconnected'],
    ['writeModule', (s: ConnectionService) => s.writeModule('726', MODULE_726), 'Cannot write module: Connection state is disconnected'],
    ['createBackup', (s: ConnectionService) => s.createBackup(VIN, '726'), 'Cannot create backup: Connection state is disconnected'],
  ])('%s refuses when not operational', async (_name, operation, message) => {
    await expect(operation(desktopService())).rejects.toThrow(message);
    expect(core.calls).toEqual([]);
  });

  it('switches the bus through the core and redraws with the same state', async () => {
    const service = await connected();
    const { states } = record(service);
    await service.switchBus('MS-CAN');
    expect(core.calls).toEqual([{ cmd: 'switch_bus', args: { bus: 'MS-CAN' } }]);
    expect(service.getAdapterInfoCached()?.activeBus).toBe('MS-CAN');
    expect(states).toEqual(['connected']);
  });

  it('reports a failed switch', async () => {
    const service = await connected();
    core.handlers.switch_bus = () => {
      throw new Error('Adapter not connected');
    };
    await expect(service.switchBus('MS-CAN')).rejects.toThrow('Failed to switch to MS-CAN: Adapter not connected');
    expect(service.getAdapterInfoCached()?.activeBus).toBe('HS-CAN');
  });

  it('refuses a bus name the core does not know', async () => {
    const service = await connected();
    await expect(service.switchBus('LS-CAN' as never)).rejects.toThrow('Failed to switch to LS-CAN');
    expect(core.calls).toEqual([]);
  });
});

describe('readModule', () => {
  it('reads the As-Built blocks of a module', async () => {
    core.handlers.read_module = () => MODULE_726;
    const service = await connected();
    const { states } = record(service);
    const result = await service.readModule('726');
    expect(core.calls).toEqual([{ cmd: 'read_module', args: { moduleId: '726' } }]);
    expect(result.module).toBe('726');
    expect(result.data).toEqual(MODULE_726);
    expect(result.timestamp).toBeInstanceOf(Date);
    expect(states).toEqual(['reading', 'connected']);
  });

  it("tells the error listeners of the core's failure and stays connected", async () => {
    core.handlers.read_module = () => {
      throw new Error('Timeout waiting for response to 22DE01');
    };
    const service = await connected();
    const { states, errors } = record(service);
    await expect(service.readModule('720')).rejects.toThrow(
      'Failed to read module 720: Timeout waiting for response to 22DE01',
    );
    expect(errors).toEqual([
      { code: 'OPERATION_FAILED', message: 'Timeout waiting for response to 22DE01', recoverable: true },
    ]);
    expect(states).toEqual(['reading', 'connected']);
  });

  it.each(['', '726\rATZ', '7260', 'ZZZ'])('sends no request for the module address %j', async (address) => {
    const service = await connected();
    await expect(service.readModule(address)).rejects.toThrow('Invalid module address');
    expect(core.calls).toEqual([]);
    expect(service.getState()).toBe('connected');
  });

  it('answers the sample blocks in the demo', async () => {
    vi.useFakeTimers();
    const service = demoService();
    const connecting = service.connect(ADAPTER);
    await vi.advanceTimersByTimeAsync(2000);
    await connecting;
    const reading = service.readModule('726');
    await vi.advanceTimersByTimeAsync(1500);
    expect((await reading).data.blocks).toEqual([
      { block_number: 1, data: '7D0D000003010341' },
      { block_number: 2, data: '0000000000000000' },
      { block_number: 3, data: '0000000000000000' },
      { block_number: 4, data: '01C0000000000000' },
      { block_number: 5, data: '0000000000000000' },
    ]);
  });
});

describe('readBlocks', () => {
  it('reads the named blocks by identifier through the core', async () => {
    const answer: ModuleData = { module_id: '726', blocks: [{ block_number: 67, data: '20012AC10C' }] };
    core.handlers.read_blocks = () => answer;
    const service = await connected();
    const { states } = record(service);
    expect(await service.readBlocks('726', [67, 52])).toEqual(answer.blocks);
    expect(core.calls).toEqual([{ cmd: 'read_blocks', args: { moduleId: '726', blocks: [67, 52] } }]);
    expect(states).toEqual(['reading', 'connected']);
  });

  it("reports a module that does not answer with the core's reason", async () => {
    core.handlers.read_blocks = () => {
      throw new Error('No data received from module 7A7');
    };
    const service = await connected();
    const { errors } = record(service);
    await expect(service.readBlocks('7A7', [1])).rejects.toThrow('Failed to read module 7A7: No data received from module 7A7');
    expect(errors).toHaveLength(1);
    expect(service.getState()).toBe('connected');
  });

  it.each([
    ['a module address that is not three hex digits', '726;ATZ', [1], 'Invalid module address'],
    ['a block number out of range', '726', [256], 'Invalid block number'],
    ['a block number that is not whole', '726', [1.5], 'Invalid block number'],
  ])('sends nothing for %s', async (_name, module, blocks, reason) => {
    const service = await connected();
    await expect(service.readBlocks(module, blocks)).rejects.toThrow(reason);
    expect(core.calls).toEqual([]);
  });

  it('refuses when not connected', async () => {
    await expect(demoService().readBlocks('726', [1])).rejects.toThrow('Cannot read module: Connection state is disconnected');
  });

  describe('in the demo', () => {
    const truckBlock = (module: string, block: number): string => {
      const modules = (demoTruck as unknown as { modules: { address: string; as_built: Record<string, string> }[] }).modules;
      const did = `DE${block.toString(16).toUpperCase().padStart(2, '0')}`;
      return modules.find((m) => m.address === module)!.as_built[did].toUpperCase();
    };

    async function demo() {
      vi.useFakeTimers();
      const service = demoService();
      const connecting = service.connect(ADAPTER);
      await vi.advanceTimersByTimeAsync(2000);
      await connecting;
      const read = async (module: string, blocks: number[]) => {
        const reading = service.readBlocks(module, blocks);
        reading.catch(() => undefined);
        await vi.advanceTimersByTimeAsync(300);
        return reading;
      };
      return { service, read };
    }

    it("answers the simulated truck's blocks on either network, in the order asked, and nothing from a module it lacks", async () => {
      const { read } = await demo();
      expect(await read('7E0', [3, 0xee, 1])).toEqual([
        { block_number: 3, data: truckBlock('7E0', 3) },
        { block_number: 1, data: truckBlock('7E0', 1) },
      ]);
      expect(await read('726', [1])).toEqual([{ block_number: 1, data: truckBlock('726', 1) }]);
      await expect(read('7FF', [1])).rejects.toThrow('Failed to read module 7FF: No data received from module 7FF');
      expect(core.calls).toEqual([]);
    });

    it('reads back what a write left, the checksum corrected only where the block keeps one', async () => {
      const { service, read } = await demo();
      const kept = truckBlock('7E0', 1);
      expect(keepsChecksum(kept)).toBe(true);
      const changed = `${kept.slice(0, 2)}7F${kept.slice(4, -2)}00`;
      const writing = service.writeModule('7E0', [{ block_number: 1, data: changed }]);
      await vi.advanceTimersByTimeAsync(3500);
      await writing;
      expect(await read('7E0', [1])).toEqual([{ block_number: 1, data: withChecksum(changed) }]);

      const data = truckBlock('7C4', 2); // the transfer case keeps no checksum: its last byte is data
      expect(keepsChecksum(data)).toBe(false);
      const written = `${data.slice(0, -2)}${data.endsWith('77') ? '78' : '77'}`;
      const again = service.writeModule('7C4', [{ block_number: 2, data: written }], { verifyWrite: false });
      await vi.advanceTimersByTimeAsync(2000);
      await again;
      expect(await read('7C4', [2])).toEqual([{ block_number: 2, data: written }]);
    });
  });
});

describe('writeModule', () => {
  async function writer(info: Partial<AdapterInfo> = {}) {
    core.handlers.get_adapter_info = () => ({ ...ADAPTER_INFO, ...info });
    core.handlers.read_module = () => MODULE_726;
    core.handlers.write_module = () => OK_WRITE;
    return connected();
  }

  it('writes the block list with automatic backup, the core verifying it', async () => {
    const service = await writer();
    const { states } = record(service);
    expect(await service.writeModule('726', MODULE_726)).toEqual(OK_WRITE);
    expect(core.calls).toEqual([
      {
        cmd: 'write_module',
        args: {
          moduleId: '726',
          blocks: [
            [1, '7D0D000003010391'],
            [2, '010203040A'],
          ],
          autoBackup: true,
        },
      },
    ]);
    expect(states).toEqual(['writing', 'connected']);
    expect(console.log).toHaveBeenCalledWith('[SAFETY] Write verification PASSED for 726');
  });

  const refused = (...failures: [ErrorKind, string][]): WriteResult => ({
    ...OK_WRITE,
    success: false,
    verification_passed: false,
    errors: failures.map(([, message]) => message),
    error_details: failures.map(([kind, message]) => ({ block: null, kind, message })),
  });
  const BATTERY =
    'SAFETY ABORT: Battery voltage too low for writing (11.3V). Minimum 11.5V required. Start the engine or connect a battery charger before programming modules.';

  it.each([
    [
      'a read-back that does not match',
      refused(['VerificationFailed', 'Verification failed: data mismatch']),
      'Write verification failed for 726:\nVerification failed: data mismatch',
    ],
    [
      'a read-back that could not be made',
      refused(['VerificationFailed', 'Verification failed: No data received from module 726']),
      'Write verification failed for 726:\nVerification failed: No data received from module 726',
    ],
    [
      'a block not confirmed besides a failed read-back',
      refused(['WriteFailed', 'Block 2: its write failed (x), and it could not be read back'], ['VerificationFailed', 'Verification failed: data mismatch']),
      'Block 2: its write failed (x), and it could not be read back; Verification failed: data mismatch',
    ],
    ['a low battery', refused(['WriteFailed', BATTERY]), BATTERY],
    [
      'a rejected block',
      refused(['ModuleError', 'Block 2 write failed: Module error code: 0x31 - Request out of range (invalid block number or data)']),
      'Block 2 write failed: Module error code: 0x31 - Request out of range (invalid block number or data)',
    ],
    ['no reason', refused(), 'Write failed'],
  ])("fails with the core's reason for %s and reads nothing back itself", async (_name, answer, reason) => {
    const service = await writer();
    core.handlers.write_module = () => answer;
    const { errors } = record(service);
    const failure = await service.writeModule('726', MODULE_726, { verifyWrite: false }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ModuleWriteError);
    expect(failure).toMatchObject({ message: `Failed to write module 726: ${reason}`, result: answer });
    expect(errors).toEqual([{ code: 'OPERATION_FAILED', message: reason, recoverable: true }]);
    expect(core.commands()).toEqual(['write_module']);
    expect(service.getState()).toBe('connected');
  });

  it.each([
    ['invalid checksum byte', '0102030407'],
    ['no checksum byte at all', '0102'],
  ])('leaves the checksum of a block with an %s to the core', async (_name, data) => {
    const service = await writer();
    await service.writeModule('726', [{ block_number: 2, data }]);
    expect(core.calls[0].args.blocks).toEqual([[2, data]]);
  });

  it.each([
    ['no blocks', '726', []],
    ['an empty module', '', MODULE_726.blocks],
    ['a module address that is not three hex digits', '726;ATZ', MODULE_726.blocks],
    ['a block that is not hex', '726', [{ block_number: 1, data: '7D0G' }]],
    ['a block number out of range', '726', [{ block_number: 256, data: '0102' }]],
  ])('refuses %s before any command', async (_name, module, blocks) => {
    const service = await writer();
    await expect(service.writeModule(module, blocks)).rejects.toThrow('Invalid module address or data for write operation');
    expect(core.calls).toEqual([]);
  });

  it.each([
    [10.9, true],
    [11.5, true],
    [12.6, false],
  ])('leaves the battery at %s V to the core, warning when it is low', async (voltage, warned) => {
    const service = await writer({ voltage });
    await service.writeModule('726', MODULE_726);
    expect(core.commands()).toEqual(['write_module']);
    expect(console.warn).toHaveBeenCalledTimes(warned ? 1 : 0);
    if (warned) expect(console.warn).toHaveBeenCalledWith(`[HEALTH] Low battery voltage: ${voltage}V`);
  });

  describe('a write the lost link cuts off', () => {
    const CUT: InterruptedWrite = {
      id: 'iw-1',
      moduleId: '726',
      operation: 'write',
      blocksWritten: [1],
      blocksNotWritten: [2],
      backupPath: '/backups/726_20250131_140509.json',
      at: '2025-01-31T14:05:09Z',
    };
    const LOST_WRITE: WriteResult = {
      ...OK_WRITE,
      success: false,
      verification_passed: false,
      errors: ['Block 2: the link was lost during its write (x)', 'Connection lost during write operation'],
      error_details: [
        { block: 2, kind: 'AdapterDisconnected', message: 'Block 2: the link was lost during its write (x)' },
        { block: null, kind: 'AdapterDisconnected', message: 'Connection lost during write operation' },
      ],
    };

    it.each([
      ['with its record', { ...LOST_WRITE, interrupted: CUT }, /^Write to Body Control Module \(726\) was interrupted: .* Written: 01\. Not written: 02\./],
      ['without one', LOST_WRITE, /^Failed to write module 726: Block 2: the link was lost/],
    ])('follows the core into "lost" at once and writes nothing back (%s)', async (_name, answer, message) => {
      const service = await writer();
      const { states } = record(service);
      let events = 0;
      service.onLinkEvent(() => events++);
      core.handlers.write_module = () => {
        core.unplug();
        return answer;
      };
      const failure = await service.writeModule('726', MODULE_726).catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(ModuleWriteError);
      expect((failure as ModuleWriteError).message).toMatch(message);
      expect((failure as ModuleWriteError).result).toEqual(answer);
      expect(states).toEqual(['writing', 'lost']);
      expect(events).toBeGreaterThan(0);
      // The core reconnects by itself: the page neither connects nor rolls back.
      expect(core.commands()).toEqual(['write_module', 'get_link_state']);
    });

    it.each<[string, WriteResult, boolean]>([
      ['a record of the cut', { ...LOST_WRITE, error_details: [], interrupted: CUT }, true],
      ['a lost link among its failures', LOST_WRITE, true],
      [
        'the same words of another kind',
        refused(['WriteFailed', 'Connection lost during write operation']),
        false,
      ],
    ])('an answer elsewhere with %s has the link looked at or not', async (_name, answer, looks) => {
      const service = await writer();
      let events = 0;
      service.onLinkEvent(() => events++);
      await service.noteWriteResult(answer);
      expect(core.commands()).toEqual(looks ? ['get_link_state'] : []);
      expect(events > 0).toBe(looks);
    });
  });

  it('writes in the demo and reads the written blocks back', async () => {
    vi.useFakeTimers();
    const service = demoService();
    const connecting = service.connect(ADAPTER);
    await vi.advanceTimersByTimeAsync(2000);
    await connecting;
    const write = service.writeModule('720', [{ block_number: 1, data: '0102030407' }]);
    await vi.advanceTimersByTimeAsync(3500);
    // No core, so no backup file.
    expect(await write).toEqual({ success: true, backup_created: false, backup_path: null, verification_passed: true, errors: [], error_details: [] });
    const read = service.readModule('720');
    await vi.advanceTimersByTimeAsync(1500);
    expect((await read).data.blocks).toEqual([{ block_number: 1, data: '010203040A' }]);
    expect(core.calls).toEqual([]);
  });
});

describe('createBackup', () => {
  it('reads the module and has the core write the backup file', async () => {
    core.handlers.read_module = () => MODULE_726;
    core.handlers.create_backup = ({ moduleId }) => ({
      timestamp: '2025-01-31T14:05:09Z',
      module_id: moduleId,
      data: MODULE_726,
      metadata: { vin: VIN, adapter_info: 'ELM327 v1.5 - ISO 15765-4 (CAN 11/500)', user_notes: null },
    });
    const service = await connected();
    const backup = await service.createBackup(VIN, '726');
    expect(core.calls).toEqual([
      { cmd: 'read_module', args: { moduleId: '726' } },
      { cmd: 'create_backup', args: { moduleId: '726', blocks: namedBlocks('726') } },
    ]);
    expect(backup).toEqual({ vin: VIN, moduleAddress: '726', data: MODULE_726, timestamp: expect.any(String) });
    expect(Number.isNaN(Date.parse(backup.timestamp))).toBe(false);
  });

  it('reports a failed backup', async () => {
    core.handlers.read_module = () => MODULE_726;
    core.handlers.create_backup = () => {
      throw new Error('Safety manager not initialized. Connect adapter first.');
    };
    const service = await connected();
    await expect(service.createBackup(VIN, '726')).rejects.toThrow(
      'Failed to create backup: Safety manager not initialized. Connect adapter first.',
    );
  });
});

describe('module operations last as long as the core takes', () => {
  // Minutes: a slow module on MS-CAN, many blocks, the core's own retries and time-outs.
  const SLOW_MS = 7 * 60_000;
  const BACKUP = { timestamp: '2025-01-31T14:05:09Z', module_id: '726', data: MODULE_726, metadata: {} };

  it.each([
    ['readModule', (s: ConnectionService) => s.readModule('726'), SLOW_MS],
    ['writeModule', (s: ConnectionService) => s.writeModule('726', MODULE_726), SLOW_MS],
    // A backup reads the module, then has the core write the file: two slow calls.
    ['createBackup', (s: ConnectionService) => s.createBackup(VIN, '726'), 2 * SLOW_MS],
  ])('%s succeeds when the core answers after minutes', async (_name, operation, total) => {
    vi.useFakeTimers();
    core.handlers.read_module = () => after(SLOW_MS, MODULE_726);
    core.handlers.write_module = () => after(SLOW_MS, OK_WRITE);
    core.handlers.create_backup = () => after(SLOW_MS, BACKUP);
    const service = await connected();
    let settled: 'ok' | 'failed' | null = null;
    operation(service).then(
      () => (settled = 'ok'),
      () => (settled = 'failed'),
    );
    await vi.advanceTimersByTimeAsync(total - 1);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe('ok');
    expect(service.getState()).toBe('connected');
  });
});

// Every operation that talks to modules sends one command per step and leaves the choice of network
// to the core, which puts the adapter on each module's network itself: the page never sends
// switch_bus on its own account.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BlockData } from '../bridge';
import { findEditorModule } from '../data/editorModules';
import type { ModRecord } from '../data/modTypes';
import { readEditorModule, writeEditorModule } from '../screens/AsBuilt/editorConnection';
import { emergencyRestore, loadBackup, planRestore } from '../screens/Backups/restoreFlow';
import { createManualBackups } from './backupRecords';
import { readBackup, restoreBackup } from './backups';
import { ConnectionService } from './connectionService';
import { diagnosticsService, scanVehicle } from './diagnosticsService';
import { createModEngine } from './modEngine';
import { SafetyLog } from './safetyLog';
import { scanStore } from './scanStore';
import { runQuickTroubleshoot } from './troubleshoot';

/** The core behind the bridge: a truck whose modules all answer, and the commands sent to it. */
const core = vi.hoisted(() => {
  const commands: string[] = [];
  const blocks = new Map<string, Map<number, string>>([['726', new Map([[0x43, '5A0110203040504B']])]]);
  const OK = { success: true, backup_created: true, backup_path: null, verification_passed: true, errors: [] };
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_connection_status: () => 'disconnected',
    connect_adapter: () => ({ version: 'ELM327 v1.5', protocol: 'ISO 15765-4 (CAN 11/500)', voltage: 12.6 }),
    get_adapter_info: () => ({ version: 'ELM327 v1.5', protocol: 'ISO 15765-4 (CAN 11/500)', voltage: 12.6 }),
    read_vin: () => '1FTFW1E50PFA12345',
    list_backups_offline: () => ['/backups/726_20250131_140509.json'],
    read_blocks: ({ moduleId, blocks: wanted }) => {
      const held = blocks.get(String(moduleId)) ?? new Map<number, string>();
      const numbers = (wanted as number[]).filter((n) => held.has(n));
      return { module_id: moduleId, blocks: numbers.map((n) => ({ block_number: n, data: held.get(n) })) };
    },
    read_module: ({ moduleId }) => ({ module_id: moduleId, blocks: [{ block_number: 1, data: '0102' }] }),
    write_module: ({ moduleId, blocks: written }) => {
      const held = blocks.get(String(moduleId)) ?? new Map<number, string>();
      for (const [n, data] of written as [number, string][]) held.set(n, data);
      blocks.set(String(moduleId), held);
      return OK;
    },
    create_backup: () => ({}),
    read_backup: () => ({
      timestamp: '2025-01-31T14:05:09Z',
      module_id: '726',
      data: { module_id: '726', blocks: [{ block_number: 0x43, data: '5A0210203040504C' }] },
      metadata: { vin: '1FTFW1E50PFA12345', adapter_info: null, user_notes: null },
    }),
    restore_backup: () => OK,
    read_voltage_cmd: () => 12.6,
    send_can_frame: () => ['41 00 BE 3E B8 13'],
    scan_modules: () => [
      { address: '7E0', name: 'PCM', protocol: 'ISO 15765-4 CAN', status: 'fault', dtc_count: 1, firmware_version: null },
      // A body module on MS-CAN, found by the core's scan there; it refused the OBD probe.
      { address: '726', name: 'BCM', protocol: 'ISO 15765-4 CAN', status: 'unknown', dtc_count: 0, firmware_version: null },
    ],
    read_dtcs: ({ moduleAddress }) => ({ module_address: moduleAddress, module_name: '', dtcs: [] }),
    switch_bus: () => null,
    disconnect_adapter: () => null,
  };
  const call = async (cmd: string, args: Record<string, unknown> = {}) => {
    commands.push(cmd);
    const handler = handlers[cmd];
    if (!handler) throw new Error(`unexpected command ${cmd}`);
    return handler(args);
  };
  return { commands, call };
});

vi.mock('../bridge', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../bridge')>()),
  isDesktopShell: () => true,
  invoke: core.call,
  desktopInvoke: core.call,
}));

const HONK: ModRecord = {
  id: 'double-honk-delete',
  name: 'Double Honk Delete',
  description: '',
  longDescription: '',
  category: 'Comfort',
  riskLevel: 'green',
  complexity: 'beginner',
  supportedGenerations: [],
  compatibleGenerations: [],
  models: ['F-150'],
  modulesAffected: [],
  parameters: [{ address: '726-43-01', beforeValue: '01xx', afterValue: '02xx', description: 'Horn chirp on lock' }],
  reversible: true,
  tags: [],
  confirmed: true,
};

const BCM = findEditorModule('726')!;
const log = () => new SafetyLog({ storage: () => null });
// The VIN is not looked up online here.
const connection = new ConnectionService({ decodeOnline: () => new Promise(() => undefined) });
const restoreDeps = () => ({ conn: connection, readBackup, restoreBackup, log: log() });

beforeAll(async () => {
  // No link poll runs: every command sent is an operation's own.
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  await connection.connect({ id: 'adapter-0', name: 'OBD-II Adapter', type: 'usb', connected: false, port: '/dev/ttyUSB0' });
});

afterAll(async () => {
  await connection.disconnect();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

beforeEach(() => {
  core.commands.length = 0;
});

describe('commands per operation', () => {
  it.each<[string, () => Promise<unknown>, string[]]>([
    [
      'a mod on the BCM (MS-CAN): preview read, then read, write, verify read',
      async () => {
        const engine = createModEngine({ connection, safetyLog: log(), setModApplied: () => undefined });
        await engine.applyMod(HONK, await engine.previewMod(HONK));
      },
      ['read_blocks', 'read_blocks', 'write_module', 'read_blocks'],
    ],
    [
      'a manual backup of six modules on both networks',
      () => createManualBackups(),
      Array<string>(6).fill('create_backup'),
    ],
    [
      'a restore of a BCM backup: file, current blocks, write',
      async () => {
        const deps = restoreDeps();
        await emergencyRestore(await planRestore(await loadBackup('726_20250131_140509.json', deps), deps), deps);
      },
      ['read_backup', 'read_blocks', 'restore_backup'],
    ],
    [
      'the quick troubleshoot over both networks: voltage, then the same scan as the DTC scanner',
      () => {
        scanStore.reset();
        return runQuickTroubleshoot(() => undefined);
      },
      ['read_voltage_cmd', 'scan_modules', 'read_dtcs', 'read_dtcs'],
    ],
    [
      'the DTC scanner: one module scan of both networks, then a code read per faulty module and per module that refused the OBD probe',
      () => scanVehicle('stored', { service: diagnosticsService }),
      ['scan_modules', 'read_dtcs', 'read_dtcs'],
    ],
    [
      'an editor read and write of the BCM (the named blocks the module read did not answer in one call)',
      async () => {
        const blocks: BlockData[] = await readEditorModule(BCM, [], connection);
        await writeEditorModule(BCM, blocks, connection);
      },
      ['read_module', 'read_blocks', 'write_module'],
    ],
  ])('%s', async (_operation, run, commands) => {
    await run();
    expect(core.commands).toEqual(commands);
    expect(core.commands).not.toContain('switch_bus');
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError, type BlockData, type CANBus, type ErrorKind, type WriteResult } from '../../bridge';
import { ModuleReadError } from '../../services/connectionService';
import { findEditorModule } from '../../data/editorModules';
import {
  forgetModuleNetworks,
  moduleNetwork,
  readEditorBlocks,
  readEditorModule,
  writeEditorModule,
  type EditorConnection,
} from './editorConnection';
import { progressLine } from './writeProgress';

/** A vehicle whose modules answer only on their own network; refusals where told. */
function fakeVehicle(modules: Record<string, { bus: CANBus; blocks: Record<number, string>; refuse?: [ErrorKind, string] }>) {
  let bus: CANBus = 'HS-CAN';
  const log: string[] = [];
  let inExclusive = 0;
  const reach = (id: string) => {
    const m = modules[id];
    // As the connection service raises them: its words in front, the core's failure as the cause.
    const failure = (kind: ErrorKind, message: string) => new ModuleReadError(id, new CommandError('read_module', { kind, message }));
    if (m?.refuse) throw failure(...m.refuse);
    if (!m || m.bus !== bus) throw failure('NoData', `No data received from module ${id}`);
    return m;
  };
  const conn: EditorConnection = {
    isOperational: () => true,
    switchBus: async (next) => {
      if (inExclusive === 0) throw new Error('network switched outside the exclusive section');
      bus = next;
      log.push(`switch ${next}`);
    },
    readModule: async (id) => {
      log.push(`read ${id}`);
      const m = reach(id);
      const blocks: BlockData[] = [];
      for (let n = 1; n <= 20 && m.blocks[n] !== undefined; n++) blocks.push({ block_number: n, data: m.blocks[n] });
      return { module: id, data: { module_id: id, blocks }, timestamp: new Date() };
    },
    readBlocks: async (id, numbers) => {
      log.push(`blocks ${id} ${numbers.join(',')}`);
      const m = reach(id);
      return numbers.filter((n) => m.blocks[n] !== undefined).map((n) => ({ block_number: n, data: m.blocks[n] }));
    },
    writeModule: vi.fn(async (): Promise<WriteResult> => ({ success: true, backup_created: true, backup_path: 'x', verification_passed: true, errors: [], error_details: [] })),
    exclusive: async <T,>(work: () => Promise<T>) => {
      inExclusive += 1;
      try {
        return await work();
      } finally {
        inExclusive -= 1;
      }
    },
  };
  return { conn, log };
}

const BECM = findEditorModule('7E4')!; // expected on HS-CAN
const BCM = findEditorModule('726')!;

beforeEach(() => forgetModuleNetworks());

describe('reaching a module', () => {
  it('tries the other network once when the module is silent, then goes there directly', async () => {
    const { conn, log } = fakeVehicle({ '7E4': { bus: 'MS-CAN', blocks: { 1: '0102' } } });
    await expect(readEditorModule(BECM, [], conn)).resolves.toEqual([{ block_number: 1, data: '0102' }]);
    expect(log).toEqual(['switch HS-CAN', 'read 7E4', 'switch MS-CAN', 'read 7E4']);
    expect(moduleNetwork(BECM)).toBe('MS-CAN');

    log.length = 0;
    await writeEditorModule(BECM, [{ block_number: 1, data: '0103' }], conn);
    expect(log).toEqual(['switch MS-CAN']);
    expect(conn.writeModule).toHaveBeenCalledWith('7E4', [{ block_number: 1, data: '0103' }], { autoBackup: true });
  });

  const BOTH = ['switch MS-CAN', 'read 726', 'switch HS-CAN', 'read 726'];
  it.each<[string, [ErrorKind, string], string[]]>([
    ['a negative response', ['ModuleError', 'Module error code: 0x22 - Conditions not correct'], ['switch MS-CAN', 'read 726']],
    ['a denied security access', ['SecurityAccessDenied', 'Security access denied for module 726'], ['switch MS-CAN', 'read 726']],
    ['silence, whatever its words', ['NoData', 'Module error code: refused, rejected'], BOTH],
  ])('after %s looks on the other network or not by its kind, and reports the first network’s reason', async (_name, refuse, log) => {
    const vehicle = fakeVehicle({ '726': { bus: 'MS-CAN', blocks: {}, refuse } });
    await expect(readEditorModule(BCM, [], vehicle.conn)).rejects.toThrow(`Failed to read module 726: ${refuse[1]}`);
    expect(vehicle.log).toEqual(log);
  });

  it('looks on the other network for a module that is not there, and reports the first network’s reason', async () => {
    const absent = fakeVehicle({});
    await expect(readEditorModule(BCM, [], absent.conn)).rejects.toThrow('No data received from module 726');
    expect(absent.log).toEqual(BOTH);
    expect(moduleNetwork(BCM)).toBe('MS-CAN');
  });

  it('reads named blocks past the module read by identifier, on the network the module answered', async () => {
    const { conn, log } = fakeVehicle({ '726': { bus: 'MS-CAN', blocks: { 1: '01', 2: '02', 0x40: '0011', 0x51: 'AA' } } });
    const blocks = await readEditorModule(BCM, [1, 0x40, 0x41], conn);
    expect(blocks.map((b) => b.block_number)).toEqual([1, 2, 0x40]);
    expect(log).toEqual(['switch MS-CAN', 'read 726', 'blocks 726 64,65']);

    log.length = 0;
    await expect(readEditorBlocks(BCM, [0x51], conn)).resolves.toEqual([{ block_number: 0x51, data: 'AA' }]);
    expect(log).toEqual(['switch MS-CAN', 'blocks 726 81']);
  });
});

describe('write progress line', () => {
  const at = (step: 'backup' | 'session' | 'write' | 'verify', block: number | null = null, done = 0, total = 0) => ({
    module_id: '726',
    step,
    block,
    blocks_done: done,
    blocks_total: total,
  });
  it.each([
    [null, 'Writing to BCM...'],
    [at('backup', null, 0, 2), 'Backing up BCM...'],
    [at('session', null, 0, 2), 'Opening a programming session...'],
    [at('write', 67, 1, 2), 'Writing block 43 (2 of 2)...'],
    [at('verify', null, 0, 2), 'Verifying...'],
  ])('%j → %s', (progress, line) => {
    expect(progressLine(progress, 'BCM')).toBe(line);
  });
});

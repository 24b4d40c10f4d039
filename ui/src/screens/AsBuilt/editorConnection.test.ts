import { describe, expect, it, vi } from 'vitest';
import { CommandError, type BlockData, type ErrorKind, type WriteResult } from '../../bridge';
import { ModuleReadError } from '../../services/connectionService';
import { findEditorModule } from '../../data/editorModules';
import { progressLine } from '../../services/writeProgress';
import { readEditorBlocks, readEditorModule, writeEditorModule, type EditorConnection } from './editorConnection';

/** The vehicle behind the core, which reaches each module on its own network; refusals where told. */
function fakeVehicle(modules: Record<string, { blocks: Record<number, string>; refuse?: [ErrorKind, string] }>) {
  const log: string[] = [];
  const reach = (id: string) => {
    const m = modules[id];
    // As the connection service raises them: its words in front, the core's failure as the cause.
    const failure = (kind: ErrorKind, message: string) => new ModuleReadError(id, new CommandError('read_module', { kind, message }));
    if (m?.refuse) throw failure(...m.refuse);
    if (!m) throw failure('NoData', `No data received from module ${id}`);
    return m;
  };
  const conn: EditorConnection = {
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
    writeModule: vi.fn(async (id: string): Promise<WriteResult> => {
      log.push(`write ${id}`);
      return { success: true, backup_created: true, backup_path: 'x', verification_passed: true, errors: [], error_details: [] };
    }),
  };
  return { conn, log };
}

const BECM = findEditorModule('7E4')!;
const BCM = findEditorModule('726')!;

describe('reaching a module', () => {
  it('reads the blocks named for the module past the module read by identifier, and writes with one call each', async () => {
    // The module read stops at its first gap (03); 43 is the block the mods change, 51 no one names for the BCM.
    const { conn, log } = fakeVehicle({ '726': { blocks: { 1: '01', 2: '02', 0x43: '0011', 0x51: 'AA' } } });
    const blocks = await readEditorModule(BCM, [0xe0], conn);
    expect(blocks.map((b) => b.block_number)).toEqual([1, 2, 0x43]);
    const asked = log[1].split(' ')[2].split(',').map(Number);
    expect(asked).toEqual([...asked].sort((a, b) => a - b));
    expect(asked).toEqual(expect.arrayContaining([0x18, 0x43, 0x71, 0xe0]));
    expect(asked).not.toContain(1); // answered by the module read
    await expect(readEditorBlocks(BCM, [0x51], conn)).resolves.toEqual([{ block_number: 0x51, data: 'AA' }]);
    await writeEditorModule(BCM, [{ block_number: 1, data: '0103' }], conn);
    expect(log.map((l) => l.split(' ').slice(0, 2).join(' '))).toEqual(['read 726', 'blocks 726', 'blocks 726', 'write 726']);
    expect(conn.writeModule).toHaveBeenCalledWith('726', [{ block_number: 1, data: '0103' }], { autoBackup: true });
  });

  it.each([
    ['a refusal', { '7E4': { blocks: {}, refuse: ['ModuleError', 'Module error code: 0x22 - Conditions not correct'] as [ErrorKind, string] } }, 'Module error code: 0x22'],
    ['silence', {}, 'No data received from module 7E4'],
  ])('passes on %s as it came, after one read', async (_case, modules, reason) => {
    const { conn, log } = fakeVehicle(modules);
    await expect(readEditorModule(BECM, [], conn)).rejects.toThrow(reason);
    expect(log).toEqual(['read 7E4']);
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

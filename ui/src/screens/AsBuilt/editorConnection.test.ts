import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError, type BlockData, type ErrorKind, type WriteResult } from '../../bridge';
import { backupNotes } from '../../services/backupNotes';
import { ModuleReadError, ModuleWriteError } from '../../services/connectionService';
import { SafetyLog } from '../../services/safetyLog';
import { findEditorModule } from '../../data/editorModules';
import { progressLine } from '../../services/writeProgress';
import { readEditorBlocks, readEditorModule, writeEditorModule, type EditorConnection, type EditorWriteOrigin } from './editorConnection';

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

describe('the history of editor writes', () => {
  const VIN = '1FTFW1E50PFA12345';
  const BACKUP = '/data/kestrune/backups/726_20250601_120000.json';
  const answer = (over: Partial<WriteResult> = {}): WriteResult => ({
    success: true,
    backup_created: true,
    backup_path: BACKUP,
    verification_passed: true,
    errors: [],
    error_details: [],
    ...over,
  });
  const setup = (write: () => Promise<WriteResult>) => {
    const log = new SafetyLog({ storage: () => null });
    const conn = { ...fakeVehicle({}).conn, writeModule: vi.fn(write) };
    return { log, conn, history: { log, vin: () => VIN } };
  };

  beforeEach(() => {
    const held = new Map<string, string>();
    vi.stubGlobal('localStorage', { getItem: (k: string) => held.get(k) ?? null, setItem: (k: string, v: string) => held.set(k, v) });
    return () => vi.unstubAllGlobals();
  });

  it.each<[string, EditorWriteOrigin, string, string]>([
    ['the user\'s edits', { kind: 'edit' }, 'As-Built changes written to Body Control Module (726)', 'Before an As-Built editor write'],
    [
      'a quick preset',
      { kind: 'preset', name: 'Bambi Mode' },
      'Preset "Bambi Mode" written to Body Control Module (726)',
      'Before an As-Built editor write (Preset "Bambi Mode")',
    ],
    [
      'a tire size',
      { kind: 'tire-size', value: '0A1B' },
      'Tire size value 0A1B written to Body Control Module (726)',
      'Before an As-Built editor write (Tire size value 0A1B)',
    ],
  ])('logs a write of %s with the backup made before it and its reason', async (_case, origin, written, reason) => {
    const t = setup(async () => answer());
    await writeEditorModule(BCM, [{ block_number: 1, data: '0103' }], t.conn, origin, t.history);
    expect(t.log.getEntries()).toEqual([
      expect.objectContaining({ action: 'backup_created', vin: VIN, success: true, message: `${reason}: backup of 726 saved (726_20250601_120000)` }),
      expect.objectContaining({ action: 'module_written', vin: VIN, module: '726', success: true, message: written }),
    ]);
    expect(backupNotes()['726_20250601_120000.json']).toMatchObject({ vin: VIN, first: false, reason: { kind: 'editor' } });
  });

  it.each([
    ['a refused write', async () => answer({ success: false, backup_path: null, errors: ['Battery too low: 11.2 V'] }), 'Battery too low: 11.2 V', false],
    [
      'a write that throws after its backup',
      async (): Promise<WriteResult> => {
        throw new ModuleWriteError('Failed to write module 726: verification failed', answer({ success: false }));
      },
      'Failed to write module 726: verification failed',
      true,
    ],
  ] as const)('logs %s as a failure with its reason', async (_case, write, failure, backedUp) => {
    const t = setup(write);
    await writeEditorModule(BCM, [{ block_number: 1, data: '0103' }], t.conn, { kind: 'preset', name: 'Bambi Mode' }, t.history).catch(() => undefined);
    const entries = t.log.getEntries();
    expect(entries.map((e) => e.action)).toEqual(backedUp ? ['backup_created', 'module_written'] : ['module_written']);
    expect(entries.at(-1)).toMatchObject({
      success: false,
      message: `Preset "Bambi Mode" to Body Control Module (726) FAILED: ${failure}`,
      error: { code: 'WRITE_FAILED', message: failure },
    });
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

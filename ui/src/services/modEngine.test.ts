import { beforeEach, describe, expect, it } from 'vitest';
import type { BlockData, WriteResult } from '../bridge';
import type { ModRecord } from '../data/modTypes';
import { ModuleWriteError, type WriteOptions } from './connectionService';
import { createModEngine, type ApplyProgress, type EngineConnection, type ModEngine } from './modEngine';
import { keepsChecksum, withChecksum } from './modPatterns';
import { SafetyLog } from './safetyLog';

const VIN = '1FTFW1E50PFA12345';
const BACKUP_PATH = '/home/u/.local/share/kestrune/backups/726_20250131_140509.json';

/**
 * A vehicle behind the connection service, which reaches every module wherever it sits (the core
 * routes each command); a write corrects the checksum byte where the block keeps one, as the core does.
 */
class FakeVehicle implements EngineConnection {
  operational = true;
  calls: string[] = [];
  writes: { module: string; blocks: BlockData[]; options: WriteOptions }[] = [];
  /** The core's answer to a write; a module that ignores writes keeps its bytes. */
  answer: (module: string) => WriteResult = (module) => ({
    success: true,
    backup_created: true,
    backup_path: BACKUP_PATH.replace('726', module),
    verification_passed: true,
    errors: [],
    error_details: [],
  });
  ignoresWrites = false;

  constructor(readonly modules: Map<string, Map<number, string>>) {}

  isOperational() {
    return this.operational;
  }
  /** What the VIN decoding named; nothing by default, so every mod fits. */
  decoded: { model?: string; year?: string } = {};
  getVehicleInfo() {
    return { vin: VIN, ...this.decoded };
  }
  async readBlocks(module: string, blocks: number[]) {
    this.calls.push(`read ${module} ${blocks.map((b) => b.toString(16).toUpperCase()).join(',')}`);
    const held = this.modules.get(module);
    if (!held) throw new Error(`Failed to read module ${module}: No data received from module ${module}`);
    return blocks.flatMap((n) => (held.has(n) ? [{ block_number: n, data: held.get(n)! }] : []));
  }
  async writeModule(module: string, blocks: BlockData[], options: WriteOptions) {
    this.calls.push(`write ${module}`);
    this.writes.push({ module, blocks, options });
    const result = this.answer(module);
    if (!result.success) throw new ModuleWriteError(`Failed to write module ${module}: ${result.errors.join('; ')}`, result);
    const held = this.modules.get(module)!;
    if (!this.ignoresWrites) {
      for (const b of blocks) held.set(b.block_number, keepsChecksum(held.get(b.block_number)!) ? withChecksum(b.data) : b.data);
    }
    return result;
  }
}

function record(id: string, parameters: [address: string, before: string, after: string, description?: string][]): ModRecord {
  return {
    id,
    name: id.replace(/-/g, ' '),
    description: '',
    longDescription: '',
    category: 'Comfort',
    riskLevel: 'green',
    complexity: 'beginner',
    supportedGenerations: ['14th-gen-2021-2023'],
    compatibleGenerations: ['14th-gen-2021-2023'],
    models: ['F-150'],
    modulesAffected: [],
    parameters: parameters.map(([address, beforeValue, afterValue, description = `Setting at ${address}`]) => ({
      address,
      beforeValue,
      afterValue,
      description,
    })),
    reversible: true,
    tags: [],
    confirmed: true,
  };
}

const HONK = record('double-honk-delete', [['726-43-01', '01xx', '02xx', 'Horn chirp on lock']]);
const POLICE = record('police-idle', [
  ['7E0-09-07', '00', '01', 'Idle mode'],
  ['726-18-03', '00', '02', 'Body idle mode'],
]);
const TIRES = record('tire-size-calibration', [['720-51-01', 'XXXX', 'YYYY', 'Tire circumference']]);

// 726 block 43 keeps a checksum (4B = 5A+01+10+20+30+40+50); 7E0 block 09 does not (its last byte is data).
function truck() {
  return new FakeVehicle(
    new Map([
      ['726', new Map([[0x43, '5A0110203040504B'], [0x18, '1020300040A0']])],
      ['7E0', new Map([[0x09, '11223344556677009AAB']])],
      ['720', new Map([[0x51, '010A8C33CA']])],
    ]),
  );
}

let vehicle: FakeVehicle;
let log: SafetyLog;
let applied: Set<string>;
/** Every mark as "VIN/id", to see which vehicle a mark went to. */
let marks: Map<string, boolean>;
let engine: ModEngine;

function start(v = truck()) {
  vehicle = v;
  engine = createModEngine({
    connection: vehicle,
    safetyLog: log,
    setModApplied: (id, on, vin) => {
      marks.set(`${vin}/${id}`, on);
      if (on) applied.add(id);
      else applied.delete(id);
    },
  });
}

const actions = () => log.getEntries().map((e) => e.action);

beforeEach(() => {
  log = new SafetyLog({ storage: () => null });
  applied = new Set();
  marks = new Map();
  start();
});

describe('previewMod', () => {
  it('reads the named block and shows the bytes and the checksum it would write', async () => {
    const preview = await engine.previewMod(HONK);
    expect(vehicle.calls).toEqual(['read 726 43']);
    expect(preview).toEqual({
      modId: 'double-honk-delete',
      direction: 'apply',
      alreadyApplied: false,
      affectedModules: ['BCM'],
      estimatedTimeSeconds: expect.any(Number),
      changes: [
        {
          module: 'BCM',
          moduleAddress: '726',
          network: 'MS-CAN',
          address: '726-43-02',
          block: 0x43,
          byteIndex: 1,
          currentValue: '01 10',
          newValue: '02 10',
          description: 'Horn chirp on lock',
        },
        {
          module: 'BCM',
          moduleAddress: '726',
          network: 'MS-CAN',
          address: '726-43-08',
          block: 0x43,
          byteIndex: 7,
          currentValue: '4B',
          newValue: '4C',
          description: 'Checksum of block 43',
          isChecksum: true,
        },
      ],
    });
    expect(vehicle.writes).toEqual([]);
    expect(log.getEntries()).toEqual([
      expect.objectContaining({ action: 'simulation_run', modId: 'double-honk-delete', success: true, message: 'Simulated double honk delete' }),
    ]);
  });

  it('leaves the last byte of a block without checksum alone, and makes one write plan per block', async () => {
    const twoInOneBlock = record('two', [
      ['7E0-09-07', '00', '01'],
      ['7E0-09-09', 'xx', 'CD'],
    ]);
    const preview = await engine.previewMod(twoInOneBlock);
    expect(preview.changes.map((c) => [c.address, c.currentValue, c.newValue])).toEqual([
      ['7E0-09-08', '00', '01'],
      ['7E0-09-0A', 'AB', 'CD'],
    ]);
    expect(vehicle.calls).toEqual(['read 7E0 9']);
  });

  it('says a mod is already applied when every parameter holds its "after" value', async () => {
    vehicle.modules.get('726')!.set(0x43, '5A0210203040504C');
    const preview = await engine.previewMod(HONK);
    expect(preview).toMatchObject({ alreadyApplied: true, changes: [], affectedModules: [] });
  });

  it.each([
    [
      'bytes that fit neither pattern',
      () => vehicle.modules.get('726')!.set(0x43, '5A0510203040504F'),
      '726-43-02 holds 05 10, which is neither the expected original (01xx) nor the modified value (02xx). Nothing was written.',
    ],
    ['a block the module lacks', () => vehicle.modules.get('726')!.delete(0x43), 'Module 726 (BCM) has no block 43'],
    [
      'a block too short for the pattern',
      () => vehicle.modules.get('726')!.set(0x43, '5A'),
      '726-43-02 lies beyond the end of block 43 of module 726 (BCM), which holds 1 byte. Nothing was written.',
    ],
  ])('stops at %s and writes nothing', async (_name, arrange, message) => {
    arrange();
    await expect(engine.previewMod(HONK)).rejects.toThrow(message);
    expect(vehicle.writes).toEqual([]);
  });

  it('refuses a pattern that would set the checksum byte of a block that keeps one', async () => {
    const onChecksum = record('on-checksum', [['726-43-06', '50xx', '5100']]);
    await expect(engine.previewMod(onChecksum)).rejects.toThrow(
      '726-43-07 sets the checksum byte of block 43, which the module works out itself. Nothing was written.',
    );
  });

  it.each([
    [{}, 'Enter the tire circumference (YYYY) as 4 hex digits.'],
    [{ YYYY: '0A8' }, '"0A8" has 3 digits. Enter the tire circumference (YYYY) as 4 hex digits.'],
  ])('asks for the worked-out value %j before reading anything', async (values, message) => {
    await expect(engine.previewMod(TIRES, values)).rejects.toThrow(message);
    expect(vehicle.calls).toEqual([]);
  });

  it('writes the value the user chose where the module holds any value', async () => {
    const preview = await engine.previewMod(TIRES, { YYYY: '0adb' });
    expect(preview.changes.map((c) => [c.address, c.currentValue, c.newValue])).toEqual([
      ['720-51-02', '0A 8C', '0A DB'],
      ['720-51-05', 'CA', '19'],
    ]);
  });

  it('refuses at once without a connection', async () => {
    vehicle.operational = false;
    await expect(engine.previewMod(HONK)).rejects.toThrow('Not connected to vehicle.');
    expect(vehicle.calls).toEqual([]);
  });
});

describe('applyMod', () => {
  it('writes exactly the named bytes and the checksum, logs the real backup and each read-back, then marks the mod', async () => {
    const preview = await engine.previewMod(HONK);
    vehicle.calls = [];
    const progress: ApplyProgress[] = [];
    await engine.applyMod(HONK, preview, (p) => progress.push(p));

    expect(vehicle.writes).toEqual([
      {
        module: '726',
        blocks: [{ block_number: 0x43, data: '5A0210203040504C' }],
        options: expect.objectContaining({ autoBackup: true, verifyWrite: true }),
      },
    ]);
    expect(vehicle.calls).toEqual(['read 726 43', 'write 726', 'read 726 43']);
    expect(vehicle.modules.get('726')!.get(0x43)).toBe('5A0210203040504C');
    expect(applied.has('double-honk-delete')).toBe(true);
    // marked on this truck's record only
    expect([...marks]).toEqual([[`${VIN}/double-honk-delete`, true]]);

    const entries = log.getEntries().slice(1);
    expect(entries.map((e) => e.action)).toEqual(['backup_created', 'verification_passed', 'mod_applied']);
    expect(entries[0]).toMatchObject({
      message: 'Before applying "double honk delete": backup of BCM saved (726_20250131_140509)',
      metadata: { backupId: '726_20250131_140509', modules: ['BCM'], path: BACKUP_PATH, reason: 'Before applying "double honk delete"' },
    });
    expect(entries[1]).toMatchObject({
      module: 'BCM',
      message: 'Verification passed for BCM:726-43-02',
      metadata: { address: '726-43-01', expectedValue: '02 10', actualValue: '02 10' },
    });
    expect(entries[2]).toMatchObject({
      vin: VIN,
      success: true,
      message: 'Successfully applied mod: double honk delete',
      metadata: {
        changes: [
          { address: '726-43-01', from: '01 10', to: '02 10' },
          { address: '726-43-07', from: '4B', to: '4C' },
        ],
      },
    });

    expect(progress.map((p) => p.step)).toEqual(['read', 'backup', 'write', 'verify', 'verify']);
    expect(progress.every((p) => p.module === 'BCM')).toBe(true);
    const percents = progress.map((p) => p.percent);
    expect(percents).toEqual([...percents].sort((a, b) => a - b));
    expect(percents.at(-1)).toBe(100);
  });

  it('fails at once without a connection and logs the failure', async () => {
    const preview = await engine.previewMod(HONK);
    vehicle.operational = false;
    vehicle.calls = [];
    await expect(engine.applyMod(HONK, preview)).rejects.toThrow('Not connected to vehicle.');
    expect(vehicle.calls).toEqual([]);
    expect(log.getEntries().at(-1)).toMatchObject({
      action: 'mod_applied',
      success: false,
      error: { code: 'MOD_APPLICATION_FAILED', message: 'Not connected to vehicle.' },
    });
    expect(applied.size).toBe(0);
  });

  it('leaves the mod unapplied when the core reports a failed write, keeping the backup on record', async () => {
    const preview = await engine.previewMod(HONK);
    vehicle.answer = () => ({
      success: false,
      backup_created: true,
      backup_path: BACKUP_PATH,
      verification_passed: false,
      errors: ['Block 67 write failed: Module error code: 0x22'],
      error_details: [{ block: 67, kind: 'ModuleError', message: 'Block 67 write failed: Module error code: 0x22' }],
    });
    await expect(engine.applyMod(HONK, preview)).rejects.toThrow(
      'Failed to write module 726: Block 67 write failed: Module error code: 0x22',
    );
    expect(applied.size).toBe(0);
    expect(actions()).toEqual(['simulation_run', 'backup_created', 'mod_applied']);
    expect(log.getEntries().at(-1)).toMatchObject({ success: false, error: { code: 'MOD_APPLICATION_FAILED' } });
  });

  it('fails when the bytes read back differ from those written', async () => {
    const preview = await engine.previewMod(HONK);
    vehicle.ignoresWrites = true;
    await expect(engine.applyMod(HONK, preview)).rejects.toThrow(
      '726-43-02 reads back 01 10 instead of 02 10 after the write.',
    );
    expect(applied.size).toBe(0);
    expect(actions()).not.toContain('verification_passed');
  });

  it('writes nothing when the module changed since the preview', async () => {
    const preview = await engine.previewMod(HONK);
    vehicle.modules.get('726')!.set(0x43, '5A0310203040504D');
    await expect(engine.applyMod(HONK, preview)).rejects.toThrow(
      '726-43-02 changed since the preview (now 03 10). Preview again.',
    );
    expect(vehicle.writes).toEqual([]);
  });

  it('writes a mod on both networks module by module, and says what was written before a failure', async () => {
    const preview = await engine.previewMod(POLICE);
    expect(vehicle.calls).toEqual(['read 7E0 9', 'read 726 18']);
    vehicle.calls = [];
    await engine.applyMod(POLICE, preview);
    expect(vehicle.calls).toEqual(['read 7E0 9', 'write 7E0', 'read 7E0 9', 'read 726 18', 'write 726', 'read 726 18']);
    expect(vehicle.modules.get('7E0')!.get(0x09)).toBe('11223344556677019AAB');
    expect(vehicle.modules.get('726')!.get(0x18)).toBe('1020300240A2');

    // Again, with the body module refusing the write.
    start();
    const again = await engine.previewMod(POLICE);
    vehicle.answer = (module) => ({ success: module !== '726', backup_created: false, backup_path: null, verification_passed: true, errors: ['Write failed'], error_details: [{ block: null, kind: 'WriteFailed', message: 'Write failed' }] });
    await expect(engine.applyMod(POLICE, again)).rejects.toThrow('Failed to write module 726: Write failed. PCM had already been written.');
  });
});

describe('removal', () => {
  it('writes the "before" bytes back, keeping the "x" digits, and unmarks the mod', async () => {
    vehicle.modules.get('726')!.set(0x43, '5A027720304050B3');
    applied.add('double-honk-delete');
    const preview = await engine.previewRemoval(HONK);
    expect(preview.direction).toBe('remove');
    expect(preview.changes.map((c) => [c.address, c.currentValue, c.newValue])).toEqual([
      ['726-43-02', '02 77', '01 77'],
      ['726-43-08', 'B3', 'B2'],
    ]);
    await engine.removeMod(HONK, preview);
    expect(vehicle.modules.get('726')!.get(0x43)).toBe('5A017720304050B2');
    expect(applied.has('double-honk-delete')).toBe(false);
    expect(log.getEntries().at(-1)).toMatchObject({
      action: 'mod_reversed',
      success: true,
      message: 'Reverted double honk delete',
      metadata: { changes: [{ address: '726-43-01', from: '02 77', to: '01 77' }, { address: '726-43-07', from: 'B3', to: 'B2' }] },
    });
  });

  it('writes a failed removal to the history, with the backup made before it and its reason, and keeps the mark', async () => {
    vehicle.modules.get('726')!.set(0x43, '5A027720304050B3');
    applied.add('double-honk-delete');
    const preview = await engine.previewRemoval(HONK);
    vehicle.answer = () => ({ success: false, backup_created: true, backup_path: BACKUP_PATH, verification_passed: false, errors: ['Write failed'], error_details: [{ block: null, kind: 'WriteFailed', message: 'Write failed' }] });
    await expect(engine.removeMod(HONK, preview)).rejects.toThrow('Write failed');
    expect(applied.has('double-honk-delete')).toBe(true);
    expect(log.getEntries().slice(-2)).toEqual([
      expect.objectContaining({ action: 'backup_created', message: 'Before removing "double honk delete": backup of BCM saved (726_20250131_140509)' }),
      expect.objectContaining({
        action: 'mod_reversed',
        success: false,
        message: 'Failed to remove mod: double honk delete',
        error: { code: 'MOD_REMOVAL_FAILED', message: expect.stringContaining('Write failed') },
      }),
    ]);
  });

  it('needs nothing for a parameter already holding its "before" value', async () => {
    expect((await engine.previewRemoval(HONK)).alreadyApplied).toBe(true);
  });

  it('puts back the value an earlier write found where the original is a placeholder', async () => {
    await expect(engine.previewRemoval(TIRES)).rejects.toThrow(
      'The original value of 720-51-02 is not known. Restore the backup made before the mod was applied (Backups screen).',
    );

    await engine.applyMod(TIRES, await engine.previewMod(TIRES, { YYYY: '0ADB' }));
    expect(vehicle.modules.get('720')!.get(0x51)).toBe('010ADB3319');
    const removal = await engine.previewRemoval(TIRES);
    expect(removal.changes.map((c) => [c.address, c.currentValue, c.newValue])).toEqual([
      ['720-51-02', '0A DB', '0A 8C'],
      ['720-51-05', '19', 'CA'],
    ]);
    await engine.removeMod(TIRES, removal);
    expect(vehicle.modules.get('720')!.get(0x51)).toBe('010A8C33CA');
  });

  it('does not take the original from another vehicle', async () => {
    log.logModApplied('1FMEE5DP0NLA00000', TIRES.id, TIRES.name, true, undefined, {
      changes: [{ address: '720-51-01', from: '0B 00', to: '0A DB' }],
    });
    await expect(engine.previewRemoval(TIRES)).rejects.toThrow('The original value of 720-51-02 is not known.');
  });
});

describe('detectAppliedMods', () => {
  const ONE_BYTE = record('one-byte', [['7E0-09-07', '01', '00']]);
  const MIXED = record('mixed', [
    ['7E0-09-07', '00', '01'],
    ['726-18-03', '02', '00'],
  ]);
  const ABSENT = record('absent', [['764-01-01', '00', '01']]);
  const SPEEDO = record('speedometer-offset', [['720-51-01', '01', 'XX']]);

  it('marks the mods holding their "after" values, unmarks those holding "before", and leaves the rest', async () => {
    applied = new Set(['double-honk-delete', 'absent', 'speedometer-offset', 'mixed']);
    start();
    vehicle.modules.get('726')!.set(0x43, '5A0110203040504B');
    const found = await engine.detectAppliedMods([HONK, ONE_BYTE, MIXED, ABSENT, SPEEDO, POLICE]);

    expect(found).toEqual(['one-byte']);
    expect([...applied].sort()).toEqual(['absent', 'mixed', 'one-byte', 'speedometer-offset']);
    // one read per module; the module the truck lacks is left out
    expect(vehicle.calls).toEqual(['read 726 43,18', 'read 7E0 9', 'read 764 1']);
  });

  it('judges only the mods made for the vehicle: a variant at the same address stays unmarked', async () => {
    const BRONCO_HONK = { ...record('bronco-double-honk-delete', [['726-43-01', '01xx', '02xx']]), models: ['Bronco' as const] };
    const OLD_TRUCK = { ...record('old-truck-only', [['726-43-01', '01xx', '02xx']]), supportedGenerations: ['12th-gen-2009-2014' as const] };
    vehicle.decoded = { model: 'F-150', year: '2023' };
    vehicle.modules.get('726')!.set(0x43, '5A0210203040504C');
    expect(await engine.detectAppliedMods([HONK, BRONCO_HONK, OLD_TRUCK])).toEqual(['double-honk-delete']);
    expect([...marks]).toEqual([[`${VIN}/double-honk-delete`, true]]);
  });

  it('reads nothing without a connection', async () => {
    vehicle.operational = false;
    expect(await engine.detectAppliedMods([HONK])).toEqual([]);
    expect(vehicle.calls).toEqual([]);
  });
});

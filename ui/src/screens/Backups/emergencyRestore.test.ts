import { describe, expect, it, vi } from 'vitest';
import type { BackupData, BlockData, WriteResult } from '../../bridge';
import { SafetyLog } from '../../services/safetyLog';
import {
  AUTO_BACKUP_NOTE,
  anythingToRestore,
  findEmergencySource,
  planEmergencyRestore,
  runEmergencyRestore,
  sourceRecord,
  type SourceDeps,
} from './emergencyRestore';
import type { RestoreDeps } from './restoreFlow';

const VIN = '1FTFW1E50PFA12345';
const OK: WriteResult = { success: true, backup_created: false, backup_path: null, verification_passed: true, errors: [], error_details: [] };

/** A backup file: module, the time its name carries, its block 01, made before a write or by the user. */
function file(module: string, time: string, block01: string, automatic = false): [string, BackupData] {
  const name = `${module}_${time}.json`;
  return [
    name,
    {
      timestamp: time,
      module_id: module,
      data: { module_id: module, blocks: [{ block_number: 1, data: block01 }] },
      metadata: { vin: VIN, adapter_info: null, user_notes: automatic ? AUTO_BACKUP_NOTE : null },
    },
  ];
}

/** The six modules "Create New Backup" saved, a few seconds apart, DDM (740) the newest but one. */
const MANUAL = [
  file('726', '20250131_140500', '0A0B'),
  file('720', '20250131_140503', '2021'),
  file('760', '20250131_140506', '6061'),
  file('7D0', '20250131_140509', '7071'),
  file('740', '20250131_140511', '4041'),
  file('741', '20250131_140512', '4142'),
];
/** An older set, whose BCM held other bytes. */
const OLDER = [file('726', '20240101_090000', '0101'), file('720', '20240101_090003', '0202')];

function folder(files: [string, BackupData][], entries: Parameters<SafetyLog['log']>[0][] = [], unreadable: string[] = []) {
  const byName = new Map(files);
  const log = new SafetyLog({ storage: () => null, now: () => new Date('2025-01-31T15:00:00Z') });
  for (const e of entries) log.log(e);
  const deps: SourceDeps = {
    // listed in no particular order, with a file whose name carries no time
    list: async () => ['/b/notes.json', ...[...byName.keys()].reverse().map((n) => `/b/${n}`)],
    readBackup: async (name) => {
      if (unreadable.includes(name)) throw new Error('Backup file not found');
      return byName.get(name)!;
    },
    log,
  };
  return deps;
}

const applied = (address: string) => ({
  action: 'mod_applied' as const,
  vin: VIN,
  success: true,
  message: 'Successfully applied mod',
  metadata: { changes: [{ address, from: '01', to: '02' }] },
});

describe('the modules the emergency restore takes', () => {
  it.each([
    [
      'the BCM written after a manual backup of six (its backup before the write is the newest file)',
      [...OLDER, ...MANUAL, file('726', '20250131_141000', '0A0C', true)],
      [],
      [['726', '726_20250131_140500.json']],
    ],
    [
      'two writes of the BCM and a mod on the IPC the log records',
      [...MANUAL, file('726', '20250131_141000', '0A0C', true), file('726', '20250131_142000', '0A0D', true)],
      [applied('720-51-01')],
      [
        ['726', '726_20250131_140500.json'],
        ['720', '720_20250131_140503.json'],
      ],
    ],
    [
      'a module the set does not hold, from its first backup before a write',
      [...MANUAL, file('7E0', '20250131_141000', 'E0E1', true), file('7E0', '20250131_142000', 'E0E2', true)],
      [],
      [['7E0', '7E0_20250131_141000.json']],
    ],
    [
      'nothing written since: every module of the set',
      MANUAL,
      [],
      MANUAL.map(([name, b]) => [b.module_id, name]),
    ],
    [
      'no manual backup at all: each written module from its first backup before a write',
      [file('726', '20250131_141000', '0A0C', true), file('720', '20250131_141100', '2022', true), file('726', '20250131_142000', '0A0D', true)],
      [],
      [
        ['726', '726_20250131_141000.json'],
        ['720', '720_20250131_141100.json'],
      ],
    ],
  ])('%s', async (_, files, entries, expected) => {
    const source = (await findEmergencySource(folder(files, entries)))!;
    expect(source.targets.map((t) => [t.module, t.file?.name])).toEqual(expected);
  });

  it('a log entry from before the set, or a failed mod, does not count as a write since', async () => {
    const times = [new Date('2025-01-31T13:00:00Z'), new Date('2025-01-31T15:00:00Z')];
    const log = new SafetyLog({ storage: () => null, now: () => times.shift()! });
    log.log(applied('720-51-01'));
    log.log({ ...applied('7D0-22-00'), success: false });
    const source = (await findEmergencySource({ ...folder(MANUAL), log }))!;
    expect(source.written).toBe(false);
  });

  it('shows the set on the warning: its newest file time and its six modules', async () => {
    const source = (await findEmergencySource(folder([...OLDER, ...MANUAL, file('726', '20250131_141000', '0A0C', true)])))!;
    expect(sourceRecord(source)).toMatchObject({
      id: '741_20250131_140512.json',
      timestamp: new Date('2025-01-31T14:05:12Z'),
      modules: ['726', '720', '760', '7D0', '740', '741'],
    });
  });

  it('passes over a file it cannot read, and finds nothing in a folder without timed files', async () => {
    const source = (await findEmergencySource(folder([...MANUAL, file('726', '20250131_141000', '0A0C', true)], [], ['741_20250131_140512.json'])))!;
    expect(source.set.map((f) => f.module)).toEqual(['740', '7D0', '760', '720', '726']);
    expect(await findEmergencySource({ ...folder([]), list: async () => ['/b/notes.json'] })).toBeNull();
  });
});

/** A truck whose modules hold `held` (block 01); a restore of a module in `refuse` fails. */
function truck(held: Record<string, string | Error>, refuse: Record<string, WriteResult | Error> = {}) {
  const commands: string[] = [];
  const log = new SafetyLog({ storage: () => null });
  const deps: RestoreDeps = {
    conn: {
      isOperational: () => true,
      getVehicleInfo: () => ({ vin: VIN }) as never,
      readBlocks: async (module): Promise<BlockData[]> => {
        commands.push(`read ${module}`);
        const bytes = held[module];
        if (bytes instanceof Error) throw bytes;
        return [{ block_number: 1, data: bytes }];
      },
    },
    readBackup: async () => {
      throw new Error('not used');
    },
    restoreBackup: vi.fn(async (backup: BackupData) => {
      commands.push(`restore ${backup.module_id}`);
      const answer = refuse[backup.module_id] ?? OK;
      if (answer instanceof Error) throw answer;
      return answer;
    }),
    log,
  };
  return { deps, commands, log };
}

describe('the emergency restore across several modules', () => {
  const written = [
    ...MANUAL,
    ...['726', '720', '760', '7D0'].map((m) => file(m, '20250131_141000', 'FFFF', true)),
  ];

  it('shows each module\'s bytes, restores only those that differ with one command each, goes on past a failure and says what it did', async () => {
    const t = truck(
      { '726': '0A0C', '720': '2021', '760': '6099', '7D0': new Error('Module 7D0 not responding') },
      { '760': { ...OK, success: false, verification_passed: false, errors: ['Block 01 reads back 6099'] } },
    );
    const source = (await findEmergencySource(folder(written)))!;
    const plan = await planEmergencyRestore(source, t.deps);

    expect(plan.modules.map((m) => [m.label, m.network, m.plan?.changes.map((c) => [c.address, c.currentValue, c.newValue]) ?? m.error])).toEqual([
      ['BCM (726)', 'MS-CAN', [['726-01-02', '0C', '0B']]],
      ['IPC (720)', 'MS-CAN', []],
      ['ABS (760)', 'HS-CAN', [['760-01-02', '99', '61']]],
      ['APIM (7D0)', 'HS-CAN', 'Module 7D0 not responding'],
    ]);
    expect(anythingToRestore(plan)).toBe(true);

    const writing: string[] = [];
    const outcomes = await runEmergencyRestore(plan, t.deps, (m) => writing.push(m));
    expect(t.commands).toEqual(['read 726', 'read 720', 'read 760', 'read 7D0', 'restore 726', 'restore 760']);
    expect(writing).toEqual(['726', '760']);
    expect(outcomes).toEqual([
      expect.objectContaining({ module: '726', status: 'restored', verified: true, fileName: '726_20250131_140500.json' }),
      expect.objectContaining({ module: '720', status: 'unchanged' }),
      expect.objectContaining({ module: '760', status: 'failed', reason: 'Restore failed: Block 01 reads back 6099' }),
      expect.objectContaining({ module: '7D0', status: 'failed', reason: 'Module 7D0 not responding' }),
    ]);
    expect(t.log.getEntries().map((e) => [e.action, e.success, e.message])).toEqual([
      ['emergency_restore', true, 'Emergency restore completed from backup 726_20250131_140500.json'],
      ['emergency_restore', false, 'Emergency restore FAILED'],
    ]);
  });

  it('writes nothing when every module already holds its backup', async () => {
    const t = truck({ '726': '0A0B', '720': '2021', '760': '6061', '7D0': '7071' });
    const plan = await planEmergencyRestore((await findEmergencySource(folder(written)))!, t.deps);
    expect(anythingToRestore(plan)).toBe(false);
    const outcomes = await runEmergencyRestore(plan, t.deps);
    expect(outcomes.map((o) => o.status)).toEqual(['unchanged', 'unchanged', 'unchanged', 'unchanged']);
    expect(t.commands.filter((c) => c.startsWith('restore'))).toEqual([]);
    expect(t.log.getEntries()).toEqual([]);
  });

  it('asks about another vehicle once, for a backup that writes', async () => {
    const other = written.map(([n, b]): [string, BackupData] => [n, { ...b, metadata: { ...b.metadata, vin: '1FTEW1EP5MKD00000' } }]);
    const t = truck({ '726': '0A0C', '720': '2021', '760': '6061', '7D0': '7071' });
    const plan = await planEmergencyRestore((await findEmergencySource(folder(other)))!, t.deps);
    expect(plan.vinQuestion).toContain('1FTEW1EP5MKD00000');
  });
});

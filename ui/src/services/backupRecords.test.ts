import { describe, expect, it } from 'vitest';
import type { BackupData } from '../bridge';
import {
  createManualBackups,
  distinctModuleLists,
  exportedRecordFile,
  parseImportedRecord,
  recordsFromPaths,
  restoreErrorText,
  restorePreview,
  storedRecords,
  vinQuestion,
  LOCAL_BACKUPS_KEY,
} from './backupRecords';

const NOW = new Date('2026-03-01T08:00:00Z');
const DIR = '/home/u/.local/share/kestrune/backups/';

describe('records from listed paths', () => {
  it('reads module and UTC time from core-named files, and shows others as "Unknown" at the time of listing', () => {
    const records = recordsFromPaths(
      [`${DIR}726_20250131_140509.json`, `${DIR}notes.json`, 'C:\\data\\backups\\7D0_20240611_000001.json', `${DIR}720_20250231_120000.json`],
      '1FTFW1E50PFA12345',
      NOW,
    );
    expect(records.map((r) => [r.id, r.timestamp.toISOString(), r.modules, r.description, r.vehicleVin])).toEqual([
      // notes.json and the impossible 31 February carry no time: they stand at "now", newest first
      ['notes.json', NOW.toISOString(), ['Unknown'], 'notes.json', ''],
      ['720_20250231_120000.json', NOW.toISOString(), ['Unknown'], '720_20250231_120000.json', ''],
      ['726_20250131_140509.json', '2025-01-31T14:05:09.000Z', ['726'], 'Backup of 726', '1FTFW1E50PFA12345'],
      ['7D0_20240611_000001.json', '2024-06-11T00:00:01.000Z', ['7D0'], 'Backup of 7D0', '1FTFW1E50PFA12345'],
    ]);
    expect(distinctModuleLists(records)).toBe(3);
  });

  it('upper-cases the module of a lower-case name', () => {
    expect(recordsFromPaths(['7d0_20250101_000000.json'])[0].modules).toEqual(['7D0']);
  });
});

describe('exported and imported record files', () => {
  const record = recordsFromPaths(['726_20250131_140509.json'], 'VIN1')[0];

  it('exports the record as two-space JSON named after the id, and imports it back', () => {
    const file = exportedRecordFile(record);
    expect(file.name).toBe('kestrune-backup-726_20250131_140509.json.json');
    expect(file.text).toBe(
      JSON.stringify(
        { id: '726_20250131_140509.json', timestamp: '2025-01-31T14:05:09.000Z', vehicleVin: 'VIN1', modules: ['726'], description: 'Backup of 726' },
        null,
        2,
      ),
    );
    expect(parseImportedRecord(file.text)).toEqual(record);
  });

  it.each([
    ['not JSON', '{'],
    ['a list', '[]'],
    ['no id', '{"timestamp":"2025-01-01T00:00:00Z","modules":["726"]}'],
    ['no timestamp', '{"id":"a","modules":["726"]}'],
    ['a timestamp that is no date', '{"id":"a","timestamp":"soon","modules":["726"]}'],
    ['modules not a list of texts', '{"id":"a","timestamp":"2025-01-01T00:00:00Z","modules":[7]}'],
  ])('refuses an import with %s', (_, text) => {
    expect(() => parseImportedRecord(text)).toThrow();
  });

  it('reads the local fallback, skipping entries that are not records', () => {
    const stored = JSON.stringify([
      { id: 'old', timestamp: '2024-01-01T00:00:00Z', modules: ['720'], description: 'factory backup' },
      { id: 'broken' },
      { id: 'new', timestamp: '2025-01-01T00:00:00Z', modules: ['726'], vehicleVin: 'V', description: 'x' },
    ]);
    const storage = { getItem: (key: string) => (key === LOCAL_BACKUPS_KEY ? stored : null) };
    expect(storedRecords(storage).map((r) => r.id)).toEqual(['new', 'old']);
    expect(storedRecords({ getItem: () => 'not json' })).toEqual([]);
    expect(storedRecords(null)).toEqual([]);
  });
});

it.each([
  ['every error of the answer', { success: false, backup_created: false, backup_path: null, verification_passed: false, errors: ['Block 1 write failed: x', 'Connection lost during write operation'] }, 'Restore failed: Block 1 write failed: x; Connection lost during write operation'],
  ['a failed command', new Error('Safety manager not initialized. Connect adapter first.'), 'Restore failed: Safety manager not initialized. Connect adapter first.'],
  ['an answer without errors', { success: false, errors: [] }, 'Restore failed: Unknown error'],
  ['a failure without text', {}, 'Restore failed: Unknown error'],
])('restore error text from %s', (_, failure, text) => {
  expect(restoreErrorText(failure)).toBe(text);
});

it.each([
  ['the same VIN', '1FTFW1E50PFA12345', '1ftfw1e50pfa12345', null],
  ['another VIN', 'AAAAAAAAAAAAAAAAA', '1FTFW1E50PFA12345', /AAAAAAAAAAAAAAAAA.*1FTFW1E50PFA12345/s],
  ['no VIN in the backup', null, '1FTFW1E50PFA12345', /does not record the VIN.*1FTFW1E50PFA12345/s],
  ['no VIN of the vehicle', 'AAAAAAAAAAAAAAAAA', undefined, /AAAAAAAAAAAAAAAAA.*could not be read/s],
])('VIN question for %s', (_, backupVin, vehicleVin, expected) => {
  const question = vinQuestion(backupVin, vehicleVin);
  if (expected === null) expect(question).toBeNull();
  else expect(question).toMatch(expected);
});

describe('restore preview', () => {
  const backup = (blocks: [number, string][]): BackupData => ({
    timestamp: '2025-01-31T14:05:09Z',
    module_id: '726',
    data: { module_id: '726', blocks: blocks.map(([block_number, data]) => ({ block_number, data })) },
    metadata: { vin: null, adapter_info: null, user_notes: null },
  });

  it('lists each run of changed bytes and the checksum byte apart', () => {
    // DE43 is 01 02 03 06 in the backup (a checksum block), the module holds 02 02 04 08.
    const changes = restorePreview(backup([[0x43, '01020306'], [0x01, '2A0A8ABE']]), [
      { block_number: 0x43, data: '02020408' },
      { block_number: 0x01, data: '2A0A8ABE' },
    ]);
    expect(changes.map((c) => [c.address, c.currentValue, c.newValue, c.description, c.isChecksum ?? false])).toEqual([
      ['726-43-01', '02', '01', 'Block 43', false],
      ['726-43-03', '04', '03', 'Block 43', false],
      ['726-43-04', '08', '06', 'Checksum of block 43', true],
    ]);
    expect(changes[0]).toMatchObject({ module: 'BCM', moduleAddress: '726', network: 'MS-CAN', block: 0x43, byteIndex: 0 });
  });

  it('finds nothing when the module holds the backup, and shows a block it did not answer as missing', () => {
    expect(restorePreview(backup([[1, '2a0a8abe']]), [{ block_number: 1, data: '2A0A8ABE' }])).toEqual([]);
    const missing = restorePreview(backup([[2, '0A50C11B']]), []);
    expect(missing.map((c) => [c.currentValue, c.newValue])).toEqual([
      ['-- -- --', '0A 50 C1'],
      ['--', '1B'],
    ]);
  });

  it('treats the last byte of a block without a checksum as data', () => {
    const changes = restorePreview(backup([[5, '010203FF']]), [{ block_number: 5, data: '01020300' }]);
    expect(changes.map((c) => [c.address, c.description])).toEqual([['726-05-04', 'Block 05']]);
  });
});

describe('manual backups', () => {
  it('saves the six modules in order, one command each, and skips those that do not answer', async () => {
    const calls: string[] = [];
    const createBackup = async (module: string) => {
      calls.push(`backup ${module}`);
      if (!['726', '760', '741'].includes(module)) throw new Error('No data received');
      return {} as BackupData;
    };
    expect(await createManualBackups({ createBackup })).toEqual(['BCM', 'ABS', 'PDM']);
    expect(calls).toEqual(['backup 726', 'backup 720', 'backup 760', 'backup 7D0', 'backup 740', 'backup 741']);
  });
});

import { describe, expect, it } from 'vitest';
import { BACKUP_NOTES_KEY, backupNote, backupNotes, createdBackupName, forgetBackupNote, hasFirstBackup, noteBackup } from './backupNotes';

function memory(initial: Record<string, string> = {}) {
  const held = new Map(Object.entries(initial));
  return { getItem: (k: string) => held.get(k) ?? null, setItem: (k: string, v: string) => void held.set(k, v) };
}

describe('backup notes', () => {
  it.each([
    ['726', '2025-06-01T12:00:00.250Z', '726_20250601_120000.json'],
    ['7D0', '2025-12-31T23:59:59+00:00', '7D0_20251231_235959.json'],
    // The core's time is UTC; an offset is turned into it.
    ['720', '2025-01-01T01:30:00+02:00', '720_20241231_233000.json'],
    ['726', 'not a time', null],
  ])('names the file the core wrote for %s at %s', (module, timestamp, name) => {
    expect(createdBackupName(module, timestamp)).toBe(name);
  });

  it('keeps a note by file name, marks only first-connection backups first, and forgets it with the file', () => {
    const store = memory();
    noteBackup('/data/backups/726_20250601_120000.json', { kind: 'first-connection' }, ' 1ftfw1e50pfa12345 ', store);
    noteBackup('720_20250601_120000.json', { kind: 'mod', modName: 'Bambi Mode' }, 'OTHERVIN', store);
    expect(backupNote('726_20250601_120000.json', store)).toEqual({ reason: { kind: 'first-connection' }, vin: '1FTFW1E50PFA12345', first: true });
    expect(backupNote('/elsewhere/720_20250601_120000.json', store)?.first).toBe(false);
    expect(hasFirstBackup('1ftfw1e50pfa12345', store)).toBe(true);
    expect(hasFirstBackup('OTHERVIN', store)).toBe(false);
    forgetBackupNote('726_20250601_120000.json', store);
    expect(Object.keys(backupNotes(store))).toEqual(['720_20250601_120000.json']);
    expect(hasFirstBackup('1FTFW1E50PFA12345', store)).toBe(false);
  });

  it('reads a damaged store as empty and skips entries that are not notes', () => {
    expect(backupNotes(memory({ [BACKUP_NOTES_KEY]: '{oops' }))).toEqual({});
    expect(backupNotes(memory({ [BACKUP_NOTES_KEY]: '[]' }))).toEqual({});
    const mixed = JSON.stringify({
      'a.json': { reason: { kind: 'manual' }, vin: '', first: false },
      'b.json': { reason: { kind: 'teleport' }, vin: '', first: false },
      'c.json': 'manual',
    });
    expect(Object.keys(backupNotes(memory({ [BACKUP_NOTES_KEY]: mixed })))).toEqual(['a.json']);
    expect(backupNotes(null)).toEqual({});
  });
});

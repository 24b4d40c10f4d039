import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackupData } from '../bridge';

import { backupFileTime, deleteBackup, isBackupFileName, restoreBackupFile } from './backups';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../bridge', async (original) => ({ ...(await original<typeof import('../bridge')>()), invoke }));

const BACKUP: BackupData = {
  timestamp: '2025-01-31T14:05:09Z',
  module_id: '726',
  data: { module_id: '726', blocks: [{ block_number: 1, data: '7D0D000003010391' }] },
  metadata: { vin: null, adapter_info: null, user_notes: null },
};

beforeEach(() => invoke.mockReset());

describe('backup files', () => {
  it.each([
    ['726_20250131_140509.json', true],
    ['7D0_20250131_140509.json', true],
    ['../726_20250131_140509.json', false],
    ['..json', false],
    ['.hidden.json', false],
    ['726_20250131_140509.JSON', false],
    ['notes.txt', false],
    ['', false],
  ])('%j is a backup file name: %s', (name, ok) => {
    expect(isBackupFileName(name)).toBe(ok);
  });

  it('restores a backup known by its file name: the core reads it, then writes it back', async () => {
    invoke.mockImplementation(async (cmd: string) => (cmd === 'read_backup' ? BACKUP : { success: true }));
    await restoreBackupFile('/home/u/.local/share/kestrune/backups/726_20250131_140509.json');
    expect(invoke.mock.calls).toEqual([
      ['read_backup', { filename: '726_20250131_140509.json' }],
      ['restore_backup', { backup: BACKUP }],
    ]);
  });

  it.each(['..', '../../etc/passwd', 'x/..json'])('sends nothing for %j', async (name) => {
    await expect(deleteBackup(name)).rejects.toThrow('Invalid backup file name');
    await expect(restoreBackupFile(name)).rejects.toThrow('Invalid backup file name');
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('backup file times', () => {
  it.each([
    ['/b/726_20250131_140509.json', '2025-01-31T14:05:09.000Z'],
    ['C:\\b\\7D0_20240102_030405.json', '2024-01-02T03:04:05.000Z'],
    ['/b/20240102_030405/notes.json', null],
    ['/b/726_20250231_140509.json', null],
    ['/b/726_20250131_250509.json', null],
    ['/b/notes.json', null],
  ])('%s carries %s', (path, iso) => {
    expect(backupFileTime(path)?.toISOString() ?? null).toBe(iso);
  });
});

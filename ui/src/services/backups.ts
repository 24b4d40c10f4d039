// Backup files in the core's backup folder: listing, reading, deleting and restoring.
// Screens name a backup by its file name; only a bare file name ever reaches the core.

import { invoke, type BackupData, type WriteResult } from '../bridge';
import { connectionService } from './connectionService';

/** A bare backup file name: no folder part, no climbing out, ending in .json. */
export function isBackupFileName(name: unknown): name is string {
  return typeof name === 'string' && /^[A-Za-z0-9][A-Za-z0-9_.-]*\.json$/.test(name) && !name.includes('..');
}

/** The file name of a listed backup path. */
export function backupFileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

function checkedName(filename: string): string {
  const name = backupFileName(filename);
  if (!isBackupFileName(name)) throw new Error(`Invalid backup file name: ${filename}`);
  return name;
}

/** Full paths of every backup file, in the core's order. Needs no adapter. */
export function listBackupFiles(): Promise<string[]> {
  return invoke<string[]>('list_backups_offline');
}

export function getBackupDir(): Promise<string> {
  return invoke<string>('get_backup_dir');
}

/** Accepts a listed path or a bare file name; only the file name is sent. */
export async function readBackup(filename: string): Promise<BackupData> {
  return invoke<BackupData>('read_backup', { filename: checkedName(filename) });
}

export async function deleteBackup(filename: string): Promise<void> {
  await invoke<null>('delete_backup', { filename: checkedName(filename) });
}

/**
 * Writes a backup's blocks back to its module through the core's verified write. A restore the lost
 * link cuts off is told to the connection service, which has the notice shown.
 */
export async function restoreBackup(backup: BackupData): Promise<WriteResult> {
  const result = await invoke<WriteResult>('restore_backup', { backup });
  await connectionService.noteWriteResult(result);
  return result;
}

/** Restores the backup stored under a file name: the core reads the file, then writes it back. */
export async function restoreBackupFile(filename: string): Promise<WriteResult> {
  return restoreBackup(await readBackup(filename));
}

/**
 * The time a backup file's name carries: the first run of eight digits, "_", six digits
 * (YYYYMMDD_HHMMSS) in the file name, read as UTC as the core writes it. Null for a name without
 * one or with an impossible date.
 */
export function backupFileTime(path: string): Date | null {
  const m = /(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})/.exec(backupFileName(path));
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map(Number);
  const time = new Date(Date.UTC(year, month - 1, day, hour, minute, second));
  // Date.UTC rolls 20250231 over into March: such a name carries no real time.
  if (time.getUTCMonth() !== month - 1 || time.getUTCDate() !== day || hour > 23 || minute > 59 || second > 59) {
    return null;
  }
  return time;
}

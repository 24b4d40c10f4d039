// Why each backup file was made, kept by the interface beside the core's backup folder: the core
// names a file by module and time only. A note is written when the backup is made (the file name
// comes back from the core), read when the backups are listed, and dropped with the file.
//
// The first backup of a vehicle (made on its first connection) is its original configuration:
// the note marks it so that the list shows it and a delete asks twice.

import { safetyLog, type SafetyLog } from './safetyLog';

// The file name of a path (as backups.backupFileName; that module needs the connection service,
// which notes backups itself).
const backupFileName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

export type BackupReason =
  | { kind: 'first-connection' }
  | { kind: 'manual' }
  | { kind: 'mod'; modName: string; removing?: boolean }
  | { kind: 'restore'; from?: string }
  | { kind: 'editor'; detail?: string };

export interface BackupNote {
  reason: BackupReason;
  /** The VIN of the vehicle the backup was made on, or "". */
  vin: string;
  /** The vehicle's first backup of its module: its original configuration. */
  first: boolean;
}

export const BACKUP_NOTES_KEY = 'kestrune_backup_notes';

type NoteStore = Pick<Storage, 'getItem' | 'setItem'> | null;

function browserStorage(): NoteStore {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

const REASON_KINDS = new Set(['first-connection', 'manual', 'mod', 'restore', 'editor']);

function isNote(value: unknown): value is BackupNote {
  if (typeof value !== 'object' || value === null) return false;
  const { reason, vin, first } = value as Record<string, unknown>;
  return (
    typeof reason === 'object' &&
    reason !== null &&
    REASON_KINDS.has(String((reason as Record<string, unknown>).kind)) &&
    typeof vin === 'string' &&
    typeof first === 'boolean'
  );
}

/** Every valid note by file name; an unreadable store reads as empty. */
export function backupNotes(storage: NoteStore = browserStorage()): Record<string, BackupNote> {
  try {
    const stored: unknown = JSON.parse(storage?.getItem(BACKUP_NOTES_KEY) ?? 'null');
    if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return {};
    return Object.fromEntries(Object.entries(stored).filter(([, note]) => isNote(note))) as Record<string, BackupNote>;
  } catch {
    return {};
  }
}

function save(notes: Record<string, BackupNote>, storage: NoteStore): void {
  try {
    storage?.setItem(BACKUP_NOTES_KEY, JSON.stringify(notes));
  } catch (e) {
    console.warn('[BACKUPS] Could not keep the reason of a backup:', e);
  }
}

/** Keeps why the backup at `path` (a path or a file name) was made. */
export function noteBackup(path: string, reason: BackupReason, vin: string, storage: NoteStore = browserStorage()): BackupNote {
  const note: BackupNote = { reason, vin: vin.trim().toUpperCase(), first: reason.kind === 'first-connection' };
  save({ ...backupNotes(storage), [backupFileName(path)]: note }, storage);
  return note;
}

export function backupNote(path: string, storage: NoteStore = browserStorage()): BackupNote | null {
  return backupNotes(storage)[backupFileName(path)] ?? null;
}

export function forgetBackupNote(path: string, storage: NoteStore = browserStorage()): void {
  const notes = backupNotes(storage);
  const name = backupFileName(path);
  if (!(name in notes)) return;
  delete notes[name];
  save(notes, storage);
}

/** Whether a first backup of this VIN is on record. */
export function hasFirstBackup(vin: string, storage: NoteStore = browserStorage()): boolean {
  const wanted = vin.trim().toUpperCase();
  return wanted !== '' && Object.values(backupNotes(storage)).some((n) => n.first && n.vin === wanted);
}

/** The reason in words: "Before applying "Bambi Mode"", "Manual backup"... */
export function backupReasonText(reason: BackupReason): string {
  switch (reason.kind) {
    case 'first-connection':
      return 'First connection (original configuration)';
    case 'manual':
      return 'Manual backup';
    case 'mod':
      return `Before ${reason.removing ? 'removing' : 'applying'} "${reason.modName}"`;
    case 'restore':
      return reason.from ? `Before restoring ${reason.from}` : 'Before a restore';
    case 'editor':
      return reason.detail ? `Before an As-Built editor write (${reason.detail})` : 'Before an As-Built editor write';
  }
}

/**
 * The file name the core gives a backup it answers: module, "_", its UTC time as YYYYMMDD_HHMMSS,
 * ".json". (A second backup of the same module in the same second gets another name; its note is
 * then not found, and the list shows it without a reason.)
 */
export function createdBackupName(moduleId: string, timestamp: string): string | null {
  const time = new Date(timestamp);
  if (Number.isNaN(time.getTime())) return null;
  const two = (n: number) => String(n).padStart(2, '0');
  const stamp =
    `${time.getUTCFullYear()}${two(time.getUTCMonth() + 1)}${two(time.getUTCDate())}_` +
    `${two(time.getUTCHours())}${two(time.getUTCMinutes())}${two(time.getUTCSeconds())}`;
  return `${moduleId}_${stamp}.json`;
}

/**
 * The backup the core made before a write (`backup_path` of its answer): noted with its reason and
 * written to the safety log. Nothing when the core made none.
 */
export function keepWriteBackup(
  backupPath: string | null | undefined,
  reason: BackupReason,
  vin: string,
  modules: readonly string[],
  log: Pick<SafetyLog, 'logBackupCreated'> = safetyLog,
): void {
  if (!backupPath) return;
  noteBackup(backupPath, reason, vin);
  const backupId = backupFileName(backupPath).replace(/\.json$/i, '');
  log.logBackupCreated(vin, backupId, modules, { path: backupPath }, backupReasonText(reason));
}

// What the backup screens show for backup files: records built from the listed paths, exported
// and imported record files, the modules a manual backup covers, the texts of a restore's
// outcome, and the bytes a restore will change.

import { errorMessage, invoke, type BackupData, type BlockData, type CANBus, type WriteResult } from '../bridge';
import { moduleByAddress, networkOf } from '../data/moduleDirectory';
import { backupReasonText, createdBackupName, noteBackup, type BackupNote, type BackupReason } from './backupNotes';
import { backupFileName, backupFileTime } from './backups';
import { blockLabel, byteAddress, compactHex, keepsChecksum } from './modPatterns';
import type { ByteChange } from './modEngine';
import { namedBlocks } from './namedBlocks';

/** One backup as the screens show it. */
export interface BackupRecord {
  /** The backup's file name. */
  id: string;
  timestamp: Date;
  vehicleVin: string;
  modules: string[];
  /** "factory" in it marks a factory backup, "AUTOMATIC" an automatic one. */
  description: string;
  /** Why the backup was made, where the interface noted it when it was made. */
  reason?: BackupReason;
  /** The vehicle's first backup of the module: its original configuration. */
  first?: boolean;
}

/** How the core names a backup file: module, "_", UTC time as YYYYMMDD_HHMMSS, ".json". */
export const BACKUP_NAME_PATTERN = /^(.+?)_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})\.json$/;

/** Records the interface does not store; only read when the backup folder cannot be listed. */
export const LOCAL_BACKUPS_KEY = 'kestrune_backups';

export const isFactoryBackup = (record: BackupRecord) => record.description.includes('factory');
export const isAutomaticBackup = (record: BackupRecord) =>
  record.reason ? record.reason.kind !== 'manual' : record.description.includes('AUTOMATIC');
/** A backup that holds the vehicle's original configuration: deleting it asks a second time. */
export const isOriginalBackup = (record: BackupRecord) => record.first === true || isFactoryBackup(record);

/**
 * The records with what the interface noted when each backup was made: the reason in the
 * description ("Before applying "Bambi Mode" · BCM (726)"), the first-backup mark, and the VIN.
 */
export function withNotes(records: readonly BackupRecord[], notes: Readonly<Record<string, BackupNote>>): BackupRecord[] {
  return records.map((record) => {
    const note = notes[record.id];
    if (!note) return record;
    return {
      ...record,
      vehicleVin: note.vin || record.vehicleVin,
      description: `${backupReasonText(note.reason)} · ${record.modules.map(moduleLabel).join(', ')}`,
      reason: note.reason,
      first: note.first,
    };
  });
}

/** The module a file name names and the UTC time it carries, for names as the core writes them. */
function parseBackupName(name: string): { module: string; time: Date } | null {
  const m = BACKUP_NAME_PATTERN.exec(name);
  if (!m) return null;
  // The same reading of the time as everywhere else; it also refuses impossible dates.
  const time = backupFileTime(`${m[2]}${m[3]}${m[4]}_${m[5]}${m[6]}${m[7]}`);
  return time ? { module: m[1].toUpperCase(), time } : null;
}

/** The record of one listed path. `vin`: the connected vehicle's VIN, or "". */
export function recordFromPath(path: string, vin = '', now: Date = new Date()): BackupRecord {
  const id = backupFileName(path);
  const parsed = parseBackupName(id);
  if (!parsed) return { id, timestamp: now, vehicleVin: '', modules: ['Unknown'], description: id };
  return {
    id,
    timestamp: parsed.time,
    vehicleVin: vin,
    modules: [parsed.module],
    description: `Backup of ${parsed.module}`,
  };
}

export function sortNewestFirst(records: readonly BackupRecord[]): BackupRecord[] {
  return [...records].sort((a, b) => b.timestamp.getTime() - a.timestamp.getTime());
}

export function recordsFromPaths(paths: readonly string[], vin = '', now: Date = new Date()): BackupRecord[] {
  return sortNewestFirst(paths.map((p) => recordFromPath(p, vin, now)));
}

/** "Modules Saved": how many different module lists the records hold. */
export function distinctModuleLists(records: readonly BackupRecord[]): number {
  return new Set(records.map((r) => r.modules.join('\u0000'))).size;
}

/** "BCM (726)" for a module the directory knows, else the identifier as given. */
export function moduleLabel(id: string): string {
  const entry = moduleByAddress(id);
  return entry ? `${entry.acronym} (${entry.address})` : id;
}

/** Local date + " at " + local time. */
export function formatBackupTime(time: Date): string {
  return `${time.toLocaleDateString()} at ${time.toLocaleTimeString()}`;
}

// ---- exported and imported record files -----------------------------------------------------

export function exportedRecordFile(record: BackupRecord): { name: string; text: string } {
  const json = { ...record, timestamp: record.timestamp.toISOString() };
  return { name: `kestrune-backup-${record.id}.json`, text: JSON.stringify(json, null, 2) };
}

export const INVALID_RECORD_FILE = 'Invalid backup record';

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A record as an exported file or the local fallback holds it; throws when it is not one. */
export function parseRecord(value: unknown): BackupRecord {
  if (!isRecord(value)) throw new Error(INVALID_RECORD_FILE);
  const { id, timestamp, modules, vehicleVin, description } = value;
  const time = typeof timestamp === 'string' || typeof timestamp === 'number' ? new Date(timestamp) : null;
  if (
    typeof id !== 'string' ||
    id === '' ||
    !time ||
    Number.isNaN(time.getTime()) ||
    !Array.isArray(modules) ||
    !modules.every((m) => typeof m === 'string')
  ) {
    throw new Error(INVALID_RECORD_FILE);
  }
  return {
    id,
    timestamp: time,
    vehicleVin: typeof vehicleVin === 'string' ? vehicleVin : '',
    modules: [...modules],
    description: typeof description === 'string' ? description : id,
  };
}

/** The record of an imported file's text; throws when it does not parse or lacks id, timestamp, modules. */
export function parseImportedRecord(text: string): BackupRecord {
  return parseRecord(JSON.parse(text));
}

/** The local fallback: the valid records stored under "kestrune_backups", newest first. */
export function storedRecords(storage: Pick<Storage, 'getItem'> | null): BackupRecord[] {
  try {
    const stored: unknown = JSON.parse(storage?.getItem(LOCAL_BACKUPS_KEY) ?? 'null');
    if (!Array.isArray(stored)) return [];
    return sortNewestFirst(
      stored.flatMap((entry) => {
        try {
          return [parseRecord(entry)];
        } catch {
          return [];
        }
      }),
    );
  } catch {
    return [];
  }
}

// ---- restore texts --------------------------------------------------------------------------

/** "Restore failed: " + the answer's errors joined by "; ", or the failed command's text. */
export function restoreErrorText(failure: WriteResult | unknown): string {
  let reason: string;
  if (isRecord(failure) && Array.isArray(failure.errors)) {
    reason = (failure.errors as unknown[]).map(String).filter(Boolean).join('; ');
  } else {
    reason = errorMessage(failure);
  }
  return `Restore failed: ${reason || 'Unknown error'}`;
}

/**
 * The question asked before a backup made on another vehicle (or on one it cannot name) is
 * written; null when the backup's VIN is the connected vehicle's.
 */
export function vinQuestion(backupVin: string | null | undefined, vehicleVin: string | null | undefined): string | null {
  const backup = backupVin?.trim() ?? '';
  const vehicle = vehicleVin?.trim() ?? '';
  const connected = vehicle ? `the connected vehicle's VIN is ${vehicle}` : "the connected vehicle's VIN could not be read";
  if (!backup) {
    return `This backup does not record the VIN of the vehicle it was made on, so it cannot be checked against the vehicle (${connected}).\n\nRestore it anyway?`;
  }
  if (backup.toUpperCase() === vehicle.toUpperCase()) return null;
  return `This backup was made on the vehicle with VIN ${backup}, but ${connected}.\n\nRestore it to this vehicle anyway?`;
}

// ---- the bytes a restore writes --------------------------------------------------------------

const bytesOf = (hex: string) => compactHex(hex).match(/.{1,2}/g) ?? [];
const MISSING = '--';

/**
 * What restoring `backup` changes on a module that holds `current`: one entry per run of
 * differing bytes in a block (the checksum byte apart), with the bytes now and after. A block the
 * module did not answer counts as all different. The core writes a backup's blocks as stored.
 */
export function restorePreview(backup: BackupData, current: readonly BlockData[]): ByteChange[] {
  const address = backup.module_id.toUpperCase();
  const acronym = moduleByAddress(address)?.acronym ?? address;
  const network = networkOf(address);
  const held = new Map(current.map((b) => [b.block_number, bytesOf(b.data)]));
  const changes: ByteChange[] = [];

  for (const block of backup.data.blocks) {
    const after = bytesOf(block.data);
    const now = held.get(block.block_number) ?? [];
    const length = Math.max(after.length, now.length);
    const checksumAt = keepsChecksum(block.data) ? after.length - 1 : -1;
    const change = (from: number, to: number, isChecksum: boolean): ByteChange => ({
      module: acronym,
      moduleAddress: address,
      network,
      address: byteAddress(address, block.block_number, from),
      block: block.block_number,
      byteIndex: from,
      currentValue: range(now, from, to),
      newValue: range(after, from, to),
      description: isChecksum
        ? `Checksum of block ${blockLabel(block.block_number)}`
        : `Block ${blockLabel(block.block_number)}`,
      ...(isChecksum ? { isChecksum } : {}),
    });

    let start = -1;
    for (let i = 0; i <= length; i++) {
      const differs = i < length && i !== checksumAt && (after[i] ?? MISSING) !== (now[i] ?? MISSING);
      if (differs && start < 0) start = i;
      if (!differs && start >= 0) {
        changes.push(change(start, i, false));
        start = -1;
      }
    }
    if (checksumAt >= 0 && after[checksumAt] !== (now[checksumAt] ?? MISSING)) {
      changes.push(change(checksumAt, checksumAt + 1, true));
    }
  }
  return changes;
}

function range(bytes: readonly string[], from: number, to: number): string {
  const out: string[] = [];
  for (let i = from; i < to; i++) out.push(bytes[i] ?? MISSING);
  return out.join(' ');
}

// ---- manual backups --------------------------------------------------------------------------

export interface BackupModule {
  address: string;
  label: string;
  network: CANBus;
}

/** The modules "Create New Backup" saves, in this order. */
export const MANUAL_BACKUP_MODULES: readonly BackupModule[] = ['726', '720', '760', '7D0', '740', '741'].map((address) => ({
  address,
  label: moduleByAddress(address)?.acronym ?? address,
  network: networkOf(address),
}));

export interface ManualBackupDeps {
  createBackup: (moduleId: string) => Promise<BackupData>;
  /** The connected vehicle's VIN, kept with each backup's reason. */
  vin: string;
}

const MANUAL: BackupReason = { kind: 'manual' };

// The named blocks past the module read go into the backup too, so that it can undo any mod. The
// file's notes say why it was made.
const createBackupCommand = (moduleId: string) =>
  invoke<BackupData>('create_backup', { moduleId, blocks: namedBlocks(moduleId), notes: backupReasonText(MANUAL) });

/**
 * Backs up each module, one after the other, and answers the labels of those saved; the core puts
 * the adapter on each module's network for its backup. A module that does not answer is skipped.
 */
export async function createManualBackups({
  createBackup = createBackupCommand,
  vin = '',
}: Partial<ManualBackupDeps> = {}): Promise<string[]> {
  const saved: string[] = [];
  for (const module of MANUAL_BACKUP_MODULES) {
    try {
      const backup = await createBackup(module.address);
      const name = createdBackupName(backup?.module_id || module.address, backup?.timestamp ?? '');
      if (name) noteBackup(name, MANUAL, vin);
      saved.push(module.label);
    } catch (e) {
      console.warn(`[BACKUPS] ${module.label} (${module.address}) not backed up:`, errorMessage(e));
    }
  }
  return saved;
}

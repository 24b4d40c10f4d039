// The emergency restore: every module this application has written since the newest backup set
// goes back to that set's bytes.
//
// The backup set is what "Create New Backup" saved: backup files the user made (not the ones the
// core makes before each write), one per module, close together in time. The modules written
// since are those the core backed up before a write after the set, and those the safety log
// records a mod written to. Each goes back to its file in the set, or, for a module the set does
// not hold, to the first backup made before a write to it since, which holds it as it was then.
// One restore command per module; the core puts each on its own network.

import { networkOf } from '../../data/moduleDirectory';
import { keepWriteBackup } from '../../services/backupNotes';
import { backupFileTime, listBackupFiles, readBackup } from '../../services/backups';
import { BACKUP_NAME_PATTERN, moduleLabel, restorePreview, vinQuestion, type BackupRecord } from '../../services/backupRecords';
import { isValidModuleAddress } from '../../services/blocks';
import { errorMessage, type BackupData, type CANBus, type WriteResult } from '../../services/core';
import { safetyLog, type SafetyLog, type SafetyLogEntry } from '../../services/safetyLog';
import { emergencyRestore, NOT_CONNECTED_FOR_RESTORE, type RestoreDeps, type RestorePlan } from './restoreFlow';

/** The note the core gives the backup it makes before a write. */
export const AUTO_BACKUP_NOTE = 'Auto-backup before write';
/** Backups of one set lie no further apart than this (a module that does not answer takes time). */
export const SET_SPAN_MS = 10 * 60_000;

/** One backup file, read. */
export interface BackupFile {
  name: string;
  /** Upper case. */
  module: string;
  /** The time its name carries. */
  time: Date;
  backup: BackupData;
  /** Made by the core before a write. */
  automatic: boolean;
}

/** A module to put back, and the backup that holds it as it was at the set's time (null: none does). */
export interface EmergencyTarget {
  module: string;
  file: BackupFile | null;
}

export interface EmergencySource {
  /** The newest backup set, newest file first; empty when every backup was made before a write. */
  set: BackupFile[];
  /** The modules to put back, in the order of the manual backup, then of their first write. */
  targets: EmergencyTarget[];
  /** Whether the targets are the modules written since the set (false: nothing recorded, the set's modules). */
  written: boolean;
}

export interface SourceDeps {
  list: () => Promise<string[]>;
  readBackup: (fileName: string) => Promise<BackupData>;
  log: Pick<SafetyLog, 'getEntries'>;
}

export const defaultSourceDeps: SourceDeps = { list: listBackupFiles, readBackup, log: safetyLog };

interface NamedFile {
  name: string;
  module: string;
  time: Date;
}

/** The files whose names carry a module and a time, newest first (files of one second: as listed). */
function namedFiles(paths: readonly string[]): NamedFile[] {
  const files: NamedFile[] = [];
  for (const path of paths) {
    const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
    const match = BACKUP_NAME_PATTERN.exec(name);
    const time = match ? backupFileTime(name) : null;
    if (match && time) files.push({ name, module: match[1].toUpperCase(), time });
  }
  return files.sort((a, b) => b.time.getTime() - a.time.getTime());
}

/** The module an address of the safety log names ("726-43-02" names 726). */
const moduleOfAddress = (address: unknown) => (typeof address === 'string' ? address.split('-')[0].toUpperCase() : '');

/** Modules the safety log records a mod written to after `after`, oldest first. */
export function modulesWrittenInLog(entries: readonly SafetyLogEntry[], after: Date | null): string[] {
  const modules: string[] = [];
  for (const entry of entries) {
    if (!(entry.action === 'mod_applied' && entry.success) && entry.action !== 'mod_reversed') continue;
    if (after && !(new Date(entry.timestamp).getTime() >= after.getTime())) continue;
    const changes = entry.metadata?.changes;
    if (!Array.isArray(changes)) continue;
    for (const change of changes as { address?: unknown }[]) {
      const module = moduleOfAddress(change?.address);
      if (isValidModuleAddress(module) && !modules.includes(module)) modules.push(module);
    }
  }
  return modules;
}

/**
 * Reads the backup files from the newest on, through the backups made before writes, until the
 * newest set is whole. Null when no file carries a module and a time. A file that cannot be read
 * is passed over.
 */
export async function findEmergencySource(deps: SourceDeps): Promise<EmergencySource | null> {
  const paths = await deps.list();
  const files = namedFiles(Array.isArray(paths) ? paths : []);
  if (files.length === 0) return null;

  const set: BackupFile[] = [];
  const since: BackupFile[] = [];
  for (const file of files) {
    let backup: BackupData;
    try {
      backup = await deps.readBackup(file.name);
    } catch (e) {
      console.warn(`[BACKUPS] ${file.name} cannot be read; the emergency restore passes it over:`, errorMessage(e));
      continue;
    }
    const module = String(backup?.module_id ?? file.module).toUpperCase();
    if (!isValidModuleAddress(module) || !Array.isArray(backup?.data?.blocks)) continue;
    const read: BackupFile = { ...file, module, backup, automatic: backup.metadata?.user_notes === AUTO_BACKUP_NOTE };
    if (set.length === 0) {
      (read.automatic ? since : set).push(read);
      continue;
    }
    const last = set[set.length - 1];
    const apart = last.time.getTime() - read.time.getTime();
    if (read.automatic || set.some((f) => f.module === module) || apart > SET_SPAN_MS) break;
    set.push(read);
  }
  if (set.length === 0 && since.length === 0) return null;

  // Oldest first: the first backup before a write holds the module as it was before it.
  since.reverse();
  const setTime = set.length > 0 ? set[0].time : null;
  const written: string[] = [];
  for (const module of [...since.map((f) => f.module), ...modulesWrittenInLog(deps.log.getEntries(), setTime)]) {
    if (!written.includes(module)) written.push(module);
  }
  const setModules = [...set].reverse().map((f) => f.module);
  const modules = written.length > 0 ? written : setModules;
  // The set's order (the manual backup's), then the others in the order they were first written.
  const ordered = [...setModules.filter((m) => modules.includes(m)), ...modules.filter((m) => !setModules.includes(m))];
  return {
    set,
    written: written.length > 0,
    targets: ordered.map((module) => ({
      module,
      file: set.find((f) => f.module === module) ?? since.find((f) => f.module === module) ?? null,
    })),
  };
}

/** The record the emergency dialog's warning shows: the set's time and modules. */
export function sourceRecord(source: EmergencySource): BackupRecord {
  const files = source.set.length > 0 ? source.set : source.targets.flatMap((t) => (t.file ? [t.file] : []));
  const newest = files.reduce((a, b) => (b.time.getTime() > a.time.getTime() ? b : a));
  return {
    id: newest.name,
    timestamp: newest.time,
    vehicleVin: '',
    modules: [...files].sort((a, b) => a.time.getTime() - b.time.getTime()).map((f) => f.module),
    description: 'Latest backup',
  };
}

// ---- the plan and the restore ------------------------------------------------------------------

/** One module of the emergency restore: what it will change, or why it cannot be restored. */
export interface ModulePlan {
  module: string;
  /** "BCM (726)". */
  label: string;
  network: CANBus;
  /** Null when the module cannot be restored (`error` says why). */
  plan: RestorePlan | null;
  error: string | null;
}

export interface EmergencyPlan {
  modules: ModulePlan[];
  /** Asked once before writing when a backup names another vehicle (or none); null when all match. */
  vinQuestion: string | null;
}

export const hasChanges = (m: ModulePlan) => (m.plan?.changes.length ?? 0) > 0;
/** Whether the restore would write anything at all. */
export const anythingToRestore = (plan: EmergencyPlan) => plan.modules.some(hasChanges);

const noBackupText = (label: string) => `No backup holds ${label} as it was before it was written`;

/** Reads each module's current blocks and compares them with its backup; one module failing does not stop the others. */
export async function planEmergencyRestore(source: EmergencySource, deps: RestoreDeps): Promise<EmergencyPlan> {
  const { conn } = deps;
  if (!conn.isOperational()) throw new Error(NOT_CONNECTED_FOR_RESTORE);
  const vehicleVin = conn.getVehicleInfo()?.vin;
  const modules: ModulePlan[] = [];
  for (const { module, file } of source.targets) {
    const label = moduleLabel(module);
    const network = networkOf(module);
    if (!file) {
      modules.push({ module, label, network, plan: null, error: noBackupText(label) });
      continue;
    }
    try {
      const blocks = await conn.readBlocks(module, file.backup.data.blocks.map((b) => b.block_number));
      const plan: RestorePlan = {
        fileName: file.name,
        backup: file.backup,
        module,
        label,
        vinQuestion: vinQuestion(file.backup.metadata?.vin, vehicleVin),
        network,
        changes: restorePreview(file.backup, blocks),
      };
      modules.push({ module, label, network, plan, error: null });
    } catch (e) {
      modules.push({ module, label, network, plan: null, error: errorMessage(e) || 'Unknown error' });
    }
  }
  const question = modules.find((m) => hasChanges(m) && m.plan?.vinQuestion)?.plan?.vinQuestion ?? null;
  return { modules, vinQuestion: question };
}

/** What the restore did to one module. */
export type ModuleOutcome =
  | { module: string; label: string; status: 'restored'; verified: boolean; fileName: string }
  | { module: string; label: string; status: 'unchanged' }
  | { module: string; label: string; status: 'failed'; reason: string };

export const allRestored = (outcomes: readonly ModuleOutcome[]) => outcomes.every((o) => o.status !== 'failed');

/**
 * Restores every module that differs from its backup, one after the other, each with its own
 * restore command; a failure is that module's outcome and the others go on. Each write is logged
 * (restoreFlow's emergencyRestore). `onModule` is told of the module being written.
 */
export async function runEmergencyRestore(
  plan: EmergencyPlan,
  deps: RestoreDeps,
  onModule: (module: string) => void = () => {},
): Promise<ModuleOutcome[]> {
  const outcomes: ModuleOutcome[] = [];
  for (const m of plan.modules) {
    const { module, label } = m;
    if (!m.plan) {
      outcomes.push({ module, label, status: 'failed', reason: m.error ?? 'Unknown error' });
      continue;
    }
    if (m.plan.changes.length === 0) {
      outcomes.push({ module, label, status: 'unchanged' });
      continue;
    }
    onModule(module);
    try {
      const result: WriteResult = await emergencyRestore(m.plan, deps);
      // The core's backup made before this write carries its reason.
      keepWriteBackup(result?.backup_path, { kind: 'restore', from: `the backup ${m.plan.fileName}` }, deps.conn.getVehicleInfo()?.vin ?? '', [module]);
      outcomes.push({ module, label, status: 'restored', verified: result.verification_passed !== false, fileName: m.plan.fileName });
    } catch (e) {
      outcomes.push({ module, label, status: 'failed', reason: errorMessage(e) || 'Restore failed: Unknown error' });
    }
  }
  return outcomes;
}

/** One line of the outcome for a person: "BCM (726): restored and verified". */
export function outcomeText(outcome: ModuleOutcome): string {
  switch (outcome.status) {
    case 'restored':
      return `${outcome.label}: ${outcome.verified ? 'restored and verified' : 'restored, not verified'}`;
    case 'unchanged':
      return `${outcome.label}: nothing to change, it already holds its backup`;
    case 'failed':
      return `${outcome.label}: failed. ${outcome.reason}`;
  }
}

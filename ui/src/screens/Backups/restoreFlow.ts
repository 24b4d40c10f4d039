// Restoring a backup file, as both backup screens do it: the core reads the named file, the module's
// current blocks are read and compared with the backup (every byte to be written is shown before
// the user confirms), then the core writes the backup back. The core puts the adapter on the
// module's network for each of these commands.

import { modCatalogue } from '../../data/modCatalogue';
import { networkOf } from '../../data/moduleDirectory';
import { isValidModuleAddress } from '../../services/blocks';
import { errorMessage, type BackupData, type BlockData, type CANBus, type WriteResult } from '../../services/core';
import { interruptedWriteText } from '../../services/linkLoss';
import { readBackup as readBackupCommand, restoreBackup as restoreBackupCommand } from '../../services/backups';
import {
  moduleLabel,
  restoreErrorText,
  restorePreview,
  vinQuestion,
  type BackupRecord,
} from '../../services/backupRecords';
import { connectionService, type ConnectionService } from '../../services/connectionService';
import { detectAppliedMods, type ByteChange } from '../../services/modEngine';
import { safetyLog, type SafetyLog } from '../../services/safetyLog';

export const NOT_CONNECTED_FOR_RESTORE = 'Connect to vehicle before restoring a backup.';

export type RestoreConnection = Pick<ConnectionService, 'isOperational' | 'getVehicleInfo' | 'readBlocks'>;

export interface RestoreDeps {
  conn: RestoreConnection;
  readBackup: (fileName: string) => Promise<BackupData>;
  restoreBackup: (backup: BackupData) => Promise<WriteResult>;
  log: Pick<SafetyLog, 'log' | 'logEmergencyRestore' | 'logBackupCreated'>;
  /** Told of a module a restore has written, whose mods may no longer be applied. */
  restored?: (module: string) => void;
}

/** The mods marked applied on a restored module follow what the module now holds. */
function checkModsOn(module: string): void {
  const mods = modCatalogue.filter((m) => m.parameters.some((p) => p.address.toUpperCase().startsWith(`${module}-`)));
  if (mods.length === 0) return;
  detectAppliedMods(mods).catch((e) => console.warn('[BACKUPS] Could not check the mods after the restore:', errorMessage(e)));
}

export const defaultRestoreDeps: RestoreDeps = {
  conn: connectionService,
  readBackup: readBackupCommand,
  restoreBackup: restoreBackupCommand,
  log: safetyLog,
  restored: checkModsOn,
};

/** A backup read from its file, with the question its VIN raises (null when it matches). */
export interface LoadedBackup {
  fileName: string;
  backup: BackupData;
  /** Module address, upper case. */
  module: string;
  /** "BCM (726)". */
  label: string;
  vinQuestion: string | null;
}

/** What a restore will write: the loaded backup, the network its module answers on, the byte changes. */
export interface RestorePlan extends LoadedBackup {
  network: CANBus;
  changes: ByteChange[];
}

/** Reads the backup file through the core. Refuses without a connection and for a backup naming no module. */
export async function loadBackup(fileName: string, deps: RestoreDeps = defaultRestoreDeps): Promise<LoadedBackup> {
  if (!deps.conn.isOperational()) throw new Error(NOT_CONNECTED_FOR_RESTORE);
  const backup = await deps.readBackup(fileName);
  const module = String(backup?.module_id ?? '').toUpperCase();
  if (!isValidModuleAddress(module) || !Array.isArray(backup.data?.blocks)) {
    throw new Error(`The backup ${fileName} names no module to restore`);
  }
  return {
    fileName,
    backup,
    module,
    label: moduleLabel(module),
    vinQuestion: vinQuestion(backup.metadata?.vin, deps.conn.getVehicleInfo()?.vin),
  };
}

/** Reads the module's current blocks and compares them with the backup. */
export async function planRestore(loaded: LoadedBackup, deps: RestoreDeps = defaultRestoreDeps): Promise<RestorePlan> {
  const { conn } = deps;
  if (!conn.isOperational()) throw new Error(NOT_CONNECTED_FOR_RESTORE);
  const numbers = loaded.backup.data.blocks.map((b) => b.block_number);
  const blocks: BlockData[] = await conn.readBlocks(loaded.module, numbers);
  return { ...loaded, network: networkOf(loaded.module), changes: restorePreview(loaded.backup, blocks) };
}

/** Writes the planned backup through the core's verified write; rejects with "Restore failed: ..." */
async function writePlan(plan: RestorePlan, deps: RestoreDeps): Promise<WriteResult> {
  let result: WriteResult;
  try {
    result = await deps.restoreBackup(plan.backup);
  } catch (e) {
    throw new Error(restoreErrorText(e));
  }
  // Even a failed write may have changed some blocks.
  deps.restored?.(plan.module);
  if (result?.interrupted) throw new Error(interruptedWriteText(result.interrupted));
  if (!result?.success) throw new Error(restoreErrorText(result));
  return result;
}

const connectedVin = (deps: RestoreDeps) => deps.conn.getVehicleInfo()?.vin ?? '';

/** The Backup Manager's restore: written to the safety log when it succeeds. */
export async function restoreFromManager(
  plan: RestorePlan,
  record: BackupRecord,
  deps: RestoreDeps = defaultRestoreDeps,
): Promise<WriteResult> {
  const result = await writePlan(plan, deps);
  deps.log.log({
    action: 'emergency_restore',
    vin: connectedVin(deps),
    success: true,
    message: `Restored from backup ${record.id}`,
    metadata: { backupId: record.id, modules: [...record.modules] },
  });
  return result;
}

/** The emergency restore: written to the safety log whatever its outcome. */
export async function emergencyRestore(plan: RestorePlan, deps: RestoreDeps = defaultRestoreDeps): Promise<WriteResult> {
  try {
    const result = await writePlan(plan, deps);
    deps.log.logEmergencyRestore(connectedVin(deps), plan.fileName, true);
    return result;
  } catch (e) {
    deps.log.logEmergencyRestore(connectedVin(deps), plan.fileName, false);
    throw e;
  }
}

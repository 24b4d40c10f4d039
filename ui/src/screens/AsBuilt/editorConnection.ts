// How the As-Built editor reaches a module: one command per read or write, which the core runs on
// the module's network.

import type { EditorModule } from '../../data/editorModules';
import { editorNamedBlocks } from '../../services/asBuiltEditor';
import { keepWriteBackup, type BackupReason } from '../../services/backupNotes';
import { connectionService, ModuleReadError, ModuleWriteError, type ConnectionService } from '../../services/connectionService';
import { errorMessage, type BlockData, type WriteResult } from '../../services/core';
import { getPreferences } from '../../services/preferences';
import { safetyLog, type SafetyLog } from '../../services/safetyLog';

export type EditorConnection = Pick<ConnectionService, 'readModule' | 'readBlocks' | 'writeModule'>;

/**
 * Reads a module's blocks: the module read, then by number the blocks named for the module (module
 * table, mods, presets) and the `extraBlocks` that it did not answer. A module read may stop at
 * the first block the module lacks (the BCM answers 01-08 and still holds 43); a block the module
 * does not hold is simply absent from the answer.
 */
export async function readEditorModule(
  module: EditorModule,
  extraBlocks: readonly number[] = [],
  conn: EditorConnection = connectionService,
): Promise<BlockData[]> {
  const read = await conn.readModule(module.id);
  const blocks = [...(read.data?.blocks ?? [])];
  const held = new Set(blocks.map((b) => b.block_number));
  const wanted = [...new Set([...editorNamedBlocks(module.id), ...extraBlocks])].sort((a, b) => a - b);
  const missing = wanted.filter((n) => !held.has(n));
  if (missing.length > 0) blocks.push(...(await conn.readBlocks(module.id, missing)));
  return blocks.sort((a, b) => a.block_number - b.block_number);
}

/** Reads the named blocks of a module by identifier; answers only those it holds. */
export function readEditorBlocks(
  module: EditorModule,
  blockNumbers: readonly number[],
  conn: EditorConnection = connectionService,
): Promise<BlockData[]> {
  return conn.readBlocks(module.id, blockNumbers);
}

/** What an editor write carries: the user's own edits, a staged quick preset, or a tire size value. */
export type EditorWriteOrigin = { kind: 'edit' } | { kind: 'preset'; name: string } | { kind: 'tire-size'; value: string };

/** "As-Built changes", "Preset "Bambi Mode"", "Tire size value 0A1B": how the history names the write. */
export function editorWriteText(origin: EditorWriteOrigin): string {
  if (origin.kind === 'preset') return `Preset "${origin.name}"`;
  if (origin.kind === 'tire-size') return `Tire size value ${origin.value}`;
  return 'As-Built changes';
}

export interface EditorWriteHistory {
  log: Pick<SafetyLog, 'logModuleWrite' | 'logBackupCreated'>;
  vin: () => string;
}

const defaultHistory: EditorWriteHistory = {
  log: safetyLog,
  vin: () => connectionService.getVehicleInfo()?.vin ?? '',
};

/**
 * The verified write with its backup. The write, failed or not, goes into the safety log with what
 * it carried; the backup the core made before it is kept with its reason.
 */
export async function writeEditorModule(
  module: EditorModule,
  blocks: readonly BlockData[],
  conn: EditorConnection = connectionService,
  origin: EditorWriteOrigin = { kind: 'edit' },
  history: EditorWriteHistory = defaultHistory,
): Promise<WriteResult> {
  const what = editorWriteText(origin);
  const reason: BackupReason = { kind: 'editor', ...(origin.kind === 'edit' ? {} : { detail: what }) };
  const blockNumbers = blocks.map((b) => b.block_number);
  const vin = history.vin();
  let result: WriteResult;
  try {
    result = await conn.writeModule(module.id, [...blocks], { autoBackup: getPreferences().autoBackup });
  } catch (e) {
    const answer = e instanceof ModuleWriteError ? e.result : null;
    keepWriteBackup(answer?.backup_path, reason, vin, [module.id], history.log);
    history.log.logModuleWrite(vin, module.id, what, errorMessage(e) || 'Unknown error', { blocks: blockNumbers });
    throw e;
  }
  keepWriteBackup(result.backup_path, reason, vin, [module.id], history.log);
  const failure = result.success ? undefined : result.errors.join('; ') || 'Unknown error';
  history.log.logModuleWrite(vin, module.id, what, failure, { blocks: blockNumbers });
  return result;
}

/** A read's failure without the service's "Failed to read module 726: " in front: the reason it keeps as its cause. */
export function readFailureText(error: unknown): string {
  const reason = error instanceof ModuleReadError ? error.cause : error;
  return errorMessage(reason) || 'Unknown error';
}

// How the As-Built editor reaches a module: one command per read or write, which the core runs on
// the module's network.

import type { EditorModule } from '../../data/editorModules';
import { connectionService, ModuleReadError, type ConnectionService } from '../../services/connectionService';
import { editorNamedBlocks } from '../../services/asBuiltEditor';
import { errorMessage, type BlockData, type WriteResult } from '../../services/core';
import { getPreferences } from '../../services/preferences';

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

/** The verified write with its backup. */
export function writeEditorModule(
  module: EditorModule,
  blocks: readonly BlockData[],
  conn: EditorConnection = connectionService,
): Promise<WriteResult> {
  return conn.writeModule(module.id, [...blocks], { autoBackup: getPreferences().autoBackup });
}

/** A read's failure without the service's "Failed to read module 726: " in front: the reason it keeps as its cause. */
export function readFailureText(error: unknown): string {
  const reason = error instanceof ModuleReadError ? error.cause : error;
  return errorMessage(reason) || 'Unknown error';
}

// How the As-Built editor reaches a module: on the network it is expected on, and when it stays
// silent there, once more on the other network (trucks of other years wire some modules
// differently). Where a module answered is remembered for the rest of the session, and writes go
// there. Every sequence that moves the adapter runs inside the connection service's exclusive
// section, so no other screen's request goes out on the network chosen here.

import { errorKind, errorMessage, type BlockData, type CANBus, type ErrorKind, type WriteResult } from '../../bridge';
import { expectedNetwork, otherNetwork, type EditorModule } from '../../data/editorModules';
import { connectionService, ModuleReadError, type ConnectionService } from '../../services/connectionService';
import { getPreferences } from '../../services/preferences';

export type EditorConnection = Pick<
  ConnectionService,
  'isOperational' | 'switchBus' | 'readModule' | 'readBlocks' | 'writeModule' | 'exclusive'
>;

const answeredOn = new Map<string, CANBus>();

/** Forgets where modules answered (a new session; tests). */
export function forgetModuleNetworks(): void {
  answeredOn.clear();
}

/** The network a module is read and written on: where it last answered, else where it is expected. */
export function moduleNetwork(module: EditorModule): CANBus {
  return answeredOn.get(module.id) ?? expectedNetwork(module);
}

// A module that answers with a refusal (a negative response) is on this network: trying the
// other one would only hide the real reason.
const REFUSALS: readonly (ErrorKind | null)[] = ['ModuleError', 'SecurityAccessDenied'];

/** Runs `work` on the module's network, and once on the other network when the module gave no answer. */
async function onModuleNetwork<T>(conn: EditorConnection, module: EditorModule, work: () => Promise<T>): Promise<T> {
  const first = moduleNetwork(module);
  await conn.switchBus(first);
  try {
    const result = await work();
    answeredOn.set(module.id, first);
    return result;
  } catch (e) {
    if (REFUSALS.includes(errorKind(e)) || !conn.isOperational()) throw e;
    const second = otherNetwork(first);
    try {
      await conn.switchBus(second);
      const result = await work();
      answeredOn.set(module.id, second);
      return result;
    } catch {
      // The module was looked for where it belongs: that network's answer is the one to report.
      throw e;
    }
  }
}

/**
 * Reads a module's blocks, and also the named block numbers it did not answer in the module read
 * (blocks past the read's last block are read by identifier). A block the module does not hold
 * is simply absent from the answer.
 */
export function readEditorModule(
  module: EditorModule,
  extraBlocks: readonly number[] = [],
  conn: EditorConnection = connectionService,
): Promise<BlockData[]> {
  return conn.exclusive(async () => {
    const read = await onModuleNetwork(conn, module, () => conn.readModule(module.id));
    const blocks = [...(read.data?.blocks ?? [])];
    const held = new Set(blocks.map((b) => b.block_number));
    const missing = [...new Set(extraBlocks)].filter((n) => !held.has(n));
    if (missing.length > 0) blocks.push(...(await conn.readBlocks(module.id, missing)));
    return blocks;
  });
}

/** Reads the named blocks of a module by identifier; answers only those it holds. */
export function readEditorBlocks(
  module: EditorModule,
  blockNumbers: readonly number[],
  conn: EditorConnection = connectionService,
): Promise<BlockData[]> {
  return conn.exclusive(() => onModuleNetwork(conn, module, () => conn.readBlocks(module.id, blockNumbers)));
}

/** The verified write with its backup, on the network where the module answered. */
export function writeEditorModule(
  module: EditorModule,
  blocks: readonly BlockData[],
  conn: EditorConnection = connectionService,
): Promise<WriteResult> {
  return conn.exclusive(async () => {
    await conn.switchBus(moduleNetwork(module));
    return conn.writeModule(module.id, [...blocks], { autoBackup: getPreferences().autoBackup });
  });
}

/** A read's failure without the service's "Failed to read module 726: " in front: the reason it keeps as its cause. */
export function readFailureText(error: unknown): string {
  const reason = error instanceof ModuleReadError ? error.cause : error;
  return errorMessage(reason) || 'Unknown error';
}

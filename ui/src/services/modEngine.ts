// The mod engine: turns a catalogue mod's parameters into As-Built bytes, checks them against what
// the vehicle holds, writes them through the core's verified write and proves them by reading
// them back. Every step is recorded in the safety log; mods are marked applied only when proven.
//
// A preview reads the named blocks and says byte by byte what a write would change; a parameter
// whose bytes are neither the expected original nor the modified value stops everything, since
// a mod built for another module version would write nonsense. The write then re-reads the
// blocks, refuses if they moved since the preview, and writes each module once (all its
// changed blocks). Every step is one command to the core, which puts the adapter on the module's
// network for it.

import { errorMessage, type BlockData, type CANBus, type WriteResult } from '../bridge';
import { modCatalogue } from '../data/modCatalogue';
import type { ModParameter, ModRecord } from '../data/modTypes';
import { moduleByAddress, networkOf } from '../data/moduleDirectory';
import { backupReasonText, noteBackup, type BackupReason } from './backupNotes';
import { backupFileName } from './backups';
import { connectionService, ModuleWriteError, type WriteOptions } from './connectionService';
import { setModApplied } from './modCatalogue';
import { modFitsVehicle, vehicleFitOf } from './modFitment';
import {
  applyPattern,
  blockLabel,
  byteAddress,
  compactHex,
  formatAddress,
  keepsChecksum,
  matchesPattern,
  parseAddress,
  parsePattern,
  placeholderValue,
  placeholderValuesIn,
  spacedHex,
  withChecksum,
  type PlaceholderValues,
  type ValuePattern,
} from './modPatterns';
import { safetyLog, type SafetyLog } from './safetyLog';
import { getPreferences } from './preferences';

export interface ByteChange {
  /** Acronym, e.g. "BCM". */
  module: string;
  /** CAN address, e.g. "726". */
  moduleAddress: string;
  network: CANBus;
  /** "726-43-01": the first byte the change touches. */
  address: string;
  block: number;
  byteIndex: number;
  /** Bytes now, spaced hex: "01 5A". */
  currentValue: string;
  /** Bytes after: "02 5A". */
  newValue: string;
  /** The parameter's description, or "Checksum of block 43". */
  description: string;
  /** The block's checksum byte, which follows from the other changes. */
  isChecksum?: boolean;
}

export interface ModPreview {
  modId: string;
  /** Every byte that will be written, checksum bytes included. */
  changes: ByteChange[];
  /** Acronyms of the modules that will be written. */
  affectedModules: string[];
  estimatedTimeSeconds: number;
  /** Every parameter already holds its target value: nothing to write. */
  alreadyApplied: boolean;
  direction: 'apply' | 'remove';
}

/** A value the user works out for a mod, e.g. { name: 'YYYY', digits: 4, label: 'Tire circumference (hex)' }. */
export interface PlaceholderInput {
  name: string;
  digits: number;
  label: string;
}

export type ApplyStep = 'backup' | 'read' | 'write' | 'verify';

export interface ApplyProgress {
  step: ApplyStep;
  module: string;
  percent: number;
}

/** What a successful write records of each change, for a later removal. */
export interface RecordedChange {
  address: string;
  from: string;
  to: string;
}

/** The parts of the connection service the engine uses. */
export interface EngineConnection {
  isOperational(): boolean;
  /** The vehicle: its VIN keys the applied marks, its model and year fit the catalogue to it. */
  getVehicleInfo(): { vin: string; model?: string; year?: string } | null;
  readBlocks(module: string, blocks: number[]): Promise<BlockData[]>;
  writeModule(module: string, blocks: BlockData[], options: WriteOptions): Promise<WriteResult>;
}

export interface ModEngineDeps {
  connection: EngineConnection;
  safetyLog: Pick<SafetyLog, 'log' | 'logBackupCreated' | 'logModApplied' | 'logVerification' | 'getEntries'>;
  /** Marks the mod on the vehicle of the VIN given. */
  setModApplied: (id: string, applied: boolean, vin: string) => void;
}

export const NOT_CONNECTED = 'Not connected to vehicle.';

// Rough figures for the screens: a backup reads the whole module, each block is written, then
// read back, and a module on the medium-speed network answers slowly.
const SECONDS_PER_MODULE = 8;
const SECONDS_PER_BLOCK = 2;

/** One catalogue parameter with its address and patterns parsed. */
interface PlannedParameter {
  parameter: ModParameter;
  address: string;
  module: string;
  block: number;
  byteIndex: number;
  before: ValuePattern;
  after: ValuePattern;
  byteCount: number;
}

/** Blocks as read, by module address and block number (hex without spaces). */
type BlocksRead = Map<string, Map<number, string>>;

/** A change's address as the safety log stores it. */
const storedAddress = (c: ByteChange) => formatAddress(c.moduleAddress, c.block, c.byteIndex);
const acronymOf = (address: string) => moduleByAddress(address)?.acronym ?? address;
const moduleName = (address: string, word = 'Module') => {
  const acronym = moduleByAddress(address)?.acronym;
  return acronym ? `${word} ${address} (${acronym})` : `${word} ${address}`;
};
const noBlock = (module: string, block: number) => new Error(`${moduleName(module)} has no block ${blockLabel(block)}`);

function planParameters(mod: ModRecord): PlannedParameter[] {
  return mod.parameters.map((parameter) => {
    try {
      const { module, block, byteIndex } = parseAddress(parameter.address);
      const before = parsePattern(parameter.beforeValue);
      const after = parsePattern(parameter.afterValue);
      return {
        parameter,
        address: byteAddress(module, block, byteIndex),
        module,
        block,
        byteIndex,
        before,
        after,
        byteCount: Math.max(before.byteCount, after.byteCount),
      };
    } catch (e) {
      throw new Error(`${mod.name}: ${errorMessage(e)}`);
    }
  });
}

/** The hex digits of `count` bytes from `byteIndex`, or null when the block is shorter. */
function bytesAt(block: string, byteIndex: number, count: number): string | null {
  const end = (byteIndex + count) * 2;
  return block.length < end ? null : block.slice(byteIndex * 2, end);
}

function spliceBytes(block: string, byteIndex: number, hex: string): string {
  return block.slice(0, byteIndex * 2) + hex + block.slice(byteIndex * 2 + hex.length);
}

const blockMap = (blocks: readonly BlockData[]) =>
  new Map(blocks.map((b) => [b.block_number, compactHex(b.data)] as const));

/** The values the user must work out for a mod, one per placeholder of its "after" patterns. */
export function placeholdersOf(mod: ModRecord): PlaceholderInput[] {
  const inputs: PlaceholderInput[] = [];
  for (const parameter of mod.parameters) {
    let after: ValuePattern;
    try {
      after = parsePattern(parameter.afterValue);
    } catch {
      continue; // the preview reports a broken pattern
    }
    for (const p of after.placeholders) {
      if (!inputs.some((i) => i.name === p.name)) {
        inputs.push({ name: p.name, digits: p.digits, label: `${parameter.description} (hex)` });
      }
    }
  }
  return inputs;
}

/** "the tire circumference" for a parameter described as "Tire circumference". */
const valueName = (description: string) => `the ${description.charAt(0).toLowerCase()}${description.slice(1)}`;

export function createModEngine(deps: ModEngineDeps) {
  const conn = deps.connection;
  const log = deps.safetyLog;
  const vin = () => conn.getVehicleInfo()?.vin ?? '';

  function requireConnection(): void {
    if (!conn.isOperational()) throw new Error(NOT_CONNECTED);
  }

  /** Reads each module's named blocks in one call per module. `tolerant`: a silent module is left out. */
  async function readBlocks(wanted: Map<string, Set<number>>, tolerant = false): Promise<BlocksRead> {
    const read: BlocksRead = new Map();
    for (const [module, blocks] of wanted) {
      try {
        read.set(module, blockMap(await conn.readBlocks(module, [...blocks])));
      } catch (e) {
        if (!tolerant) throw e;
      }
    }
    return read;
  }

  function blocksWanted(plan: readonly PlannedParameter[]): Map<string, Set<number>> {
    const wanted = new Map<string, Set<number>>();
    for (const p of plan) {
      if (!wanted.has(p.module)) wanted.set(p.module, new Set());
      wanted.get(p.module)!.add(p.block);
    }
    return wanted;
  }

  /**
   * The changes that bring every parameter to its target pattern. A parameter that already holds
   * it needs none; one that holds neither the target nor the source pattern stops the preview.
   */
  async function buildPreview(
    mod: ModRecord,
    plan: readonly PlannedParameter[],
    direction: 'apply' | 'remove',
    targetValues: readonly PlaceholderValues[],
  ): Promise<ModPreview> {
    const read = await readBlocks(blocksWanted(plan));
    const key = (p: PlannedParameter) => `${p.module}/${p.block}`;
    const working = new Map<string, string>();
    const changed: PlannedParameter[] = [];

    plan.forEach((p, i) => {
      const original = read.get(p.module)?.get(p.block);
      if (original === undefined) throw noBlock(p.module, p.block);
      const block = working.get(key(p)) ?? original;
      const current = bytesAt(block, p.byteIndex, p.byteCount);
      if (current === null) {
        const size = original.length / 2;
        throw new Error(
          `${p.address} lies beyond the end of block ${blockLabel(p.block)} of ${moduleName(p.module, 'module')}, ` +
            `which holds ${size} ${size === 1 ? 'byte' : 'bytes'}. Nothing was written.`,
        );
      }
      const [target, source] = direction === 'apply' ? [p.after, p.before] : [p.before, p.after];
      if (matchesPattern(target, current, targetValues[i])) return;
      if (!matchesPattern(source, current)) {
        throw new Error(
          `${p.address} holds ${spacedHex(current)}, which is neither the expected original (${p.before.text}) ` +
            `nor the modified value (${p.after.text}). Nothing was written.`,
        );
      }
      working.set(key(p), spliceBytes(block, p.byteIndex, applyPattern(target, current, targetValues[i])));
      changed.push(p);
    });

    const changes: ByteChange[] = [];
    for (const [blockKey, data] of working) {
      const inBlock = changed.filter((p) => key(p) === blockKey);
      const { module, block } = inBlock[0];
      const original = read.get(module)!.get(block)!;
      const lastByte = original.length / 2 - 1;
      const keeps = keepsChecksum(original);
      const final = keeps ? withChecksum(data) : data;
      const change = (address: string, byteIndex: number, from: string, to: string, description: string) => ({
        module: acronymOf(module),
        moduleAddress: module,
        network: networkOf(module),
        address,
        block,
        byteIndex,
        currentValue: spacedHex(from),
        newValue: spacedHex(to),
        description,
      });
      for (const p of inBlock) {
        const [target] = direction === 'apply' ? [p.after] : [p.before];
        // The module works its checksum out itself: a pattern that sets it could never hold.
        const setsChecksum = target.digits.slice((lastByte - p.byteIndex) * 2).some((d) => d.kind !== 'keep');
        if (keeps && p.byteIndex + p.byteCount > lastByte && setsChecksum) {
          throw new Error(
            `${p.address} sets the checksum byte of block ${blockLabel(block)}, which the module works out itself. ` +
              'Nothing was written.',
          );
        }
        const from = bytesAt(original, p.byteIndex, p.byteCount)!;
        const to = bytesAt(final, p.byteIndex, p.byteCount)!;
        if (from !== to) changes.push(change(p.address, p.byteIndex, from, to, p.parameter.description));
      }
      const [oldSum, newSum] = [original.slice(-2), final.slice(-2)];
      if (keeps && oldSum !== newSum) {
        const address = byteAddress(module, block, lastByte);
        const description = `Checksum of block ${blockLabel(block)}`;
        changes.push({ ...change(address, lastByte, oldSum, newSum, description), isChecksum: true });
      }
    }

    const modules = [...new Set(changes.map((c) => c.moduleAddress))];
    const blocks = new Set(changes.map((c) => `${c.moduleAddress}/${c.block}`));
    const preview: ModPreview = {
      modId: mod.id,
      changes,
      affectedModules: modules.map(acronymOf),
      estimatedTimeSeconds: modules.length * SECONDS_PER_MODULE + blocks.size * SECONDS_PER_BLOCK,
      alreadyApplied: changes.length === 0,
      direction,
    };
    log.log({
      action: 'simulation_run',
      vin: vin(),
      modId: mod.id,
      success: true,
      message: direction === 'apply' ? `Simulated ${mod.name}` : `Simulated removal of ${mod.name}`,
      metadata: { direction, changes: changes.length },
    });
    return preview;
  }

  async function previewMod(mod: ModRecord, values: Readonly<Record<string, string>> = {}): Promise<ModPreview> {
    requireConnection();
    const plan = planParameters(mod);
    const chosen: Record<string, string> = {};
    for (const p of plan) {
      for (const placeholder of p.after.placeholders) {
        chosen[placeholder.name] ??= placeholderValue(
          placeholder,
          values[placeholder.name],
          valueName(p.parameter.description),
        );
      }
    }
    return buildPreview(mod, plan, 'apply', plan.map(() => chosen));
  }

  /** The changes of this mod's last successful write on this vehicle, or null when there is none. */
  function lastRecordedChanges(mod: ModRecord): RecordedChange[] | null {
    const entries = log.getEntries();
    const current = vin();
    for (let i = entries.length - 1; i >= 0; i--) {
      const e = entries[i];
      if (e.action !== 'mod_applied' || !e.success || e.modId !== mod.id || e.vin !== current) continue;
      const changes = e.metadata?.changes;
      return Array.isArray(changes)
        ? changes.filter(
            (c): c is RecordedChange =>
              typeof c === 'object' && c !== null && typeof c.address === 'string' && typeof c.from === 'string',
          )
        : [];
    }
    return null;
  }

  async function previewRemoval(mod: ModRecord): Promise<ModPreview> {
    requireConnection();
    const plan = planParameters(mod);
    let recorded: RecordedChange[] | null | undefined;
    // A "before" pattern with a placeholder (a value of the vehicle's own, like its tyre size) is
    // undone with the bytes the write found there.
    const originals = plan.map((p): PlaceholderValues => {
      if (p.before.placeholders.length === 0) return {};
      if (recorded === undefined) recorded = lastRecordedChanges(mod);
      const stored = formatAddress(p.module, p.block, p.byteIndex);
      const from = compactHex(recorded?.find((c) => c.address === stored)?.from ?? '');
      if (from.length < p.before.digits.length) {
        throw new Error(
          `The original value of ${p.address} is not known. Restore the backup made before the mod was applied (Backups screen).`,
        );
      }
      return placeholderValuesIn(p.before, from);
    });
    return buildPreview(mod, plan, 'remove', originals);
  }

  /** Writes a preview's changes module by module: re-read, write (with backup), read back. */
  async function write(preview: ModPreview, reason: BackupReason, onProgress?: (p: ApplyProgress) => void): Promise<void> {
    const byModule = new Map<string, ByteChange[]>();
    for (const c of preview.changes) byModule.set(c.moduleAddress, [...(byModule.get(c.moduleAddress) ?? []), c]);
    const total = byModule.size * 4;
    let done = 0;
    const report = (step: ApplyStep, module: string) =>
      onProgress?.({ step, module, percent: Math.round((done++ / total) * 100) });
    const written: string[] = [];

    try {
      for (const [address, changes] of byModule) {
        const acronym = acronymOf(address);
        const blockNumbers = [...new Set(changes.map((c) => c.block))];

        report('read', acronym);
        const current = blockMap(await conn.readBlocks(address, blockNumbers));
        for (const c of changes) {
          const data = current.get(c.block);
          if (data === undefined) throw noBlock(address, c.block);
          const now = bytesAt(data, c.byteIndex, compactHex(c.currentValue).length / 2) ?? '';
          if (now !== compactHex(c.currentValue)) {
            throw new Error(`${c.address} changed since the preview (now ${spacedHex(now)}). Preview again.`);
          }
        }
        const blocks = blockNumbers.map((block_number) => ({
          block_number,
          data: changes
            .filter((c) => c.block === block_number)
            .reduce((block, c) => spliceBytes(block, c.byteIndex, compactHex(c.newValue)), current.get(block_number)!),
        }));

        // The Settings switch decides; the core still backs up the first write of a connection.
        const { autoBackup } = getPreferences();
        if (autoBackup) report('backup', acronym);
        report('write', acronym);
        let result: WriteResult;
        try {
          result = await conn.writeModule(address, blocks, { autoBackup, verifyWrite: true });
        } catch (e) {
          if (e instanceof ModuleWriteError && e.result) logBackup(e.result, address, acronym, reason);
          throw e;
        }
        logBackup(result, address, acronym, reason);
        if (!result.success || !result.verification_passed) {
          const reasons = result.errors.length > 0 ? `: ${result.errors.join('; ')}` : '.';
          throw new Error(`The write to ${moduleName(address, 'module')} was not verified${reasons}`);
        }
        written.push(acronym);

        report('verify', acronym);
        const readBack = blockMap(await conn.readBlocks(address, blockNumbers));
        for (const c of changes) {
          const data = readBack.get(c.block);
          const actual = data === undefined ? null : bytesAt(data, c.byteIndex, compactHex(c.newValue).length / 2);
          if (actual !== compactHex(c.newValue)) {
            throw new Error(
              `${c.address} reads back ${actual ? spacedHex(actual) : 'nothing'} instead of ${c.newValue} after the write.`,
            );
          }
          if (!c.isChecksum) log.logVerification(vin(), acronym, storedAddress(c), c.newValue, spacedHex(actual));
        }
      }
    } catch (e) {
      const message = errorMessage(e) || 'Unknown error';
      if (written.length === 0) throw new Error(message);
      const stop = /[.!?]$/.test(message) ? '' : '.';
      throw new Error(`${message}${stop} ${written.join(', ')} had already been written.`);
    }
    const last = preview.changes[preview.changes.length - 1];
    onProgress?.({ step: 'verify', module: last ? last.module : '', percent: 100 });
  }

  /** A backup file the core wrote before writing, by its file name, with the reason it was made. */
  function logBackup(result: WriteResult, address: string, acronym: string, reason: BackupReason): void {
    if (!result.backup_path) return;
    const backupId = backupFileName(result.backup_path).replace(/\.json$/i, '');
    noteBackup(result.backup_path, reason, vin());
    log.logBackupCreated(vin(), backupId, [acronym], { path: result.backup_path, module: address }, backupReasonText(reason));
  }

  // The log keeps addresses in the catalogue's form (byte counted from 0), as it always has: a
  // removal reads them back.
  const recordOf = (preview: ModPreview): RecordedChange[] =>
    preview.changes.map((c) => ({ address: storedAddress(c), from: c.currentValue, to: c.newValue }));

  function checkPreview(mod: ModRecord, preview: ModPreview, direction: 'apply' | 'remove'): void {
    if (preview.modId !== mod.id || preview.direction !== direction) {
      const doing = direction === 'apply' ? 'applying' : 'removing';
      throw new Error(`This preview is not for ${doing} ${mod.name}. Preview again.`);
    }
  }

  async function applyMod(mod: ModRecord, preview: ModPreview, onProgress?: (p: ApplyProgress) => void): Promise<void> {
    try {
      requireConnection();
      checkPreview(mod, preview, 'apply');
      await write(preview, { kind: 'mod', modName: mod.name }, onProgress);
    } catch (e) {
      const message = errorMessage(e) || 'Unknown error';
      log.logModApplied(vin(), mod.id, mod.name, false, message);
      throw new Error(message);
    }
    deps.setModApplied(mod.id, true, vin());
    log.logModApplied(vin(), mod.id, mod.name, true, undefined, { changes: recordOf(preview) });
  }

  async function removeMod(
    mod: ModRecord,
    preview: ModPreview,
    onProgress?: (p: ApplyProgress) => void,
  ): Promise<void> {
    try {
      requireConnection();
      checkPreview(mod, preview, 'remove');
      await write(preview, { kind: 'mod', modName: mod.name, removing: true }, onProgress);
    } catch (e) {
      const message = errorMessage(e) || 'Unknown error';
      log.log({
        action: 'mod_reversed',
        vin: vin(),
        modId: mod.id,
        success: false,
        message: `Failed to remove mod: ${mod.name}`,
        error: { code: 'MOD_REMOVAL_FAILED', message },
      });
      throw e;
    }
    deps.setModApplied(mod.id, false, vin());
    log.log({
      action: 'mod_reversed',
      vin: vin(),
      modId: mod.id,
      success: true,
      message: `Reverted ${mod.name}`,
      metadata: { changes: recordOf(preview) },
    });
  }

  /**
   * Reads the vehicle and marks the mods whose every parameter holds its "after" value, unmarks
   * those that hold their "before" value. A mod whose value the user works out (a placeholder in
   * an "after" pattern), or whose module does not answer, keeps its mark. Only mods made for this
   * vehicle are judged: a variant for another model holds its bytes at the same address and would
   * otherwise be marked too. Answers the ids found applied.
   */
  async function detectAppliedMods(mods: readonly ModRecord[] = modCatalogue): Promise<string[]> {
    if (!conn.isOperational()) return [];
    const vehicle = conn.getVehicleInfo();
    const fit = vehicleFitOf(vehicle);
    const marks = vehicle?.vin ?? '';
    const checked = mods.filter((mod) => modFitsVehicle(mod, fit)).flatMap((mod) => {
      try {
        const plan = planParameters(mod);
        return plan.length > 0 && plan.every((p) => p.after.placeholders.length === 0) ? [{ mod, plan }] : [];
      } catch {
        return [];
      }
    });
    const read = await readBlocks(blocksWanted(checked.flatMap((c) => c.plan)), true);
    const found: string[] = [];
    for (const { mod, plan } of checked) {
      const held = plan.map((p) => {
        const block = read.get(p.module)?.get(p.block);
        return block === undefined ? null : bytesAt(block, p.byteIndex, p.byteCount);
      });
      if (held.some((h) => h === null)) continue;
      if (plan.every((p, i) => matchesPattern(p.after, held[i]!))) {
        deps.setModApplied(mod.id, true, marks);
        found.push(mod.id);
      } else if (plan.every((p, i) => matchesPattern(p.before, held[i]!))) {
        deps.setModApplied(mod.id, false, marks);
      }
    }
    return found;
  }

  return { previewMod, applyMod, previewRemoval, removeMod, detectAppliedMods };
}

export type ModEngine = ReturnType<typeof createModEngine>;

const engine = createModEngine({ connection: connectionService, safetyLog, setModApplied });

/** Reads the vehicle and shows what applying the mod would write; `values` by placeholder name. */
export const previewMod: ModEngine['previewMod'] = (mod, values) => engine.previewMod(mod, values);
export const applyMod: ModEngine['applyMod'] = (mod, preview, onProgress) => engine.applyMod(mod, preview, onProgress);
export const previewRemoval: ModEngine['previewRemoval'] = (mod) => engine.previewRemoval(mod);
export const removeMod: ModEngine['removeMod'] = (mod, preview, onProgress) =>
  engine.removeMod(mod, preview, onProgress);
export const detectAppliedMods: ModEngine['detectAppliedMods'] = (mods) => engine.detectAppliedMods(mods);

// The safety log: every coding action (simulations, backups, writes, verifications, restores), kept
// in the web view's local storage so that it outlives the page. Use the shared instance `safetyLog`.

import type { InterruptedWrite } from '../bridge';
import { blockList, interruptedWhat, moduleTitle } from './linkLoss';
import { shownAddress } from './modPatterns';

export type SafetyAction =
  | 'simulation_run'
  | 'backup_created'
  | 'verification_passed'
  | 'mod_applied'
  | 'mod_reversed'
  | 'emergency_restore'
  | 'module_written'
  | 'write_interrupted'
  | 'interrupted_write_restored'
  | 'interrupted_write_dismissed';

export interface SafetyLogEntry {
  /** "log-" + milliseconds since 1970 + "-" + 9 random base-36 characters. */
  id: string;
  timestamp: Date;
  action: SafetyAction;
  /** The vehicle's VIN, or "" when no vehicle information is held. */
  vin: string;
  success: boolean;
  message: string;
  modId?: string;
  module?: string;
  error?: { code: string; message: string };
  metadata?: Record<string, unknown>;
}

export type NewSafetyLogEntry = Omit<SafetyLogEntry, 'id' | 'timestamp'>;

export const SAFETY_LOG_KEY = 'kestrune_safety_log';
export const MAX_SAFETY_LOG_ENTRIES = 10_000;

export interface SafetyLogDeps {
  /** The store; null when the page has none. */
  storage: () => Pick<Storage, 'getItem' | 'setItem'> | null;
  now: () => Date;
  random: () => number;
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

function browserStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    // a page whose storage is switched off throws on the mere access
    return null;
  }
}

export class SafetyLog {
  private entries: SafetyLogEntry[] = [];
  private readonly listeners = new Set<() => void>();
  private readonly deps: SafetyLogDeps;

  constructor(deps: Partial<SafetyLogDeps> = {}) {
    this.deps = { storage: browserStorage, now: () => new Date(), random: Math.random, ...deps };
    this.load();
  }

  private load(): void {
    try {
      const text = this.deps.storage()?.getItem(SAFETY_LOG_KEY);
      if (!text) return;
      const stored: unknown = JSON.parse(text);
      if (!Array.isArray(stored)) throw new Error('not a list of entries');
      this.entries = stored
        .filter((e): e is Record<string, unknown> => e !== null && typeof e === 'object')
        .map((e) => ({ ...e, timestamp: new Date(String(e.timestamp)) }) as SafetyLogEntry);
    } catch (e) {
      console.error('Failed to load safety logs from storage:', e);
      this.entries = [];
    }
  }

  private save(): void {
    try {
      this.deps.storage()?.setItem(SAFETY_LOG_KEY, JSON.stringify(this.entries));
    } catch (e) {
      console.error('Failed to save safety logs to storage:', e);
    }
  }

  private newId(now: Date): string {
    let tail = '';
    for (let i = 0; i < 9; i++) tail += BASE36[Math.floor(this.deps.random() * 36) % 36];
    return `log-${now.getTime()}-${tail}`;
  }

  /** Entries in order of creation, oldest first. */
  getEntries(): readonly SafetyLogEntry[] {
    return [...this.entries];
  }

  /** Called after every new entry; answers the function that removes the listener. */
  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  log(fields: NewSafetyLogEntry): SafetyLogEntry {
    const now = this.deps.now();
    const entry: SafetyLogEntry = { id: this.newId(now), timestamp: now, ...fields };
    this.entries.push(entry);
    if (this.entries.length > MAX_SAFETY_LOG_ENTRIES) {
      this.entries.splice(0, this.entries.length - MAX_SAFETY_LOG_ENTRIES);
    }
    this.save();
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (e) {
        console.error('[SAFETY] Log listener failed:', e);
      }
    }
    return entry;
  }

  logBackupCreated(
    vin: string,
    backupId: string,
    modules: readonly string[],
    metadata: Record<string, unknown> = {},
    /** Why it was made, in words ("Manual backup", "Before applying ..."). */
    reason?: string,
  ): SafetyLogEntry {
    return this.log({
      action: 'backup_created',
      vin,
      success: true,
      message: reason
        ? `${reason}: backup of ${modules.join(', ')} saved (${backupId})`
        : `Backup ${backupId} created for modules: ${modules.join(', ')}`,
      metadata: { ...metadata, backupId, modules: [...modules], ...(reason ? { reason } : {}) },
    });
  }

  logModApplied(
    vin: string,
    modId: string,
    modName: string,
    success: boolean,
    failure?: string,
    metadata?: Record<string, unknown>,
  ): SafetyLogEntry {
    return this.log({
      action: 'mod_applied',
      vin,
      modId,
      success,
      message: success ? `Successfully applied mod: ${modName}` : `Failed to apply mod: ${modName}`,
      ...(success ? {} : { error: { code: 'MOD_APPLICATION_FAILED', message: failure ?? 'Unknown error' } }),
      ...(metadata ? { metadata } : {}),
    });
  }

  /** `address`: as the log stores it, the byte counted from 0; the message shows it counted from 1. */
  logVerification(vin: string, module: string, address: string, expected: string, actual: string): SafetyLogEntry {
    return this.log({
      action: 'verification_passed',
      vin,
      module,
      success: true,
      message: `Verification passed for ${module}:${shownAddress(address)}`,
      metadata: { address, expectedValue: expected, actualValue: actual },
    });
  }

  /**
   * A write of As-Built blocks outside the mods: `what` says what was written ("As-Built changes",
   * "Preset "Bambi Mode"", "Tire size value 0A1B"); `failure` is the reason it failed.
   */
  logModuleWrite(
    vin: string,
    module: string,
    what: string,
    failure?: string,
    metadata: Record<string, unknown> = {},
  ): SafetyLogEntry {
    const title = moduleTitle(module);
    return this.log({
      action: 'module_written',
      vin,
      module,
      success: failure === undefined,
      message: failure === undefined ? `${what} written to ${title}` : `${what} to ${title} FAILED: ${failure}`,
      ...(failure === undefined ? {} : { error: { code: 'WRITE_FAILED', message: failure } }),
      metadata: { ...metadata, what },
    });
  }

  /** Whether the interruption with this id has been logged (a record is listed again and again). */
  hasInterruption(id: string): boolean {
    return this.entries.some((e) => e.action === 'write_interrupted' && e.metadata?.interruptedId === id);
  }

  logWriteInterrupted(vin: string, record: InterruptedWrite): SafetyLogEntry {
    const written = `written: ${blockList(record.blocksWritten)}; not written: ${blockList(record.blocksNotWritten)}`;
    return this.log({
      action: 'write_interrupted',
      vin,
      module: record.moduleId,
      success: false,
      message: `${interruptedWhat(record)} interrupted by a lost adapter connection (${written})`,
      error: { code: 'CONNECTION_LOST', message: `Blocks ${written}` },
      metadata: {
        interruptedId: record.id,
        operation: record.operation,
        blocksWritten: [...record.blocksWritten],
        blocksNotWritten: [...record.blocksNotWritten],
        backupPath: record.backupPath,
        at: record.at,
      },
    });
  }

  /** `failure`: the restore's errors; absent when it was written and verified. */
  logInterruptedRestore(vin: string, record: InterruptedWrite, failure?: string): SafetyLogEntry {
    const title = moduleTitle(record.moduleId);
    return this.log({
      action: 'interrupted_write_restored',
      vin,
      module: record.moduleId,
      success: failure === undefined,
      message:
        failure === undefined
          ? `Restored ${title} from its backup after an interrupted write`
          : `Restore of ${title} after an interrupted write FAILED`,
      ...(failure === undefined ? {} : { error: { code: 'RESTORE_FAILED', message: failure } }),
      metadata: { interruptedId: record.id, backupPath: record.backupPath },
    });
  }

  logInterruptedDismissed(vin: string, record: InterruptedWrite): SafetyLogEntry {
    return this.log({
      action: 'interrupted_write_dismissed',
      vin,
      module: record.moduleId,
      success: true,
      message: `Dismissed the interrupted write of ${moduleTitle(record.moduleId)} without restoring it (not written: ${blockList(record.blocksNotWritten)})`,
      metadata: { interruptedId: record.id },
    });
  }

  logEmergencyRestore(vin: string, backupId: string, success: boolean): SafetyLogEntry {
    return this.log({
      action: 'emergency_restore',
      vin,
      success,
      message: success ? `Emergency restore completed from backup ${backupId}` : 'Emergency restore FAILED',
      metadata: { backupId },
    });
  }
}

/** The entry of a Backup Manager restore that failed, before or during the write. */
export function restoreFailedEntry(vin: string, backupId: string, failure: string): NewSafetyLogEntry {
  return {
    action: 'emergency_restore',
    vin,
    success: false,
    message: `Restore from backup ${backupId} FAILED: ${failure}`,
    error: { code: 'RESTORE_FAILED', message: failure },
    metadata: { backupId },
  };
}

/** The page's one safety log. */
export const safetyLog = new SafetyLog();

/**
 * Writes a lost adapter link cut off before they ended, as the core keeps them (in a file, so they
 * outlive a reload or a restart). The core's list is the one truth: this service only shows its last answer,
 * asks again whenever the link changes or a write reports a cut, and sends the user's restore or
 * dismissal. Use the shared instance `interruptedWrites`.
 *
 *   list(): readonly InterruptedWrite[]           the core's last answer
 *   onChange(listener): () => void
 *   refresh(): Promise<void>                      never rejects; a failed ask keeps the last answer
 *   restore(id): Promise<RestoreOutcome>          never rejects; the outcome carries the reason
 *   dismiss(id): Promise<void>                    rejects with the core's reason
 *
 * Each interruption goes into the safety log once, when the page first learns of it, and so do
 * its restore and its dismissal. Without the core (demo) there never is one.
 */

import { invoke, isDesktopShell, type InterruptedWrite, type WriteResult } from '../bridge';
import { connectionService, type ConnectionService } from './connectionService';
import { safetyLog, type SafetyLog } from './safetyLog';

export interface RestoreOutcome {
  /** Written and read back verified: the core has removed its record. */
  ok: boolean;
  /** The core's errors or the command's failure; empty when ok. */
  reasons: string[];
}

export interface InterruptedWritesDeps {
  isDesktop: () => boolean;
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  connection: Pick<ConnectionService, 'restoreInterruptedWrite' | 'onLinkEvent' | 'getVehicleInfo'>;
  log: Pick<SafetyLog, 'hasInterruption' | 'logWriteInterrupted' | 'logInterruptedRestore' | 'logInterruptedDismissed'>;
}

const failureText = (e: unknown) => (e instanceof Error && e.message ? e.message : String(e || 'Unknown error'));

function restoreReasons(result: WriteResult): string[] {
  if (result.success && result.verification_passed) return [];
  if (result.errors.length > 0) return result.errors;
  return [result.success ? 'The restored blocks could not be verified' : 'Restore failed'];
}

export class InterruptedWrites {
  private records: readonly InterruptedWrite[] = [];
  private readonly listeners = new Set<() => void>();
  // Answers of earlier asks that arrive after a later one are dropped.
  private asked = 0;
  private readonly deps: InterruptedWritesDeps;

  constructor(deps: Partial<InterruptedWritesDeps> = {}) {
    this.deps = {
      isDesktop: isDesktopShell,
      invoke,
      connection: connectionService,
      log: safetyLog,
      ...deps,
    };
    this.deps.connection.onLinkEvent(() => void this.refresh());
  }

  list(): readonly InterruptedWrite[] {
    return this.records;
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private get vin(): string {
    return this.deps.connection.getVehicleInfo()?.vin ?? '';
  }

  async refresh(): Promise<void> {
    if (!this.deps.isDesktop()) return;
    const ticket = ++this.asked;
    let answer: InterruptedWrite[];
    try {
      answer = await this.deps.invoke<InterruptedWrite[]>('get_interrupted_writes');
    } catch (e) {
      console.warn('[SAFETY] Could not list the interrupted writes:', failureText(e));
      return;
    }
    if (ticket !== this.asked) return;
    const records = Array.isArray(answer) ? answer : [];
    for (const record of records) {
      if (!this.deps.log.hasInterruption(record.id)) this.deps.log.logWriteInterrupted(this.vin, record);
    }
    this.records = records;
    for (const listener of [...this.listeners]) listener();
  }

  async restore(id: string): Promise<RestoreOutcome> {
    const record = this.records.find((r) => r.id === id);
    let outcome: RestoreOutcome;
    try {
      const result = await this.deps.connection.restoreInterruptedWrite(id);
      const reasons = restoreReasons(result);
      outcome = { ok: reasons.length === 0, reasons };
    } catch (e) {
      outcome = { ok: false, reasons: [failureText(e)] };
    }
    if (record) this.deps.log.logInterruptedRestore(this.vin, record, outcome.ok ? undefined : outcome.reasons.join('; '));
    await this.refresh();
    return outcome;
  }

  async dismiss(id: string): Promise<void> {
    const record = this.records.find((r) => r.id === id);
    if (this.deps.isDesktop()) await this.deps.invoke<null>('dismiss_interrupted_write', { id });
    if (record) this.deps.log.logInterruptedDismissed(this.vin, record);
    await this.refresh();
  }
}

/** The page's one list of interrupted writes. */
export const interruptedWrites = new InterruptedWrites();

// The progress of a running write, as the core reports it while write_module runs. Only the
// desktop shell has a core to ask; elsewhere the write shows without its steps' detail.

import { useEffect, useState } from 'react';
import { invoke, isDesktopShell } from '../bridge';
import { hex2 } from './asBuiltEditor';

export type WriteStep = 'backup' | 'session' | 'write' | 'verify';

export interface WriteProgressInfo {
  module_id: string;
  step: WriteStep;
  block: number | null;
  /** Blocks written before the one named in `block`. */
  blocks_done: number;
  blocks_total: number;
}

export const WRITE_PROGRESS_POLL_MS = 250;

export function progressLine(progress: WriteProgressInfo | null, moduleName: string): string {
  if (!progress) return `Writing to ${moduleName}...`;
  switch (progress.step) {
    case 'backup':
      return `Backing up ${moduleName}...`;
    case 'session':
      return 'Opening a programming session...';
    case 'verify':
      return 'Verifying...';
    case 'write':
      return progress.block === null
        ? `Writing to ${moduleName}...`
        : `Writing block ${hex2(progress.block)} (${progress.blocks_done + 1} of ${progress.blocks_total})...`;
  }
}

/** How far the write is, 0-100; null when it is not known (no report yet). */
export function progressPercent(progress: WriteProgressInfo | null): number | null {
  if (!progress) return null;
  const total = Math.max(progress.blocks_total, 1);
  switch (progress.step) {
    case 'backup':
      return 5;
    case 'session':
      return 20;
    case 'write':
      return Math.round(25 + (60 * Math.min(progress.blocks_done, total)) / total);
    case 'verify':
      return 90;
  }
}

const STEPS: ReadonlySet<string> = new Set(['backup', 'session', 'write', 'verify']);

function isProgress(value: unknown): value is WriteProgressInfo {
  if (typeof value !== 'object' || value === null) return false;
  const p = value as Record<string, unknown>;
  return (
    typeof p.module_id === 'string' &&
    typeof p.step === 'string' &&
    STEPS.has(p.step) &&
    (p.block === null || typeof p.block === 'number') &&
    typeof p.blocks_done === 'number' &&
    typeof p.blocks_total === 'number'
  );
}

export type ProgressSource = () => Promise<unknown>;

const coreProgress: ProgressSource = () => invoke<unknown>('get_write_progress', {});

/**
 * While `moduleId` is being written, asks the core for the write's progress every 250 ms and
 * answers the latest report for that module (another window's write to another module is not ours).
 */
export function useWriteProgress(
  moduleId: string | null,
  source: ProgressSource | null = isDesktopShell() ? coreProgress : null,
): WriteProgressInfo | null {
  const [progress, setProgress] = useState<WriteProgressInfo | null>(null);
  useEffect(() => {
    setProgress(null);
    if (!moduleId || !source) return;
    let stopped = false;
    let asking = false;
    const ask = async () => {
      if (asking) return;
      asking = true;
      try {
        const answer = await source();
        if (!stopped && isProgress(answer) && answer.module_id.toUpperCase() === moduleId.toUpperCase()) {
          setProgress(answer);
        }
      } catch {
        // A missed report only delays the next line; the write's own answer decides.
      } finally {
        asking = false;
      }
    };
    void ask();
    const timer = setInterval(() => void ask(), WRITE_PROGRESS_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [moduleId, source]);
  return progress;
}

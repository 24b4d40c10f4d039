// Whether a vehicle is ready for an emissions inspection, from its readiness monitors.

import type { IMReadinessData, ReadinessMonitor } from '../bridge';

export interface ReadinessSummary {
  /** Monitors the vehicle has and supports. */
  applicable: number;
  complete: number;
  incomplete: number;
  ready: boolean;
  /** The sentence under the verdict. */
  text: string;
}

const NOT_COUNTED: ReadonlySet<string> = new Set(['not_applicable', 'not_supported']);

export function applicableMonitors(data: IMReadinessData): ReadinessMonitor[] {
  return [...data.continuous_monitors, ...data.non_continuous_monitors].filter((m) => !NOT_COUNTED.has(m.status));
}

export function readinessSummary(data: IMReadinessData): ReadinessSummary {
  const applicable = applicableMonitors(data);
  const complete = applicable.filter((m) => m.status === 'complete').length;
  const incomplete = applicable.filter((m) => m.status === 'incomplete').length;
  const ready = incomplete === 0 && !data.mil_on;
  let text: string;
  if (ready) text = 'All applicable monitors have completed. MIL is off.';
  else if (incomplete > 0) {
    const one = incomplete === 1;
    text = `${incomplete} monitor${one ? '' : 's'} still need${one ? 's' : ''} to complete. Drive more to finish.`;
  } else text = 'MIL (Check Engine Light) is on — resolve DTCs first.';
  return { applicable: applicable.length, complete, incomplete, ready, text };
}

/** The banner shown while the check engine light is on. */
export function milBanner(dtcCount: number): string {
  return `MIL ON — Check Engine Light is active (${dtcCount} stored DTC${dtcCount === 1 ? '' : 's'}). Resolve the fault codes before inspection.`;
}

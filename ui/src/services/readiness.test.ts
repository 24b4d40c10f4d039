import { describe, expect, it } from 'vitest';
import type { IMReadinessData, ReadinessMonitor, ReadinessStatus } from '../bridge';
import { milBanner, readinessSummary } from './readiness';

const monitors = (...statuses: ReadinessStatus[]): ReadinessMonitor[] =>
  statuses.map((status, i) => ({ name: `M${i}`, key: `m${i}`, status, description: '' }));

const data = (mil: boolean, continuous: ReadinessStatus[], other: ReadinessStatus[], dtcs = 0): IMReadinessData => ({
  mil_on: mil,
  dtc_count: dtcs,
  continuous_monitors: monitors(...continuous),
  non_continuous_monitors: monitors(...other),
  timestamp_ms: 0,
});

describe('readiness summary', () => {
  it.each([
    [
      'all complete, MIL off',
      data(false, ['complete', 'complete'], ['complete', 'not_applicable', 'not_supported']),
      { applicable: 3, complete: 3, incomplete: 0, ready: true, text: 'All applicable monitors have completed. MIL is off.' },
    ],
    [
      'one incomplete',
      data(false, ['complete'], ['incomplete', 'not_applicable']),
      { applicable: 2, complete: 1, incomplete: 1, ready: false, text: '1 monitor still needs to complete. Drive more to finish.' },
    ],
    [
      'three incomplete, MIL on',
      data(true, ['incomplete'], ['incomplete', 'incomplete', 'complete']),
      { applicable: 4, complete: 1, incomplete: 3, ready: false, text: '3 monitors still need to complete. Drive more to finish.' },
    ],
    [
      'all complete but MIL on',
      data(true, ['complete'], ['complete', 'not_supported']),
      { applicable: 2, complete: 2, incomplete: 0, ready: false, text: 'MIL (Check Engine Light) is on — resolve DTCs first.' },
    ],
  ])('%s', (_, input, expected) => {
    expect(readinessSummary(input)).toEqual(expected);
  });

  it('MIL banner counts the stored codes', () => {
    expect(milBanner(1)).toBe('MIL ON — Check Engine Light is active (1 stored DTC). Resolve the fault codes before inspection.');
    expect(milBanner(3)).toContain('(3 stored DTCs)');
  });
});

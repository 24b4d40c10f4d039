import { describe, expect, it } from 'vitest';
import { modCatalogue } from '../data/modCatalogue';
import type { ModRecord } from '../data/modTypes';
import { modulesWritten } from './modCatalogue';
import { evaluateTireSize, TIRE_CALIBRATION_TARGETS, tireTargetLabel, tireTargets } from './tireSize';

const OUT_OF_RANGE = 'Diameter out of range (20"–60")';
const cantParse = (text: string) => `Can't parse "${text}". Try: 37x12.50R17, 285/75R18, or just 37`;

describe('tyre size to As-Built value', () => {
  // [input, diameter in inches, rounded circumference in mm, hex] or the error shown
  it.each<[string, { d: number; mm: number; hex: string } | { error: string }]>([
    ['37', { d: 37, mm: 2952, hex: '0B88' }],
    ['35', { d: 35, mm: 2793, hex: '0AE9' }],
    ['33', { d: 33, mm: 2633, hex: '0A49' }],
    ['37x12.50R17', { d: 37, mm: 2952, hex: '0B88' }],
    ['37X12.50r17', { d: 37, mm: 2952, hex: '0B88' }],
    ['  33x10.50R17 ', { d: 33, mm: 2633, hex: '0A49' }],
    // 18 + 2 × (285 × 0.75) ÷ 25.4 = 34.83 in
    ['285/75R18', { d: 34.8307, mm: 2779, hex: '0ADB' }],
    ['20', { d: 20, mm: 1596, hex: '063C' }],
    ['60', { d: 60, mm: 4788, hex: '12B4' }],
    ['19.9', { error: OUT_OF_RANGE }],
    ['60.1', { error: OUT_OF_RANGE }],
    ['37 x 12.50R17', { error: cantParse('37 x 12.50R17') }],
    ['37in', { error: cantParse('37in') }],
    ['285/75-18', { error: cantParse('285/75-18') }],
  ])('%j', (input, expected) => {
    const outcome = evaluateTireSize(input);
    if ('error' in expected) {
      const shown =
        outcome.kind === 'unparseable' ? outcome.message : outcome.kind === 'computed' ? outcome.result.error : undefined;
      expect(shown).toBe(expected.error);
      if (outcome.kind === 'computed') expect([outcome.result.valid, outcome.result.ipcHex, outcome.result.pcmHex]).toEqual([false, 'XXXX', 'XXXX']);
      return;
    }
    if (outcome.kind !== 'computed') throw new Error(`no result for ${input}`);
    const r = outcome.result;
    expect(r.valid).toBe(true);
    expect(r.diameterIn).toBeCloseTo(expected.d, 3);
    expect(Math.round(r.circumferenceMm)).toBe(expected.mm);
    expect([r.ipcHex, r.pcmHex]).toEqual([expected.hex, expected.hex]);
  });

  it('an empty field is no result and no error', () => {
    expect(evaluateTireSize('   ')).toEqual({ kind: 'empty' });
  });
});

describe('where the calculator says its value goes', () => {
  const withParameters = (parameters: [string, string, string][]): ModRecord => ({
    ...modCatalogue.find((r) => r.id === 'tire-size-calibration')!,
    parameters: parameters.map(([address, beforeValue, afterValue]) => ({ address, beforeValue, afterValue, description: 'Tire circumference' })),
  });

  it('lists for the tyre-size calibration exactly the modules its write reaches, named from the module table', () => {
    const record = modCatalogue.find((r) => r.id === 'tire-size-calibration')!;
    expect(TIRE_CALIBRATION_TARGETS.map((t) => t.module)).toEqual(modulesWritten(record));
    expect(TIRE_CALIBRATION_TARGETS.map(tireTargetLabel)).toEqual(['720-51-02 (IPC)']);
  });

  it.each([
    ['one cluster value', [['720-51-01', 'XXXX', 'YYYY']], ['720-51-02 (IPC)']],
    ['two modules', [['720-51-01', 'XXXX', 'YYYY'], ['7E0-0A-02', 'XXXX', 'YYYY']], ['720-51-02 (IPC)', '7E0-0A-03 (PCM)']],
    ['a speedometer correction is no tyre value', [['720-52-01', '00', 'XX']], []],
    ['a fixed value is no tyre value', [['720-51-01', '0A8C', '0B88']], []],
  ] as [string, [string, string, string][], string[]][])('%s', (_case, parameters, labels) => {
    const record = withParameters(parameters);
    const targets = tireTargets(record);
    expect(targets.map(tireTargetLabel)).toEqual(labels);
    for (const t of targets) expect(modulesWritten(record)).toContain(t.module);
  });
});

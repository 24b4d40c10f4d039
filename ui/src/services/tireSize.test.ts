import { describe, expect, it } from 'vitest';
import { evaluateTireSize } from './tireSize';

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

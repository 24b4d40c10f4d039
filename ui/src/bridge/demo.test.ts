import { describe, expect, it } from 'vitest';
import { createDemoData, sampleModuleData } from './demo';

const ZERO = '0000000000000000';
const always = (value: number) => () => value;

describe('sample module data (same blocks as the core)', () => {
  it.each([
    ['726', ['7D0D000003010341', ZERO, ZERO, '01C0000000000000', ZERO]],
    ['7E0', [ZERO, ZERO]],
    ['7e0', [ZERO, ZERO]],
    ['720', [ZERO, ZERO, ZERO]],
    ['7D0', [ZERO]],
  ])('%s', (address, blocks) => {
    expect(sampleModuleData(address)).toEqual({
      module_id: address,
      blocks: blocks.map((data, i) => ({ block_number: i + 1, data })),
    });
  });
});

describe('demo trouble codes', () => {
  const demo = createDemoData(always(0.5));

  it('answers the stored codes of the three faulty modules with their names', () => {
    expect(demo.storedDtcs('7E0')).toEqual({
      module_address: '7E0',
      module_name: 'PCM - Powertrain Control Module',
      dtcs: [
        { code: 'P0300', status: 'stored', description: null },
        { code: 'P0174', status: 'stored', description: null },
      ],
    });
    expect(demo.storedDtcs('7D0').dtcs.map((d) => d.code)).toEqual(['U0100']);
  });

  it('answers no stored codes and "Unknown Module" for a module without codes, and nothing for one it lacks', () => {
    expect(demo.storedDtcs('7E1')).toEqual({ module_address: '7E1', module_name: 'Unknown Module', dtcs: [] });
    expect(() => demo.storedDtcs('740')).toThrow('No data received from module 740');
  });

  it.each([
    ['726', 'BCM - Body Control Module', ['B279B']],
    ['7D0', 'APIM - Accessory Protocol Interface Module', []],
    ['760', 'Unknown Module', []],
  ])('answers the pending codes of %s', (address, name, codes) => {
    const result = demo.pendingDtcs(address);
    expect(result.module_name).toBe(name);
    expect(result.dtcs).toEqual(codes.map((code) => ({ code, status: 'pending', description: null })));
  });
});

describe('demo random walks', () => {
  it.each([0, 1])('keeps the idle rpm base within 650 to 850 (random always %s)', (r) => {
    const demo = createDemoData(always(r));
    for (let i = 0; i < 40; i++) {
      const now = 1_700_000_000_000 + i * 333;
      const reading = demo.liveData(now);
      const base = demo.walks.rpmBase.value;
      expect(base).toBeGreaterThanOrEqual(650);
      expect(base).toBeLessThanOrEqual(850);
      expect(reading.rpm).toBeCloseTo(base + 15 * Math.sin(0.7 * (now / 1000)), 9);
    }
    expect(demo.walks.rpmBase.value).toBe(r === 1 ? 850 : 650);
  });

  it('continues each walk from the previous reading', () => {
    const demo = createDemoData(always(1));
    demo.liveData(0);
    demo.liveData(0);
    expect(demo.walks.rpmBase.value).toBe(780);
    expect(demo.liveData(0).throttle_position).toBeCloseTo(16.5);
  });

  it('reports 0 psi while the boost is at or below atmospheric pressure', () => {
    const demo = createDemoData(always(0));
    for (let i = 0; i < 3; i++) expect(demo.fordExtended(0).boost_pressure_psi).toBe(0);

    const rising = createDemoData(always(1));
    const reading = rising.fordExtended(0);
    expect(reading.boost_pressure_kpa).toBe(101.7);
    expect(reading.boost_pressure_psi).toBe(Math.round((101.7 - 101.325) * 0.14504 * 100) / 100);
  });
});

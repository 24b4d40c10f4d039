import { describe, expect, it } from 'vitest';
import { CommandError, type CANBus, type DTC, type DTCResult } from '../bridge';
import {
  MS_CAN_SKIPPED,
  commonDtcName,
  moduleSummary,
  runQuickTroubleshoot,
  voltageLine,
  type TroubleshootDeps,
  type TroubleshootModule,
} from './troubleshoot';

/** A module of the fake vehicle: how it answers the probe, and its codes. */
interface FakeModule {
  network: CANBus;
  probe: 'answer' | 'refuse';
  dtcs?: DTC[];
  dtcReadFails?: boolean;
}

interface FakeOptions {
  modules?: Record<string, FakeModule>;
  voltage?: number | Error;
  adapterVoltage?: number | Error;
  /** An adapter without protocol B: the core cannot reach MS-CAN. */
  reachesMsCan?: boolean;
}

/** The vehicle behind the core, which reaches each module on its own network. */
function fakeVehicle(options: FakeOptions = {}) {
  const { modules = {}, voltage = 12.6, adapterVoltage = new Error('not operational'), reachesMsCan = true } = options;
  const log: string[] = [];
  const steps: string[] = [];
  const answer = <T,>(value: T | Error) => (value instanceof Error ? Promise.reject(value) : Promise.resolve(value));
  const deps: TroubleshootDeps = {
    readVoltage: () => answer(voltage),
    adapterVoltage: () => answer(adapterVoltage),
    probe: async (address) => {
      log.push(`probe ${address}`);
      const m = modules[address];
      if (m?.network === 'MS-CAN' && !reachesMsCan) throw new Error('Failed to switch to MS-CAN: Protocol error');
      if (!m) throw new CommandError('send_can_frame', { kind: 'NoData', message: `No data received from module ${address}` });
      if (m.probe === 'refuse') throw new CommandError('send_can_frame', { kind: 'ModuleError', message: 'Module error code: 0x11 - Service not supported' });
      return ['41 00 BE 3E B8 13'];
    },
    readDtcs: async (address): Promise<DTCResult> => {
      log.push(`read_dtcs ${address}`);
      const m = modules[address];
      if (!m || m.dtcReadFails) throw new Error('Timeout waiting for response from module');
      return { module_address: address, module_name: address, dtcs: m.dtcs ?? [] };
    },
    now: () => new Date(2024, 0, 2, 3, 4, 5),
  };
  return { deps, log, steps, onStep: (s: string) => steps.push(s) };
}

const stored = (code: string, description: string | null = null): DTC => ({ code, status: 'stored', description });

const mod = (name: string, codes: [string, string][]): TroubleshootModule => ({
  address: '7E0',
  name,
  network: 'HS-CAN',
  status: codes.length > 0 ? 'fault' : 'ok',
  dtcCount: codes.length,
  dtcs: codes.map(([code, description]) => ({ code, description })),
});

describe('summary lines', () => {
  it.each([
    [0, null],
    [-1, null],
    [Number.NaN, null],
    [11.4, '⚠️ Battery voltage is low (11.4V). Start the engine or connect a charger before programming.'],
    [11.5, '🔋 Battery voltage is 11.5V — OK for reading, but start engine for writes.'],
    [12.36, '🔋 Battery voltage is 12.4V — OK for reading, but start engine for writes.'],
    [12.4, '✅ Battery voltage is 12.4V — good.'],
    [14.25, '✅ Battery voltage is 14.3V — good.'],
  ])('voltage %s', (volts, line) => {
    expect(voltageLine(volts)).toBe(line);
  });

  it('one code in one module reads in the singular, then its bullet', () => {
    expect(moduleSummary([mod('PCM - Powertrain Control Module', [['P0300', 'Misfire']]), mod('ABS', [])])).toEqual([
      '🔴 Found 1 trouble code across 1 module.',
      '   • P0300 (PCM - Powertrain Control Module): Misfire',
    ]);
  });

  it('several codes across several modules read in the plural, module by module', () => {
    const summary = moduleSummary([
      mod('PCM - Powertrain Control Module', [
        ['P0300', 'A'],
        ['P0171', 'B'],
      ]),
      mod('ABS', []),
      mod('BCM - Body Control Module', [['B1342', 'C']]),
    ]);
    expect(summary).toEqual([
      '🔴 Found 3 trouble codes across 2 modules.',
      '   • P0300 (PCM - Powertrain Control Module): A',
      '   • P0171 (PCM - Powertrain Control Module): B',
      '   • B1342 (BCM - Body Control Module): C',
    ]);
  });

  it('healthy modules and no modules', () => {
    expect(moduleSummary([mod('PCM - Powertrain Control Module', []), mod('ABS', [])])).toEqual([
      '✅ All 2 modules healthy — no trouble codes found.',
    ]);
    expect(moduleSummary([])).toEqual([
      '⚠️ No modules responded. Check adapter connection and CAN bus switch position.',
    ]);
  });

  it('names common codes case-insensitively and the rest as unknown', () => {
    expect(commonDtcName('p0304')).toBe('Cylinder 4 Misfire Detected');
    expect(commonDtcName('C1145')).toBe('Steering Angle Sensor — Speed Sensor Fault');
    expect(commonDtcName('P0999')).toBe('Unknown — check manufacturer-specific DTC database');
    expect(commonDtcName('b1081')).toBe('Door Ajar Circuit Failure');
  });
});

describe('the scan', () => {
  it('finds modules on both networks, body modules that refuse the probe included, one call per probe and code read', async () => {
    const v = fakeVehicle({
      modules: {
        '7E0': { network: 'HS-CAN', probe: 'answer', dtcs: [stored('P0301'), stored('P1234', 'Core text')] },
        '760': { network: 'HS-CAN', probe: 'answer', dtcReadFails: true },
        '726': { network: 'MS-CAN', probe: 'refuse', dtcs: [stored('b1342')] },
        '720': { network: 'MS-CAN', probe: 'refuse' },
      },
    });
    const result = await runQuickTroubleshoot(v.onStep, v.deps);

    expect(result.modules.map((m) => [m.address, m.network, m.status, m.dtcCount])).toEqual([
      ['7E0', 'HS-CAN', 'fault', 2],
      ['760', 'HS-CAN', 'ok', 0],
      ['726', 'MS-CAN', 'fault', 1],
      ['720', 'MS-CAN', 'ok', 0],
    ]);
    expect(result.probedNetworks).toEqual(['HS-CAN', 'MS-CAN']);
    expect(v.log.filter((l) => l.startsWith('probe'))).toHaveLength(12);
    expect(v.log.filter((l) => l.startsWith('read_dtcs'))).toEqual(['read_dtcs 7E0', 'read_dtcs 760', 'read_dtcs 726', 'read_dtcs 720']);
    expect(result.summary).toEqual([
      '✅ Battery voltage is 12.6V — good.',
      '🔴 Found 3 trouble codes across 2 modules.',
      '   • P0301 (PCM - Powertrain Control Module): Cylinder 1 Misfire Detected',
      '   • P1234 (PCM - Powertrain Control Module): Core text',
      '   • b1342 (BCM - Body Control Module): ECU Internal Fault',
    ]);
    expect(result.timestamp).toEqual(new Date(2024, 0, 2, 3, 4, 5));
    expect(v.steps.slice(0, 3)).toEqual(['Checking battery voltage...', 'Scanning HS-CAN modules...', 'Checking PCM - Powertrain Control Module...']);
    expect(v.steps).toContain('Scanning MS-CAN modules...');
    expect(v.steps).toContain('Checking RFA - Remote Function Actuator...');
  });

  it('a module that does not answer at all is left out and its codes are never asked', async () => {
    const v = fakeVehicle({ modules: { '7E1': { network: 'HS-CAN', probe: 'answer' } } });
    const result = await runQuickTroubleshoot(v.onStep, v.deps);
    expect(result.modules.map((m) => m.address)).toEqual(['7E1']);
    expect(v.log.filter((l) => l.startsWith('read_dtcs'))).toEqual(['read_dtcs 7E1']);
  });

  it('an adapter that cannot reach MS-CAN keeps the HS-CAN modules and says MS-CAN was skipped', async () => {
    const v = fakeVehicle({
      reachesMsCan: false,
      modules: {
        '7E0': { network: 'HS-CAN', probe: 'answer' },
        '726': { network: 'MS-CAN', probe: 'refuse' },
      },
    });
    const result = await runQuickTroubleshoot(v.onStep, v.deps);
    expect(result.modules.map((m) => m.address)).toEqual(['7E0']);
    expect(result.probedNetworks).toEqual(['HS-CAN']);
    expect(result.summary).toEqual([
      '✅ Battery voltage is 12.6V — good.',
      MS_CAN_SKIPPED,
      '✅ All 1 modules healthy — no trouble codes found.',
    ]);
    expect(v.log.filter((l) => l.startsWith('read_dtcs'))).toEqual(['read_dtcs 7E0']);
  });

  it.each([
    ['falls back to the adapter information', new Error('Adapter not connected'), 11.9, '🔋 Battery voltage is 11.9V'],
    ['writes no battery line when neither source answers', new Error('x'), new Error('y'), null],
  ])('voltage: %s', async (_, voltage, adapterVoltage, start) => {
    const v = fakeVehicle({ voltage, adapterVoltage });
    const { summary } = await runQuickTroubleshoot(v.onStep, v.deps);
    if (start) expect(summary[0]).toMatch(new RegExp(`^${start}`));
    else expect(summary).toEqual(['⚠️ No modules responded. Check adapter connection and CAN bus switch position.']);
  });

  it('an unexpected failure leaves no modules and one line with its message', async () => {
    const v = fakeVehicle({ modules: { '7E0': { network: 'HS-CAN', probe: 'answer' } } });
    const failingAt = (step: string, failure: unknown) => (text: string) => {
      if (text === step) throw failure;
    };
    const result = await runQuickTroubleshoot(failingAt('Scanning MS-CAN modules...', new Error('Bridge gone')), v.deps);
    expect(result.modules).toEqual([]);
    expect(result.summary).toEqual(['❌ Scan failed: Bridge gone']);
    expect((await runQuickTroubleshoot(failingAt('Scanning HS-CAN modules...', 42), v.deps)).summary).toEqual([
      '❌ Scan failed: Unknown error',
    ]);
  });
});

import { describe, expect, it } from 'vitest';
import type { DTC, DTCResult, ECUModule } from '../bridge';
import type { ScanService } from './diagnosticsService';
import { ScanStore } from './scanStore';
import {
  MS_CAN_SKIPPED,
  SCANNING_STEP,
  commonDtcName,
  moduleSummary,
  runQuickTroubleshoot,
  voltageLine,
  type TroubleshootDeps,
  type TroubleshootModule,
} from './troubleshoot';

/** A module of the fake vehicle: how it answers the core's scan, and its codes. */
interface FakeModule {
  status: ECUModule['status'];
  dtcs?: DTC[];
  dtcReadFails?: boolean;
}

interface FakeOptions {
  /** In scan order (addresses such as 760 would sort before 7E0 as object keys). */
  modules?: [string, FakeModule][];
  voltage?: number | Error;
  adapterVoltage?: number | Error;
  scanFails?: Error;
}

/** The vehicle behind the shared scan, which the core makes on both networks. */
function fakeVehicle(options: FakeOptions = {}) {
  const { modules: order = [], voltage = 12.6, adapterVoltage = new Error('not operational'), scanFails } = options;
  const modules = Object.fromEntries(order);
  const steps: string[] = [];
  const answer = <T,>(value: T | Error) => (value instanceof Error ? Promise.reject(value) : Promise.resolve(value));
  const list = (address: string, dtcs: DTC[]): DTCResult => ({ module_address: address, module_name: address, dtcs });
  const service: ScanService = {
    scanModules: async () => {
      if (scanFails) throw scanFails;
      return order.map(([address, m]) => ({
        address,
        name: `${address} module`,
        protocol: 'ISO 15765-4 CAN',
        status: m.status,
        dtc_count: m.status === 'fault' ? (m.dtcs?.length ?? 0) : 0,
        firmware_version: null,
      }));
    },
    readDTCs: async (address) => {
      const m = modules[address];
      if (!m || m.dtcReadFails) throw new Error('Timeout waiting for response from module');
      return list(address, m.dtcs ?? []);
    },
    readPendingDTCs: async (address) => list(address, []),
    clearDTCs: async () => true,
  };
  const store = new ScanStore({ deps: { service } });
  const deps: TroubleshootDeps = {
    readVoltage: () => answer(voltage),
    adapterVoltage: () => answer(adapterVoltage),
    scan: (onProgress) => {
      const off = store.subscribe(() => onProgress(store.getSnapshot().progress));
      return store.scan('stored').finally(off);
    },
    now: () => new Date(2024, 0, 2, 3, 4, 5),
  };
  return { deps, store, steps, onStep: (s: string) => steps.push(s) };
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
  it('reads the shared scan of both networks: body modules that refuse the probe included, silent ones left out', async () => {
    const v = fakeVehicle({
      modules: [
        ['7E0', { status: 'fault', dtcs: [stored('P0301'), stored('P1234', 'Core text')] }],
        ['760', { status: 'unknown', dtcReadFails: true }],
        ['726', { status: 'unknown', dtcs: [stored('b1342')] }],
        ['720', { status: 'unknown' }],
        ['727', { status: 'noresponse' }],
      ],
    });
    const result = await runQuickTroubleshoot(v.onStep, v.deps);

    expect(result.modules.map((m) => [m.address, m.network, m.status, m.dtcCount])).toEqual([
      ['7E0', 'HS-CAN', 'fault', 2],
      ['760', 'HS-CAN', 'ok', 0],
      ['726', 'MS-CAN', 'fault', 1],
      ['720', 'MS-CAN', 'ok', 0],
    ]);
    expect(result.probedNetworks).toEqual(['HS-CAN', 'MS-CAN']);
    expect(result.summary).toEqual([
      '✅ Battery voltage is 12.6V — good.',
      '🔴 Found 3 trouble codes across 2 modules.',
      '   • P0301 (7E0 module): Cylinder 1 Misfire Detected',
      '   • P1234 (7E0 module): Core text',
      '   • b1342 (726 module): ECU Internal Fault',
    ]);
    expect(result.timestamp).toEqual(new Date(2024, 0, 2, 3, 4, 5));
    expect(v.steps.slice(0, 2)).toEqual(['Checking battery voltage...', SCANNING_STEP]);
    expect(v.steps).toContain(`${SCANNING_STEP} 100%`);
    // the same result is there for the other tabs
    expect(v.store.getSnapshot().modules?.map((m) => m.address)).toEqual(['7E0', '760', '726', '720', '727']);
  });

  it('an adapter that does not reach MS-CAN keeps the HS-CAN modules and says MS-CAN was skipped', async () => {
    const v = fakeVehicle({ modules: [['7E0', { status: 'ok' }], ['726', { status: 'noresponse' }]] });
    const result = await runQuickTroubleshoot(v.onStep, v.deps);
    expect(result.modules.map((m) => m.address)).toEqual(['7E0']);
    expect(result.probedNetworks).toEqual(['HS-CAN']);
    expect(result.summary).toEqual([
      '✅ Battery voltage is 12.6V — good.',
      MS_CAN_SKIPPED,
      '✅ All 1 modules healthy — no trouble codes found.',
    ]);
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

  it('a failed scan, or any unexpected failure, leaves no modules and one line with its message', async () => {
    const failed = fakeVehicle({ scanFails: new Error('Adapter not connected') });
    const quiet = console.error;
    console.error = () => undefined;
    try {
      const result = await runQuickTroubleshoot(failed.onStep, failed.deps);
      expect(result.modules).toEqual([]);
      expect(result.summary).toEqual(['❌ Scan failed: Adapter not connected']);
    } finally {
      console.error = quiet;
    }
    const v = fakeVehicle({ modules: [['7E0', { status: 'ok' }]] });
    const failingAt = (failure: unknown) => (text: string) => {
      if (text === SCANNING_STEP) throw failure;
    };
    expect((await runQuickTroubleshoot(failingAt(new Error('Bridge gone')), v.deps)).summary).toEqual(['❌ Scan failed: Bridge gone']);
    expect((await runQuickTroubleshoot(failingAt(42), v.deps)).summary).toEqual(['❌ Scan failed: Unknown error']);
  });
});

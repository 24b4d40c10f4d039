import { describe, expect, it, vi } from 'vitest';
import type { DTC, DTCResult, ECUModule } from '../bridge';
import { clearModuleCodes, mergeCodes, scanVehicle, type ScanService } from './diagnosticsService';

const mod = (address: string, status: ECUModule['status'], dtc_count = 0): ECUModule => ({
  address,
  name: `Module ${address}`,
  protocol: 'ISO 15765-4 CAN',
  status,
  dtc_count,
  firmware_version: null,
});
const stored = (code: string): DTC => ({ code, status: 'stored', description: null });
const pending = (code: string): DTC => ({ code, status: 'pending', description: null });

/**
 * A vehicle behind the core: the module scan answers `scan` (the engine's network), and read_dtcs
 * reaches every module listed there or in `stored` wherever it sits, but those in `silent`.
 */
function vehicle(options: {
  scan: ECUModule[];
  stored?: Record<string, DTC[]>;
  pending?: Record<string, DTC[]>;
  silent?: string[];
  clearAnswer?: boolean;
}) {
  const log: string[] = [];
  const answers = (address: string) =>
    !options.silent?.includes(address) &&
    (options.scan.some((m) => m.address === address) || address in (options.stored ?? {}));
  const answer = (table: Record<string, DTC[]> | undefined, address: string): DTCResult => ({
    module_address: address,
    module_name: '',
    dtcs: [...(table?.[address] ?? [])],
  });
  const service: ScanService = {
    scanModules: vi.fn(async () => {
      log.push('scan');
      return options.scan.map((m) => ({ ...m }));
    }),
    readDTCs: vi.fn(async (address: string) => {
      log.push(`stored ${address}`);
      if (!answers(address)) throw new Error(`No data received from module ${address}`);
      return answer(options.stored, address);
    }),
    readPendingDTCs: vi.fn(async (address: string) => {
      log.push(`pending ${address}`);
      return answer(options.pending, address);
    }),
    clearDTCs: vi.fn(async (address: string) => {
      log.push(`clear ${address}`);
      if (options.clearAnswer !== false && options.stored) delete options.stored[address];
      return options.clearAnswer ?? true;
    }),
  };
  return { service, log };
}

describe('scanVehicle', () => {
  it('lists the modules of the core\'s scan of both networks, with their networks, and reads the codes it counted', async () => {
    const v = vehicle({
      scan: [mod('7E0', 'fault', 1), mod('726', 'unknown'), mod('760', 'unknown'), mod('720', 'ok')],
      stored: { '7E0': [stored('P0300')], '726': [stored('B1081')], '720': [], '760': [] },
    });
    const outcome = await scanVehicle('stored', v);
    expect(outcome.modules.map((m) => [m.address, m.status, m.network])).toEqual([
      ['7E0', 'fault', 'HS-CAN'],
      ['726', 'fault', 'MS-CAN'],
      ['760', 'ok', 'HS-CAN'],
      ['720', 'ok', 'MS-CAN'],
    ]);
    expect(outcome.results).toEqual({ '7E0': [stored('P0300')], '760': [], '726': [stored('B1081')] });
    expect(outcome.expanded).toEqual(['7E0', '726']);
    expect(v.log).toEqual(['scan', 'stored 7E0', 'stored 726', 'stored 760']);
  });

  it('reads a module that refused the OBD probe with read_dtcs and shows its real status; one that will not answer stays unknown', async () => {
    const v = vehicle({
      scan: [mod('7E0', 'ok'), mod('760', 'unknown'), mod('737', 'unknown')],
      stored: { '760': [stored('C1081'), stored('C1342')] },
      silent: ['737'],
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const outcome = await scanVehicle('stored', v);
    expect(outcome.modules.map((m) => [m.address, m.status, m.dtc_count])).toEqual([
      ['7E0', 'ok', 0],
      ['760', 'fault', 2],
      ['737', 'unknown', 0],
    ]);
    expect(outcome.expanded).toEqual(['760']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('Module 737 gave no codes:', expect.any(Error));
    warn.mockRestore();
  });

  it('in "all" mode keeps the stored record of a code also reported pending, and adds the other pending codes', async () => {
    const v = vehicle({
      scan: [mod('7E0', 'fault', 2), mod('7E1', 'ok')],
      stored: { '7E0': [stored('P0300'), stored('P0174')] },
      pending: { '7E0': [pending('P0300'), pending('P0175')], '7E1': [pending('P0700')] },
    });
    const progress: number[] = [];
    const outcome = await scanVehicle('all', v, { onProgress: (p) => progress.push(p) });
    expect(outcome.results).toEqual({
      '7E0': [stored('P0300'), stored('P0174'), pending('P0175')],
      '7E1': [pending('P0700')],
    });
    expect(outcome.expanded).toEqual(['7E0', '7E1']);
    expect(v.log.filter((l) => l.startsWith('pending'))).toEqual(['pending 7E0', 'pending 7E1']);
    expect(progress.slice(0, 2)).toEqual([10, 30]);
    expect(progress.slice(-2)).toEqual([85, 100]);
    expect(progress).toEqual([...progress].sort((a, b) => a - b));
    expect(mergeCodes([], [pending('P0175')])).toEqual([pending('P0175')]);
  });

  it('never asks a listed module with no stored codes in "stored" mode, and a failing read of one fails the scan', async () => {
    const v = vehicle({ scan: [mod('7E0', 'fault', 1), mod('7E1', 'ok')] });
    await scanVehicle('stored', v);
    expect(v.service.readDTCs).toHaveBeenCalledWith('7E0');
    expect(v.service.readDTCs).not.toHaveBeenCalledWith('7E1');

    vi.mocked(v.service.readDTCs).mockRejectedValueOnce(new Error('Timeout'));
    await expect(scanVehicle('stored', v)).rejects.toThrow('Timeout');
  });
});

describe('clearModuleCodes', () => {
  it('clears, reads the codes again and reports what the module holds', async () => {
    const v = vehicle({ scan: [mod('726', 'fault', 1)], stored: { '726': [stored('B1081')] }, pending: { '726': [pending('B279B')] } });
    const bcm = { ...mod('726', 'fault', 1), network: 'MS-CAN' as const };
    const outcome = await clearModuleCodes(bcm, 'all', v);
    expect(outcome).toMatchObject({ confirmed: true, codes: [pending('B279B')], module: { status: 'ok', dtc_count: 0 } });
    expect(v.log).toEqual(['clear 726', 'stored 726', 'pending 726']);
  });

  it('a clear without the positive answer says so and keeps what the module still holds', async () => {
    const v = vehicle({ scan: [], stored: { '7E0': [stored('P0300')] }, clearAnswer: false });
    const outcome = await clearModuleCodes(mod('7E0', 'fault', 1), 'stored', v);
    expect(outcome).toMatchObject({ confirmed: false, codes: [stored('P0300')], module: { status: 'fault', dtc_count: 1 } });
  });
});

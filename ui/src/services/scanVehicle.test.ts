import { describe, expect, it, vi } from 'vitest';
import type { CANBus, DTC, DTCResult, ECUModule } from '../bridge';
import { clearModuleCodes, mergeCodes, scanVehicle, type NetworkControl, type ScanService } from './diagnosticsService';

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

/** A vehicle on two networks behind a fake connection service that records the adapter's moves. */
function vehicle(options: {
  networks: Record<CANBus, ECUModule[]>;
  stored?: Record<string, DTC[]>;
  pending?: Record<string, DTC[]>;
  startOn?: CANBus;
  operational?: boolean;
  clearAnswer?: boolean;
}) {
  let bus: CANBus = options.startOn ?? 'HS-CAN';
  const log: string[] = [];
  let inside = 0;
  const connection: NetworkControl = {
    isOperational: () => options.operational ?? true,
    getAdapterInfoCached: () => ({ activeBus: bus }),
    switchBus: vi.fn(async (next: CANBus) => {
      if (inside === 0) throw new Error('switched outside the exclusive section');
      log.push(`switch ${next}`);
      bus = next;
    }),
    exclusive: async <T,>(work: () => Promise<T>) => {
      inside += 1;
      try {
        return await work();
      } finally {
        inside -= 1;
      }
    },
  };
  const answer = (table: Record<string, DTC[]> | undefined, address: string): DTCResult => ({
    module_address: address,
    module_name: '',
    dtcs: [...(table?.[address] ?? [])],
  });
  const service: ScanService = {
    scanModules: vi.fn(async () => {
      log.push(`scan ${bus}`);
      return options.networks[bus].map((m) => ({ ...m }));
    }),
    readDTCs: vi.fn(async (address: string) => {
      log.push(`stored ${address} on ${bus}`);
      return answer(options.stored, address);
    }),
    readPendingDTCs: vi.fn(async (address: string) => {
      log.push(`pending ${address} on ${bus}`);
      return answer(options.pending, address);
    }),
    clearDTCs: vi.fn(async (address: string) => {
      log.push(`clear ${address} on ${bus}`);
      if (options.clearAnswer !== false && options.stored) delete options.stored[address];
      return options.clearAnswer ?? true;
    }),
  };
  return { service, connection, log, bus: () => bus };
}

describe('scanVehicle', () => {
  it('scans both networks, lists a module once with the network it answered on, reads each on its own network and returns', async () => {
    const v = vehicle({
      startOn: 'MS-CAN',
      networks: {
        'HS-CAN': [mod('7E0', 'fault', 1), mod('726', 'noresponse')],
        'MS-CAN': [mod('726', 'fault', 1), mod('720', 'ok')],
      },
      stored: { '7E0': [stored('P0300')], '726': [stored('B1081')] },
    });
    const outcome = await scanVehicle('stored', v);
    expect(outcome.modules.map((m) => [m.address, m.status, m.network])).toEqual([
      ['7E0', 'fault', 'HS-CAN'],
      ['726', 'fault', 'MS-CAN'],
      ['720', 'ok', 'MS-CAN'],
    ]);
    expect(outcome.results).toEqual({ '7E0': [stored('P0300')], '726': [stored('B1081')] });
    expect(v.log).toEqual([
      'switch HS-CAN',
      'scan HS-CAN',
      'switch MS-CAN',
      'scan MS-CAN',
      'stored 726 on MS-CAN',
      'switch HS-CAN',
      'stored 7E0 on HS-CAN',
      'switch MS-CAN',
    ]);
    expect(v.bus()).toBe('MS-CAN');
  });

  it('reads a module that refused the OBD probe with read_dtcs and shows its real status and count', async () => {
    const v = vehicle({
      networks: { 'HS-CAN': [mod('7E0', 'ok')], 'MS-CAN': [mod('726', 'unknown'), mod('740', 'unknown')] },
      stored: { '726': [stored('B1081'), stored('B1342')] },
    });
    const outcome = await scanVehicle('stored', v);
    expect(v.service.readDTCs).toHaveBeenCalledTimes(2);
    expect(outcome.modules.map((m) => [m.address, m.status, m.dtc_count])).toEqual([
      ['7E0', 'ok', 0],
      ['726', 'fault', 2],
      ['740', 'ok', 0],
    ]);
    expect(outcome.expanded).toEqual(['726']);
  });

  it('in "all" mode keeps the stored record of a code also reported pending, and adds the other pending codes', async () => {
    const v = vehicle({
      operational: false,
      networks: { 'HS-CAN': [mod('7E0', 'fault', 2), mod('7E1', 'ok')], 'MS-CAN': [] },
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
    expect(v.connection.switchBus).not.toHaveBeenCalled();
    expect(progress).toEqual([10, 30, 30 + 55 / 3, 30 + 110 / 3, 85, 100]);
    expect(mergeCodes([], [pending('P0175')])).toEqual([pending('P0175')]);
  });

  it('never asks a module with no stored codes in "stored" mode, and a failing read fails the scan back on the first network', async () => {
    const v = vehicle({ networks: { 'HS-CAN': [mod('7E0', 'fault', 1), mod('7E1', 'ok')], 'MS-CAN': [] } });
    await scanVehicle('stored', v);
    expect(v.service.readDTCs).toHaveBeenCalledExactlyOnceWith('7E0');

    vi.mocked(v.service.readDTCs).mockRejectedValueOnce(new Error('Timeout'));
    await expect(scanVehicle('stored', v)).rejects.toThrow('Timeout');
    expect(v.bus()).toBe('HS-CAN');
  });

  it('scans the network it can reach when the adapter cannot be moved to the other', async () => {
    const v = vehicle({ networks: { 'HS-CAN': [mod('7E0', 'ok')], 'MS-CAN': [mod('726', 'ok')] } });
    vi.mocked(v.connection.switchBus).mockRejectedValueOnce(new Error('Failed to switch to MS-CAN: Timeout'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const outcome = await scanVehicle('stored', v);
    expect(outcome.modules.map((m) => m.address)).toEqual(['7E0']);
    expect(warn).toHaveBeenCalledWith('Scan: could not switch to MS-CAN:', expect.any(Error));
    warn.mockRestore();
  });
});

describe('clearModuleCodes', () => {
  it('clears on the module network, reads the codes again and reports what the module holds', async () => {
    const v = vehicle({
      networks: { 'HS-CAN': [], 'MS-CAN': [] },
      stored: { '726': [stored('B1081')] },
      pending: { '726': [pending('B279B')] },
    });
    const bcm = { ...mod('726', 'fault', 1), network: 'MS-CAN' as const };
    const outcome = await clearModuleCodes(bcm, 'all', v);
    expect(outcome).toMatchObject({ confirmed: true, codes: [pending('B279B')], module: { status: 'ok', dtc_count: 0 } });
    expect(v.log).toEqual(['switch MS-CAN', 'clear 726 on MS-CAN', 'stored 726 on MS-CAN', 'pending 726 on MS-CAN', 'switch HS-CAN']);
  });

  it('a clear without the positive answer says so and keeps what the module still holds', async () => {
    const v = vehicle({ networks: { 'HS-CAN': [], 'MS-CAN': [] }, stored: { '7E0': [stored('P0300')] }, clearAnswer: false });
    const outcome = await clearModuleCodes(mod('7E0', 'fault', 1), 'stored', v);
    expect(outcome).toMatchObject({ confirmed: false, codes: [stored('P0300')], module: { status: 'fault', dtc_count: 1 } });
  });
});

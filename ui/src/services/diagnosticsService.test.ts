import { describe, expect, it, vi } from 'vitest';
import { createDemoData } from '../bridge/demo';
import { CLEAR_DTCS_CONFIRMATION } from './constants';
import { DiagnosticsService } from './diagnosticsService';

describe('DiagnosticsService', () => {
  it('sends each command with its arguments inside the desktop shell and passes failures on', async () => {
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === 'read_dtcs') throw new Error('Module did not respond');
      return true;
    }) as unknown as <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
    const service = new DiagnosticsService({ isDesktop: () => true, invoke });
    await service.clearDTCs('726');
    await service.readFreezeFrame('P0300');
    await service.readPermanentDTCs('7E0');
    expect(invoke).toHaveBeenCalledWith('clear_dtcs', { moduleAddress: '726', confirmationToken: CLEAR_DTCS_CONFIRMATION });
    expect(invoke).toHaveBeenCalledWith('read_freeze_frame', { dtcCode: 'P0300' });
    expect(invoke).toHaveBeenCalledWith('read_permanent_dtcs', { moduleAddress: '7E0' });
    await expect(service.readDTCs('7E0')).rejects.toThrow('Module did not respond');
  });

  it('answers the demo data after the demo delay outside the desktop shell', async () => {
    const sleep = vi.fn(async () => undefined);
    const service = new DiagnosticsService({ isDesktop: () => false, sleep, random: () => 0.5, demo: createDemoData(() => 0.5) });
    const cases: [() => Promise<unknown>, number | null][] = [
      [() => service.scanModules(), 2000],
      [() => service.readDTCs('7E0'), 650],
      [() => service.readPendingDTCs('7E0'), 400],
      [() => service.clearDTCs('7E0'), 1000],
      [() => service.readFreezeFrame('P0300'), 500],
      [() => service.readLiveData(), null],
      [() => service.readVehicleInfo(), 800],
      [() => service.readIMReadiness(), 900],
      [() => service.readFordExtendedData(), null],
    ];
    for (const [run, delay] of cases) {
      sleep.mockClear();
      await run();
      if (delay === null) expect(sleep).not.toHaveBeenCalled();
      else expect(sleep).toHaveBeenCalledWith(delay);
    }
    expect((await service.scanModules()).map((m) => m.address)).toContain('726');
    expect((await service.readDTCs('7E0')).dtcs.map((d) => d.code)).toEqual(['P0300', 'P0174']);
    expect(await service.clearDTCs('7E0')).toBe(true);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { createDemoData } from '../bridge/demo';
import { CLEAR_DTCS_CONFIRMATION } from './constants';
import { CommandError, type FreezeFrameData } from '../bridge';
import { DiagnosticsService, freezeFrameCodeFrom, loadFreezeFrame } from './diagnosticsService';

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
    await service.readSupportedPids();
    await service.readPids(['0C', '24']);
    await service.readMonitorTests();
    await service.readObdVehicleInformation('7E8');
    expect(invoke).toHaveBeenCalledWith('supported_pids', { moduleAddress: '7E0' });
    expect(invoke).toHaveBeenCalledWith('read_pids', { moduleAddress: '7E0', pids: ['0C', '24'] });
    expect(invoke).toHaveBeenCalledWith('read_monitor_tests', { moduleAddress: '7E0' });
    expect(invoke).toHaveBeenCalledWith('read_vehicle_information', { moduleAddress: '7E8' });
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
      [() => service.readSupportedPids(), 300],
      [() => service.readPids(['0C']), null],
      [() => service.readMonitorTests(), 600],
      [() => service.readObdVehicleInformation(), 600],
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

describe('one live and one Ford reading at a time for the whole page', () => {
  it('joins a reading still running, asks anew once it ended, and tells when none runs any more', async () => {
    const pending: (() => void)[] = [];
    const invoke = vi.fn(
      (cmd: string) => new Promise((resolve) => pending.push(() => resolve({ cmd }))),
    ) as unknown as <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
    const service = new DiagnosticsService({ isDesktop: () => true, invoke });

    // a stream stopped and started again (or the tab opened again) while the core still reads
    const first = service.readFordExtendedData();
    const again = service.readFordExtendedData();
    void service.readLiveData();
    expect(again).toBe(first);
    expect(invoke).toHaveBeenCalledTimes(2);

    let settled = false;
    void service.readingsSettled().then(() => (settled = true));
    pending.shift()!();
    await first;
    await Promise.resolve();
    expect(settled).toBe(false);
    pending.shift()!();
    await vi.waitFor(() => expect(settled).toBe(true));

    void service.readFordExtendedData();
    expect(invoke).toHaveBeenCalledTimes(3);
  });
});

describe('freeze frames', () => {
  it.each([
    [['42 02 00 01 00'], 'P0100'],
    [['7E8 06 42 02 00 03 00'], 'P0300'],
    [['42 02 00 91 81'], 'B1181'],
    [['42 02 00 C1 00'], 'U0100'],
    [['42 02 00 00 00'], null],
    [['NO DATA'], null],
    [[], null],
  ])('the code that stored the frame in %j is %s', (lines, code) => {
    expect(freezeFrameCodeFrom(lines)).toBe(code);
  });

  const FRAME: FreezeFrameData = {
    dtc_code: 'P0300', rpm: 1726, speed: 60, coolant_temp: 88, engine_load: 45.1, fuel_trim_short: -3.1,
    fuel_trim_long: 7.8, intake_pressure: null, timing_advance: null, intake_temp: null, maf_rate: null, throttle_position: null,
  };
  const EMPTY: FreezeFrameData = { ...FRAME, rpm: null, speed: null, coolant_temp: null, engine_load: null, fuel_trim_short: null, fuel_trim_long: null };

  it.each([
    ['the code that set it: its values', 'P0300', 'P0300', FRAME, { kind: 'data', frame: FRAME }],
    ['another engine code: none, naming the code that set it', 'P0174', 'P0300', FRAME, { kind: 'none', text: expect.stringMatching(/^No freeze frame stored for P0174: .*P0300$/) }],
    ['after a clear the engine holds none', 'P0300', null, FRAME, { kind: 'none', text: 'No freeze frame stored' }],
    ['a frame without a single value is none', 'P0300', 'P0300', EMPTY, { kind: 'none', text: 'No freeze frame stored' }],
  ])('%s', async (_, code, setBy, frame, outcome) => {
    const service = { readFreezeFrameCode: vi.fn(async () => setBy), readFreezeFrame: vi.fn(async () => frame) };
    expect(await loadFreezeFrame(code, service)).toEqual(outcome);
    expect(service.readFreezeFrame).toHaveBeenCalledTimes(setBy === code ? 1 : 0);
  });

  it("reads PID 02 of the engine's frame 0; its no-data is no frame, any other failure reaches the caller", async () => {
    const invoke = vi
      .fn()
      .mockResolvedValueOnce(['42 02 00 03 00'])
      .mockRejectedValueOnce(new CommandError('send_can_frame', { kind: 'NoData', message: 'No data received from module 7E0' }))
      .mockRejectedValueOnce(new CommandError('send_can_frame', { kind: 'Timeout', message: 'Timeout' }));
    const service = new DiagnosticsService({ isDesktop: () => true, invoke: invoke as never });
    expect(await service.readFreezeFrameCode()).toBe('P0300');
    expect(invoke).toHaveBeenCalledWith('send_can_frame', { moduleId: '7E0', data: '020200' });
    expect(await service.readFreezeFrameCode()).toBeNull();
    await expect(service.readFreezeFrameCode()).rejects.toThrow('Timeout');
  });
});

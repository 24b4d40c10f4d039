import { describe, expect, it, vi } from 'vitest';
import type { DTC, ECUModule } from '../bridge';
import type { ScanService, ScannedModule } from './diagnosticsService';
import { keepsFreezeFrame, noFreezeFrameText, notRespondingReason, ScanStore } from './scanStore';

const module = (address: string, status: ECUModule['status'], network?: ScannedModule['network']): ScannedModule => ({
  address,
  name: address,
  protocol: 'ISO 15765-4 CAN',
  status,
  dtc_count: status === 'fault' ? 1 : 0,
  firmware_version: null,
  ...(network && { network }),
});

function service(modules: ECUModule[], codes: Record<string, string[]> = {}): ScanService {
  const list = (address: string, status: DTC['status']) => ({
    module_address: address,
    module_name: address,
    dtcs: (codes[address] ?? []).map((code) => ({ code, status, description: null })),
  });
  return {
    scanModules: vi.fn(async () => modules.map((m) => ({ ...m }))),
    readDTCs: vi.fn(async (address: string) => list(address, 'stored')),
    readPendingDTCs: vi.fn(async (address: string) => list(address, 'pending')),
    clearDTCs: vi.fn(async () => true),
  };
}

describe('the shared scan', () => {
  it('is one scan for every tab: a second ask while it runs joins it, and a tab opened later reads it', async () => {
    const fake = service([module('7E0', 'fault'), module('726', 'unknown')], { '7E0': ['P0300'], '726': ['B1081'] });
    const store = new ScanStore({ deps: { service: fake }, currentVin: () => '1FTFW1E50PFA12345' });
    const heard = vi.fn();
    store.subscribe(heard);

    const scanner = store.scan('all');
    const troubleshoot = store.scan('stored');
    expect(store.getSnapshot().scanning).toBe(true);
    expect(await troubleshoot).toBe(await scanner);
    expect(await store.ensureScan()).toBe(store.getSnapshot());
    expect(fake.scanModules).toHaveBeenCalledTimes(1);

    const done = store.getSnapshot();
    expect(done).toMatchObject({ scanning: false, progress: 100, mode: 'all', vin: '1FTFW1E50PFA12345', error: null });
    expect(done.modules?.map((m) => [m.address, m.status, m.network])).toEqual([
      ['7E0', 'fault', 'HS-CAN'],
      ['726', 'fault', 'MS-CAN'],
    ]);
    expect(heard).toHaveBeenCalled();

    store.noteClear('7E0', { confirmed: true, codes: [], module: { ...done.modules![0], status: 'ok', dtc_count: 0 } });
    expect(store.getSnapshot().results).toEqual({ '726': [{ code: 'B1081', status: 'stored', description: null }] });
    expect(store.getSnapshot().modules?.[0].status).toBe('ok');
  });

  it('a failed scan keeps the earlier result and says why; the next ask scans again', async () => {
    const fake = service([module('7E0', 'ok')]);
    const store = new ScanStore({ deps: { service: fake } });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.mocked(fake.scanModules).mockRejectedValueOnce(new Error('Adapter not connected'));
    await store.ensureScan();
    expect(store.getSnapshot()).toMatchObject({ scanning: false, error: 'Adapter not connected', at: null });
    await store.ensureScan();
    expect(store.getSnapshot()).toMatchObject({ error: null, modules: [expect.objectContaining({ address: '7E0' })] });
    error.mockRestore();
  });
});

describe('N/R says why', () => {
  const scan = [module('7E0', 'ok'), module('760', 'noresponse'), module('726', 'unknown'), module('720', 'noresponse')];
  it.each([
    ['an answering module', module('7E0', 'fault'), scan, null],
    ['a silent module on a network that answered', module('760', 'noresponse'), scan, 'No answer on HS-CAN'],
    ['a module that answered but gave no codes', module('726', 'unknown'), scan, 'Answered on MS-CAN, but gave no trouble codes when asked'],
    [
      'a module of a network where nothing answered',
      module('726', 'noresponse'),
      [module('7E0', 'ok'), module('726', 'noresponse')],
      'Not probed: the adapter did not reach MS-CAN',
    ],
    ['nothing answered anywhere', module('7E0', 'noresponse'), [module('7E0', 'noresponse')], 'No answer on HS-CAN'],
  ])('%s', (_, m, modules, reason) => {
    expect(notRespondingReason(m, modules)).toBe(reason);
  });
});

describe('freeze frames belong to the engine module', () => {
  it.each([
    ['7E0', true],
    ['7e0', true],
    ['7E1', false],
    ['726', false],
    ['760', false],
  ])('module %s keeps one: %s', (address, keeps) => {
    expect(keepsFreezeFrame(address)).toBe(keeps);
  });

  it('a module without one is named from the module table', () => {
    expect(noFreezeFrameText('726')).toMatch(/^The BCM keeps no freeze frame/);
    expect(noFreezeFrameText('7ff')).toMatch(/^Module 0x7FF keeps no freeze frame/);
  });
});

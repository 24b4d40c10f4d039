import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError, type DTC, type ECUModule } from '../../bridge';
import { demoData } from '../../bridge/demo';
import type { ScanService } from '../../services/diagnosticsService';
import { ScanStore } from '../../services/scanStore';
import { ToastProvider } from '../../shell/toast';
import { DtcScanner, type ScannerService } from './DtcScanner';
import { VehicleInfoTab } from './VehicleInfoTab';

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const cells = (row: HTMLElement) => within(row).getAllByRole('cell').map((c) => c.textContent?.trim());
const field = (label: string) => screen.queryByText(label, { selector: 'dt' })?.nextElementSibling?.textContent;
const rowOf = (address: string) =>
  within(screen.getByRole('table'))
    .getAllByRole('row')
    .find((r) => r.textContent?.includes(`0x${address}`))!;

const module = (address: string, status: ECUModule['status'], dtc_count = 0): ECUModule => ({
  address,
  name: address,
  protocol: 'ISO 15765-4 CAN',
  status,
  dtc_count,
  firmware_version: null,
});

/** A vehicle whose body module refuses the OBD probe and gives its two codes when asked. */
function bodyFaultVehicle(): ScannerService {
  const codes = (address: string, list: string[]): { module_address: string; module_name: string; dtcs: DTC[] } => ({
    module_address: address,
    module_name: address,
    dtcs: list.map((code) => ({ code, status: 'stored', description: null })),
  });
  return {
    scanModules: vi.fn(async () => [module('7E0', 'ok'), module('726', 'unknown'), module('720', 'noresponse')]),
    readDTCs: vi.fn(async (address: string) => codes(address, address === '726' ? ['B1081', 'B1318'] : [])),
    readPendingDTCs: vi.fn(async (address: string) => codes(address, [])),
    clearDTCs: vi.fn(async () => true),
    readFreezeFrame: vi.fn(async (code: string) => demoData.freezeFrame(code)),
    readFreezeFrameCode: vi.fn(async () => null),
  } satisfies ScanService & Partial<ScannerService>;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('VehicleInfoTab', () => {
  it('in the demo: the VIN at once, then the modules of a scan run with its progress', async () => {
    render(<VehicleInfoTab store={new ScanStore()} />);
    expect(screen.getByText('Reading vehicle information...')).toBeInTheDocument();
    await flush(1000);

    // the identification does not wait for the scan
    expect(field('VIN')).toBe('1FTFW1E50PFA12345');
    expect(screen.getByRole('progressbar', { name: 'Module scan progress' })).toBeInTheDocument();
    expect(['Year', 'Make', 'Model', 'Engine', 'Assembly Plant', 'ECU'].map(field)).toEqual([
      '2023',
      'Ford',
      'F-150',
      '3.5L PowerBoost Hybrid',
      'Dearborn, MI',
      'Ford Motor Company - PCM',
    ]);
    expect(within(screen.getByRole('region', { name: 'Calibration IDs' })).getAllByRole('listitem')[0]).toHaveTextContent(
      '#1NL3T-14C204-AUF',
    );

    await flush(10_000);
    expect(screen.getByText('10 Found')).toBeInTheDocument();
    const rows = within(screen.getByRole('table')).getAllByRole('row');
    expect(rows[0].textContent).toBe('ModuleAddressStatusFirmwareProtocol');
    expect(rows).toHaveLength(11);
    expect(cells(rows[1])).toEqual(['PCM - Powertrain Control Module', '0x7E0', 'FAULT', 'KL3T-14C204-AUF', 'ISO 15765-4 CAN']);
    expect(cells(rows[2])[2]).toBe('OK');
  });

  it("shows the scanner's result without scanning again: the body module with its codes is FAULT, a silent one N/R with why", async () => {
    const service = bodyFaultVehicle();
    const store = new ScanStore({ deps: { service } });
    const scanner = render(
      <ToastProvider>
        <DtcScanner service={service} store={store} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Scan Vehicle' }));
    await flush();
    expect(within(screen.getByTestId('module-726')).getByText('2 DTCs')).toBeInTheDocument();
    scanner.unmount();

    render(<VehicleInfoTab store={store} service={{ readVehicleInfo: async () => demoData.vehicleInfo() }} />);
    await flush();
    expect(service.scanModules).toHaveBeenCalledTimes(1);
    expect(screen.getByText('3 Found')).toBeInTheDocument();
    expect(cells(rowOf('726'))[2]).toBe('FAULT');
    expect(cells(rowOf('720'))[2]).toBe('N/RNo answer on MS-CAN');
    expect(within(rowOf('720')).getByText('N/R')).toHaveAttribute('title', 'No answer on MS-CAN');
  });

  it('a core failure offers Retry; an answer without decoding shows only the VIN', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const readVehicleInfo = vi
      .fn()
      .mockRejectedValueOnce(new CommandError('read_vehicle_info', { kind: 'Timeout', message: 'Timeout waiting for response from 7DF' }))
      .mockResolvedValue({ vin: '1FMCU9J98MUA00001', calibration_ids: [], ecu_name: 'PCM', vin_decoded: null });
    const store = new ScanStore({ deps: { service: bodyFaultVehicle() } });
    render(<VehicleInfoTab store={store} service={{ readVehicleInfo }} />);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to load vehicle info');

    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await flush();
    expect(readVehicleInfo).toHaveBeenCalledTimes(2);
    expect(field('VIN')).toBe('1FMCU9J98MUA00001');
    expect(field('Year')).toBeUndefined();
    expect(field('ECU')).toBeUndefined();
    expect(screen.queryByRole('region', { name: 'Calibration IDs' })).not.toBeInTheDocument();
    expect(store.getSnapshot().vin).toBe('1FMCU9J98MUA00001');
  });

  it('a failure of the page itself is told in its own words, and Refresh reads only the vehicle again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const readVehicleInfo = vi
      .fn()
      .mockResolvedValueOnce(demoData.vehicleInfo())
      .mockRejectedValueOnce(new TypeError('x is undefined'));
    const service = bodyFaultVehicle();
    render(<VehicleInfoTab store={new ScanStore({ deps: { service } })} service={{ readVehicleInfo }} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('x is undefined');
    expect(service.scanModules).toHaveBeenCalledTimes(1);
  });
});

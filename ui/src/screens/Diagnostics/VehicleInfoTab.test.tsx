import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError } from '../../bridge';
import { demoData } from '../../bridge/demo';
import { diagnosticsService } from '../../services/diagnosticsService';
import { VehicleInfoTab } from './VehicleInfoTab';

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const cells = (row: HTMLElement) => within(row).getAllByRole('cell').map((c) => c.textContent?.trim());
const field = (label: string) => screen.queryByText(label, { selector: 'dt' })?.nextElementSibling?.textContent;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('VehicleInfoTab', () => {
  it('in the demo: VIN with its decoding, calibration IDs and the module table', async () => {
    render(<VehicleInfoTab />);
    expect(screen.getByRole('status')).toHaveTextContent('Reading vehicle information...');
    await flush(2500);

    expect(field('VIN')).toBe('1FTFW1E50PFA12345');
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
    expect(screen.getByText('10 Found')).toBeInTheDocument();
    const rows = within(screen.getByRole('table')).getAllByRole('row');
    expect(rows[0].textContent).toBe('ModuleAddressStatusFirmwareProtocol');
    expect(rows).toHaveLength(11);
    expect(cells(rows[1])).toEqual(['PCM - Powertrain Control Module', '0x7E0', 'FAULT', 'KL3T-14C204-AUF', 'ISO 15765-4 CAN']);
    expect(cells(rows[2])[2]).toBe('OK');
  });

  it('a core failure offers Retry; an answer without decoding shows only the VIN; N/R and no firmware', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const info = vi
      .spyOn(diagnosticsService, 'readVehicleInfo')
      .mockRejectedValueOnce(new CommandError('read_vehicle_info', { kind: 'Timeout', message: 'Timeout waiting for response from 7DF' }))
      .mockResolvedValue({ vin: '1FMCU9J98MUA00001', calibration_ids: [], ecu_name: 'PCM', vin_decoded: null });
    vi.spyOn(diagnosticsService, 'scanModules').mockResolvedValue([
      { address: '7E0', name: 'PCM', protocol: 'ISO 15765-4 CAN', status: 'noresponse', dtc_count: 0, firmware_version: null },
    ]);
    render(<VehicleInfoTab />);
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to load vehicle info');

    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await flush();
    expect(info).toHaveBeenCalledTimes(2);
    expect(field('VIN')).toBe('1FMCU9J98MUA00001');
    expect(field('Year')).toBeUndefined();
    expect(field('ECU')).toBeUndefined();
    expect(screen.queryByRole('region', { name: 'Calibration IDs' })).not.toBeInTheDocument();
    expect(cells(within(screen.getByRole('table')).getAllByRole('row')[1])).toEqual(['PCM', '0x7E0', 'N/R', '—', 'ISO 15765-4 CAN']);
  });

  it('a failure of the page itself is told in its own words, and Refresh loads again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(diagnosticsService, 'readVehicleInfo').mockResolvedValue(demoData.vehicleInfo());
    const scan = vi.spyOn(diagnosticsService, 'scanModules').mockResolvedValueOnce([]).mockRejectedValueOnce(new TypeError('x is undefined'));
    render(<VehicleInfoTab />);
    await flush();
    expect(screen.queryByRole('table')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await flush();
    expect(scan).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('alert')).toHaveTextContent('x is undefined');
  });
});

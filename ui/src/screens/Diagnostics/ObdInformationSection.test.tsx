import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ObdVehicleInformation } from '../../services/core';
import { ObdInformationSection } from './ObdInformationSection';

const INFO: ObdVehicleInformation = {
  module_address: '7E0',
  supported: ['02', '04', '06', '08', '0A'],
  vin: '1FTFW1E50PFA12345',
  calibration_ids: ['NL3A-14C204-AUF', 'NL3P-14C336-AD'],
  cvns: ['1A2B3C4D'],
  ecu_name: 'ECM-EngineControl',
  performance_tracking: {
    kind: 'spark',
    counters: [
      { key: 'OBDCOND', name: 'OBD monitoring conditions encountered', value: 52 },
      { key: 'IGNCNTR', name: 'Ignition cycles', value: 310 },
    ],
  },
};

const cells = (table: HTMLElement) =>
  within(table).getAllByRole('row').slice(1).map((r) => [...r.querySelectorAll('th, td')].map((c) => c.textContent));

describe('ObdInformationSection', () => {
  it('shows the ECU name, each calibration id beside its CVN, and the tracking counters', async () => {
    const readObdVehicleInformation = vi.fn(async () => INFO);
    render(<ObdInformationSection service={{ readObdVehicleInformation }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Read Module Information' }));

    expect(await screen.findByText('ECM-EngineControl')).toBeInTheDocument();
    expect(cells(screen.getByRole('table', { name: 'Calibration ids and verification numbers' }))).toEqual([
      ['1', 'NL3A-14C204-AUF', '1A2B3C4D'],
      ['2', 'NL3P-14C336-AD', '—'],
    ]);
    expect(screen.getByRole('heading', { level: 3, name: 'Performance Tracking (Spark ignition)' })).toBeInTheDocument();
    expect(cells(screen.getByRole('table', { name: 'In-use performance tracking counters' }))).toEqual([
      ['OBD monitoring conditions encountered OBDCOND', '52'],
      ['Ignition cycles IGNCNTR', '310'],
    ]);
  });

  it('says what the module did not report', async () => {
    const readObdVehicleInformation = vi.fn(async () => ({
      ...INFO, calibration_ids: [], cvns: [], ecu_name: null, performance_tracking: null,
    }));
    render(<ObdInformationSection service={{ readObdVehicleInformation }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Read Module Information' }));
    expect(await screen.findByText('Not reported')).toBeInTheDocument();
    expect(screen.getByText('No calibration ids reported.')).toBeInTheDocument();
    expect(screen.getByText('Not reported by the engine module.')).toBeInTheDocument();
  });
});

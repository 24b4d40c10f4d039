import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { diagnosticsService } from '../../services/diagnosticsService';
import { ReadinessTab } from './ReadinessTab';

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('ReadinessTab', () => {
  it('reads the demo monitors: verdict, counters, MIL banner, both groups and the guide', async () => {
    render(<ReadinessTab />);
    expect(screen.getByRole('heading', { name: 'Inspection Readiness' })).toBeInTheDocument();
    expect(screen.getByText('Incomplete — needs driving')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Read Monitors' }));
    await flush();
    expect(screen.getByRole('button', { name: 'Reading...' })).toBeDisabled();
    await flush(1100);

    const verdict = screen.getByRole('region', { name: 'Inspection verdict' });
    expect(within(verdict).getByRole('heading', { name: 'Not Ready for Inspection' })).toBeInTheDocument();
    expect(verdict).toHaveTextContent('3 monitors still need to complete. Drive more to finish.');
    const counter = (label: string) => within(verdict).getByText(label).previousElementSibling?.textContent;
    expect([counter('Complete'), counter('Incomplete'), counter('Total Tests'), counter('DTCs')]).toEqual(['5', '3', '8', '3']);
    expect(screen.getByRole('alert')).toHaveTextContent(
      'MIL ON — Check Engine Light is active (3 stored DTCs). Resolve the fault codes before inspection.',
    );

    expect(within(screen.getByRole('region', { name: 'Continuous Monitors' })).getAllByRole('listitem')).toHaveLength(3);
    const drive = screen.getByRole('region', { name: 'Drive Cycle Monitors' });
    expect(within(drive).getAllByRole('listitem')).toHaveLength(8);
    expect(drive.querySelector('[data-monitor="secondary_air"]')).toHaveTextContent('N/A');
    expect(drive.querySelector('[data-monitor="evap"]')).toHaveTextContent('Incomplete');
    expect(screen.getByTestId('readiness-read-at')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Re-read Monitors' })).toBeEnabled();

    const guide = screen.getByRole('button', { name: /How to Complete Incomplete Monitors.*Expand/ });
    expect(screen.queryByText('Cold Soak (8+ hours)')).not.toBeInTheDocument();
    fireEvent.click(guide);
    expect(guide).toHaveTextContent('Collapse');
    expect(screen.getByText('Cold Soak (8+ hours)')).toBeInTheDocument();
    expect(screen.getByText('City Driving 10 Minutes (EGR/VVT)')).toBeInTheDocument();
    expect(screen.getByText('Note:').parentElement).toHaveTextContent(/^Note: Specific drive cycles vary/);
  });

  it('all complete but the MIL on is not ready; a failed re-read keeps the result', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const read = vi.spyOn(diagnosticsService, 'readIMReadiness').mockResolvedValueOnce({
      mil_on: true,
      dtc_count: 1,
      continuous_monitors: [{ name: 'Misfire Monitor', key: 'misfire', status: 'complete', description: '' }],
      non_continuous_monitors: [{ name: 'Odd', key: 'odd', status: 'not_supported', description: '' }],
      timestamp_ms: 0,
    });
    render(<ReadinessTab />);
    fireEvent.click(screen.getByRole('button', { name: 'Read Monitors' }));
    await flush();
    expect(screen.getByRole('heading', { name: 'Not Ready for Inspection' })).toBeInTheDocument();
    expect(screen.getByText('MIL (Check Engine Light) is on — resolve DTCs first.')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('(1 stored DTC)');
    expect(document.querySelector('[data-monitor="odd"]')).toHaveTextContent('N/S');

    read.mockRejectedValueOnce(new Error('No data received from module 7DF'));
    fireEvent.click(screen.getByRole('button', { name: 'Re-read Monitors' }));
    await flush();
    expect(error).toHaveBeenCalledWith('Failed to read I/M readiness:', expect.any(Error));
    expect(screen.getByRole('heading', { name: 'Not Ready for Inspection' })).toBeInTheDocument();
  });
});

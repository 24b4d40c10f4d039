import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createDemoData } from '../../bridge/demo';
import { CommandError } from '../../services/core';
import { TestResultsSection } from './TestResultsSection';

describe('TestResultsSection', () => {
  it('shows each test with value, limits and unit, and marks pass and fail in words', async () => {
    const readMonitorTests = vi.fn(async () => createDemoData(() => 0.5).monitorTests('7E0'));
    render(<TestResultsSection service={{ readMonitorTests }} />);
    expect(screen.getByRole('heading', { level: 2, name: 'Test Results' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Read Test Results' }));

    const rows = (await screen.findAllByRole('row')).slice(1).map((r) => [...r.querySelectorAll('th, td')].map((c) => c.textContent?.trim()));
    expect(rows).toEqual([
      ['Oxygen sensor monitor bank 1 sensor 1', 'Rich to lean sensor threshold voltage', '0.45', '0.4', '0.5', 'V', 'Pass'],
      ['Oxygen sensor monitor bank 1 sensor 1', 'Lean to rich sensor threshold voltage', '0.44', '0.4', '0.5', 'V', 'Pass'],
      ['Catalyst monitor bank 1', 'Test 80', '0.89', '0', '0.5', 'ratio', 'Fail'],
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('1 test failed.');
    expect(screen.getByRole('button', { name: 'Re-read Test Results' })).toBeInTheDocument();
  });

  it('says why a read failed and names a monitor without tests', async () => {
    const fail = new CommandError('read_monitor_tests', {
      kind: 'NoData', message: 'No data received from module 7E0', hint: '', recoverable: true, needsHardwareCheck: false,
    });
    const readMonitorTests = vi
      .fn()
      .mockRejectedValueOnce(fail)
      .mockResolvedValueOnce({ module_address: '7E0', monitors: [{ mid: '41', name: 'EGR monitor', reason: 'Not answered', tests: [] }] });
    render(<TestResultsSection service={{ readMonitorTests }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Read Test Results' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('No data received from module 7E0');
    fireEvent.click(screen.getByRole('button', { name: 'Read Test Results' }));
    expect(await screen.findByRole('row', { name: /EGR monitor/ })).toHaveTextContent('Not answered');
    expect(screen.getByRole('status')).toHaveTextContent('All tests passed.');
  });
});

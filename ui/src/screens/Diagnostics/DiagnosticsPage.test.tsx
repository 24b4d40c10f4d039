import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../../shell/toast';
import { DiagnosticsPage } from './DiagnosticsPage';

// The other tabs have their own tests; here they only need to be told apart.
vi.mock('./QuickTroubleshoot', () => ({ QuickTroubleshoot: () => <p>troubleshoot content</p> }));
vi.mock('./DtcReference', () => ({ DtcReference: () => <p>reference content</p> }));
vi.mock('./LiveDataTab', () => ({ LiveDataTab: () => <p>live content</p> }));
vi.mock('./ReadinessTab', () => ({ ReadinessTab: () => <p>readiness content</p> }));
vi.mock('./VehicleInfoTab', () => ({ VehicleInfoTab: () => <p>info content</p> }));

describe('DiagnosticsPage', () => {
  it('shows six tabs in order, starts on the first and mounts only the selected one', () => {
    render(
      <ToastProvider>
        <DiagnosticsPage />
      </ToastProvider>,
    );
    expect(screen.getByRole('heading', { name: 'Diagnostics' })).toBeInTheDocument();
    expect(screen.getByText('Not Connected')).toBeInTheDocument();
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual([
      'Troubleshoot',
      'DTC Scanner',
      'Code Lookup',
      'Live Data',
      'I/M Readiness',
      'Vehicle Info',
    ]);
    expect(tabs[0]).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('tabpanel')).toHaveTextContent('troubleshoot content');

    fireEvent.click(screen.getByRole('tab', { name: 'DTC Scanner' }));
    expect(screen.getByRole('tab', { name: 'DTC Scanner' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('heading', { name: 'Ready to Scan' })).toBeInTheDocument();
    expect(screen.queryByText('troubleshoot content')).not.toBeInTheDocument();

    fireEvent.keyDown(screen.getByRole('tab', { name: 'DTC Scanner' }), { key: 'ArrowRight' });
    expect(screen.getByRole('tabpanel')).toHaveTextContent('reference content');
  });
});

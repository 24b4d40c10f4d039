import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectionService } from '../../services/connectionService';
import { ScanStore, scanStore } from '../../services/scanStore';
import { defaultTroubleshootDeps, SCANNING_STEP, type TroubleshootDeps } from '../../services/troubleshoot';
import { QuickTroubleshoot } from './QuickTroubleshoot';

// The real connection service on its demo branch (a demo connect succeeds from 0.1 up).
vi.mock('../../services/connectionService', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../services/connectionService')>();
  return { ...actual, connectionService: new actual.ConnectionService({ random: () => 0.5 }) };
});

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

async function connectDemo() {
  const adapter = (await connectionService.detectAdapters())[0];
  const connecting = connectionService.connect(adapter);
  await flush(5000);
  await connecting;
}

const summaryLines = () =>
  within(screen.getByTestId('troubleshoot-summary'))
    .getAllByText(/./)
    .map((p) => p.textContent);

beforeEach(() => vi.useFakeTimers());
afterEach(async () => {
  await act(() => connectionService.disconnect());
  scanStore.reset();
  vi.useRealTimers();
});

describe('QuickTroubleshoot', () => {
  it('asks for a connection before it can scan', () => {
    render(<QuickTroubleshoot />);
    expect(screen.getByRole('button', { name: 'Run Full Scan' })).toBeDisabled();
    expect(screen.getByText('Connect to your vehicle to run diagnostics.')).toBeInTheDocument();
  });

  it('in the demo: the demo voltage and the modules of the shared scan, which the tab shows again when reopened', async () => {
    await connectDemo();
    const first = render(<QuickTroubleshoot />);
    fireEvent.click(screen.getByRole('button', { name: 'Run Full Scan' }));
    await flush(100);
    expect(screen.getByRole('status')).toHaveTextContent(SCANNING_STEP);
    await flush(15_000);
    expect(summaryLines()[0]).toBe('✅ Battery voltage is 12.4V — good.');
    expect(summaryLines()[1]).toBe('🔴 Found 4 trouble codes across 3 modules.');
    expect(screen.getByText(/^Scanned at .* • 10 modules found$/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Scan Again' })).toBeEnabled();
    first.unmount();

    render(<QuickTroubleshoot />);
    expect(screen.getByText(/^Scanned at .* • 10 modules found$/)).toBeInTheDocument();
    expect(summaryLines()[0]).toBe('🔴 Found 4 trouble codes across 3 modules.');
  });

  it('shows the step while running and opens a faulty module’s codes', async () => {
    await connectDemo();
    let release: () => void = () => undefined;
    const store = new ScanStore({
      deps: {
        service: {
          scanModules: async () => [
            { address: '726', name: 'BCM - Body Control Module', protocol: 'ISO 15765-4 CAN', status: 'unknown', dtc_count: 0, firmware_version: null },
          ],
          readDTCs: async (address) => ({
            module_address: address,
            module_name: 'BCM',
            dtcs: [{ code: 'B1681', status: 'stored', description: null }],
          }),
          readPendingDTCs: async (address) => ({ module_address: address, module_name: 'BCM', dtcs: [] }),
          clearDTCs: async () => true,
        },
      },
    });
    const deps: TroubleshootDeps = {
      ...defaultTroubleshootDeps,
      readVoltage: () => new Promise((resolve) => (release = () => resolve(12.0))),
      scan: () => store.scan('stored'),
    };
    render(<QuickTroubleshoot deps={deps} store={store} />);
    fireEvent.click(screen.getByRole('button', { name: 'Run Full Scan' }));
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('Checking battery voltage...');
    expect(screen.getByRole('button', { name: 'Scanning...' })).toBeDisabled();
    release();
    await flush();

    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    expect(summaryLines()).toEqual([
      '🔋 Battery voltage is 12.0V — OK for reading, but start engine for writes.',
      '🔴 Found 1 trouble code across 1 module.',
      '   • B1681 (BCM - Body Control Module): Battery Voltage Out of Range',
    ]);
    const row = screen.getByRole('button', { name: /BCM - Body Control Module.*0x726 · MS-CAN.*1 DTC/ });
    expect(row).toHaveAttribute('aria-expanded', 'false');
    fireEvent.click(row);
    expect(within(screen.getByRole('list', { name: 'Codes of BCM - Body Control Module' })).getByText('B1681')).toBeInTheDocument();
    fireEvent.click(row);
    expect(screen.queryByRole('list', { name: 'Codes of BCM - Body Control Module' })).not.toBeInTheDocument();
  });
});

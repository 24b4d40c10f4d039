import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { DTC, ECUModule } from '../../bridge';
import { createDemoData } from '../../bridge/demo';
import { ToastProvider } from '../../shell/toast';
import { DtcScanner, type ScannerService } from './DtcScanner';

const demo = createDemoData(() => 0.5);

/** The demo vehicle without delays; `stored` is what each module holds now; other modules are silent. */
function fakeService(modules: ECUModule[], stored: Record<string, string[]>, clearAnswer = true): ScannerService {
  const codes = (address: string, status: DTC['status'], table: Record<string, string[]>) => ({
    module_address: address,
    module_name: '',
    dtcs: (table[address] ?? []).map((code) => ({ code, status, description: null })),
  });
  return {
    scanModules: vi.fn(async () => modules.map((m) => ({ ...m }))),
    readDTCs: vi.fn(async (address: string) => {
      if (!modules.some((m) => m.address === address)) throw new Error(`No data received from module ${address}`);
      return codes(address, 'stored', stored);
    }),
    readPendingDTCs: vi.fn(async (address: string) => codes(address, 'pending', {})),
    clearDTCs: vi.fn(async (address: string) => {
      if (clearAnswer) delete stored[address];
      return clearAnswer;
    }),
    readFreezeFrame: vi.fn(async (code: string) => demo.freezeFrame(code)),
  };
}

function renderScanner(service: ScannerService) {
  render(
    <ToastProvider>
      <DtcScanner service={service} />
    </ToastProvider>,
  );
}

const PCM = demo.modules()[0]; // 7E0, fault, 2 codes
const TCM = demo.modules()[1]; // 7E1, ok

/** The code reads of one module. */
const readsOf = (service: ScannerService, address: string) =>
  vi.mocked(service.readDTCs).mock.calls.filter(([a]) => a === address).length;

describe('DtcScanner', () => {
  it('scans, lists the modules with their codes from the library, and loads a freeze frame once on opening a code', async () => {
    const service = fakeService([PCM, TCM], { '7E0': ['P0300', 'P0174'] });
    renderScanner(service);
    expect(screen.getByRole('heading', { name: 'Ready to Scan' })).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Scan Vehicle' }));
    expect(await screen.findByTestId('scan-summary')).toHaveTextContent('2 Modules');
    expect(screen.getByTestId('scan-summary')).toHaveTextContent('2 DTCs Found');
    expect(readsOf(service, '7E0')).toBe(1);
    expect(readsOf(service, '7E1')).toBe(0);

    const pcm = screen.getByTestId('module-7E0');
    expect(within(pcm).getByText('Random/Multiple Cylinder Misfire Detected')).toBeInTheDocument();
    expect(within(pcm).queryByText('STORED')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Export Report' })).toHaveAttribute('title', 'Download scan report as text file');

    const code = within(pcm).getByRole('button', { name: /P0300/ });
    fireEvent.click(code);
    expect(await within(pcm).findByText('2450.0')).toBeInTheDocument();
    fireEvent.click(code);
    fireEvent.click(code);
    expect(service.readFreezeFrame).toHaveBeenCalledTimes(1);
  });

  it('clears only after exactly CLEAR is typed (Enter submits it), then shows what the module holds when read again', async () => {
    const service = fakeService([PCM], { '7E0': ['P0300', 'P0174'] });
    renderScanner(service);
    fireEvent.click(screen.getByRole('button', { name: 'Scan Vehicle' }));
    const pcm = await screen.findByTestId('module-7E0');

    fireEvent.click(within(pcm).getByRole('button', { name: 'Clear Codes' }));
    const dialog = within(pcm).getByRole('alertdialog', { name: 'Clear all DTCs from this module?' });
    const field = within(dialog).getByPlaceholderText('Type CLEAR in all caps');
    const confirm = within(dialog).getByRole('button', { name: 'Clear' });
    // The word is taken as typed: lower or mixed case is not the word, and Enter then does nothing.
    for (const typed of ['clear', 'CLEAr', 'CLEA', 'CLEAR ']) {
      fireEvent.change(field, { target: { value: typed } });
      expect(field).toHaveValue(typed);
      expect(confirm).toBeDisabled();
      fireEvent.keyDown(field, { key: 'Enter' });
    }
    expect(service.clearDTCs).not.toHaveBeenCalled();

    fireEvent.change(field, { target: { value: 'CLEAR' } });
    expect(confirm).toBeEnabled();
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(within(pcm).getByText('OK')).toBeInTheDocument());
    expect(service.clearDTCs).toHaveBeenCalledExactlyOnceWith('7E0');
    expect(readsOf(service, '7E0')).toBe(2);
    expect(within(pcm).queryByText(/DTCs?$/)).not.toBeInTheDocument();
    expect(within(pcm).queryByText('P0300')).not.toBeInTheDocument();
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
  });

  it('Cancel closes the clear confirmation without clearing, and it opens again empty', async () => {
    const service = fakeService([PCM], { '7E0': ['P0300'] });
    renderScanner(service);
    fireEvent.click(screen.getByRole('button', { name: 'Scan Vehicle' }));
    const pcm = await screen.findByTestId('module-7E0');
    fireEvent.click(within(pcm).getByRole('button', { name: 'Clear Codes' }));
    fireEvent.change(screen.getByPlaceholderText('Type CLEAR in all caps'), { target: { value: 'CLEAR' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    fireEvent.click(within(pcm).getByRole('button', { name: 'Clear Codes' }));
    expect(screen.getByPlaceholderText('Type CLEAR in all caps')).toHaveValue('');
    expect(service.clearDTCs).not.toHaveBeenCalled();
  });

  it('says so when the module answers the clear without its positive response, and keeps its codes', async () => {
    const service = fakeService([PCM], { '7E0': ['P0300', 'P0174'] }, false);
    renderScanner(service);
    fireEvent.click(screen.getByRole('button', { name: 'Scan Vehicle' }));
    const pcm = await screen.findByTestId('module-7E0');
    fireEvent.click(within(pcm).getByRole('button', { name: 'Clear Codes' }));
    fireEvent.change(within(pcm).getByPlaceholderText('Type CLEAR in all caps'), { target: { value: 'CLEAR' } });
    fireEvent.click(within(pcm).getByRole('button', { name: 'Clear' }));

    expect(await within(pcm).findByText('The module did not confirm the clear; it now holds 2 codes.')).toBeInTheDocument();
    expect(within(pcm).getByText('FAULT')).toBeInTheDocument();
    expect(within(pcm).getByText('P0300')).toBeInTheDocument();
  });

  it('keeps the module list and logs when a code read fails', async () => {
    const service = fakeService([PCM, TCM], {});
    vi.mocked(service.readDTCs).mockRejectedValueOnce(new Error('Timeout'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderScanner(service);
    fireEvent.click(screen.getByRole('button', { name: 'Scan Vehicle' }));
    await waitFor(() => expect(error).toHaveBeenCalledWith('Scan failed:', expect.any(Error)));
    expect(screen.getByTestId('module-7E1')).toBeInTheDocument();
    expect(screen.queryByTestId('scan-summary')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Scan Vehicle' })).toBeEnabled();
    error.mockRestore();
  });
});

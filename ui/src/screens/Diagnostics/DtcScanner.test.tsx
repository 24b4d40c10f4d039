import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { DTC, ECUModule } from '../../bridge';
import { createDemoData } from '../../bridge/demo';
import { ScanStore } from '../../services/scanStore';
import { ToastProvider } from '../../shell/toast';
import { DtcScanner, type ScannerService } from './DtcScanner';

const demo = createDemoData(() => 0.5);

/**
 * The demo vehicle without delays; `stored` and `pending` are what each module holds now; other
 * modules are silent. The engine's freeze frame was set by its first stored code.
 */
function fakeService(
  modules: ECUModule[],
  stored: Record<string, string[]>,
  clearAnswer = true,
  pending: Record<string, string[]> = {},
): ScannerService {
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
    readPendingDTCs: vi.fn(async (address: string) => codes(address, 'pending', pending)),
    clearDTCs: vi.fn(async (address: string) => {
      if (clearAnswer) delete stored[address];
      return clearAnswer;
    }),
    readFreezeFrame: vi.fn(async (code: string) => demo.freezeFrame(code)),
    readFreezeFrameCode: vi.fn(async () => stored['7E0']?.[0] ?? null),
  };
}

function renderScanner(service: ScannerService, store = new ScanStore({ deps: { service } })) {
  render(
    <ToastProvider>
      <DtcScanner service={service} store={store} />
    </ToastProvider>,
  );
  return store;
}

const PCM = demo.modules()[0]; // 7E0, fault, 2 codes
const TCM = demo.modules()[1]; // 7E1, ok
const BCM: ECUModule = { ...demo.modules()[2], status: 'unknown', dtc_count: 0 }; // 726, refuses the OBD probe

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
    await screen.findByTestId('scan-summary');
    const pcm = screen.getByTestId('module-7E0');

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
    await screen.findByTestId('scan-summary');
    const pcm = screen.getByTestId('module-7E0');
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

  it('counts every badge, the summary and the report from the codes listed, and the report names the VIN', async () => {
    const service = fakeService([PCM, BCM], { '7E0': ['P0300', 'P0174'], '726': ['B1081', 'B1318'] }, true, {
      '7E0': ['P0300'],
      '726': ['U3000'],
    });
    const store = new ScanStore({ deps: { service }, currentVin: () => '1FTFW1E50PFA12345' });
    renderScanner(service, store);
    fireEvent.click(screen.getByRole('radio', { name: /All Codes/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Scan Vehicle' }));

    expect(await screen.findByTestId('scan-summary')).toHaveTextContent('5 DTCs Found');
    const bcm = screen.getByTestId('module-726');
    expect(within(bcm).getByText('3 DTCs')).toBeInTheDocument();
    expect(within(bcm).getAllByRole('button', { name: /B1081|B1318|U3000/ })).toHaveLength(3);
    // the engine's pending P0300 is its stored one: listed once, counted once
    expect(within(screen.getByTestId('module-7E0')).getByText('2 DTCs')).toBeInTheDocument();

    const write = vi.fn(async () => undefined);
    Object.assign(navigator, { clipboard: { writeText: write } });
    fireEvent.click(screen.getByRole('button', { name: 'Copy to Clipboard' }));
    await waitFor(() => expect(write).toHaveBeenCalled());
    const report = (write.mock.calls[0] as unknown as [string])[0].split('\n');
    expect(report).toContain('VIN: 1FTFW1E50PFA12345');
    expect(report).toContain('Total DTCs found: 5');
    expect(report.filter((l) => l.startsWith('   → '))).toHaveLength(5);
    expect(report.find((l) => l.includes('(0x726)'))).toMatch(/— 3 DTC\(s\)$/);
  });

  it('opens a freeze frame only for an engine code; every load ends in data, none stored, or an error', async () => {
    const service = fakeService([PCM, BCM], { '7E0': ['P0300', 'P0174'], '726': ['B1081'] });
    renderScanner(service);
    fireEvent.click(screen.getByRole('button', { name: 'Scan Vehicle' }));
    await screen.findByTestId('scan-summary');
    const pcm = screen.getByTestId('module-7E0');
    const bcm = screen.getByTestId('module-726');

    // a body code: the module keeps none, and nothing is asked
    fireEvent.click(within(bcm).getByRole('button', { name: /B1081/ }));
    expect(within(bcm).getByText(/The BCM keeps no freeze frame/)).toBeInTheDocument();
    expect(service.readFreezeFrameCode).not.toHaveBeenCalled();
    expect(service.readFreezeFrame).not.toHaveBeenCalled();

    // an engine code that did not set the stored frame
    fireEvent.click(within(pcm).getByRole('button', { name: /P0174/ }));
    expect(await within(pcm).findByText(/No freeze frame stored for P0174: .* set by P0300/)).toBeInTheDocument();
    expect(service.readFreezeFrame).not.toHaveBeenCalled();

    // the code that set it shows its values
    fireEvent.click(within(pcm).getByRole('button', { name: /P0300/ }));
    expect(await within(pcm).findByText('2450.0')).toBeInTheDocument();

    // a clear erases the frame while the fault sets its codes again: the open frame does not wait for ever
    vi.mocked(service.clearDTCs).mockResolvedValueOnce(true);
    vi.mocked(service.readFreezeFrameCode).mockResolvedValue(null);
    fireEvent.click(within(pcm).getByRole('button', { name: 'Clear Codes' }));
    fireEvent.change(within(pcm).getByPlaceholderText('Type CLEAR in all caps'), { target: { value: 'CLEAR' } });
    fireEvent.click(within(pcm).getByRole('button', { name: 'Clear' }));
    expect(await within(pcm).findByText(/still reports 2 codes/)).toBeInTheDocument();
    expect(within(pcm).queryByText('Loading freeze frame...')).not.toBeInTheDocument();
    fireEvent.click(within(pcm).getByRole('button', { name: /P0300/ }));
    expect(await within(pcm).findByText('No freeze frame stored')).toBeInTheDocument();

    // a failed read says so, and opening the code again asks again
    vi.mocked(service.readFreezeFrameCode).mockRejectedValueOnce(new Error('Timeout waiting for response'));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const p0174 = within(pcm).getByRole('button', { name: /P0174/ });
    fireEvent.click(p0174);
    expect(await within(pcm).findByText(/Could not read the freeze frame: Timeout/)).toBeInTheDocument();
    fireEvent.click(p0174);
    fireEvent.click(p0174);
    expect(await within(pcm).findByText(/No freeze frame stored/)).toBeInTheDocument();
    expect(within(pcm).queryByText('Loading freeze frame...')).not.toBeInTheDocument();
  });

  it('says why a module is N/R, beside the label and in its tooltip', async () => {
    const service = fakeService([PCM, { ...TCM, status: 'noresponse' }], {});
    vi.mocked(service.readDTCs).mockImplementation(async (address) => ({ module_address: address, module_name: '', dtcs: [] }));
    renderScanner(service);
    fireEvent.click(screen.getByRole('button', { name: 'Scan Vehicle' }));
    const tcm = await screen.findByTestId('module-7E1');
    expect(within(tcm).getByText('N/R')).toHaveAttribute('title', 'No answer on HS-CAN');
    expect(within(tcm).getByText('No answer on HS-CAN')).toBeInTheDocument();
    expect(within(screen.getByTestId('module-7E0')).queryByText(/No answer/)).not.toBeInTheDocument();
  });
});

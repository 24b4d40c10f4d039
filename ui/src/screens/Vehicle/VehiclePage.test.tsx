import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectionService, type VehicleRecord } from '../../services/connectionService';
import { cleanVinInput, voltageWarning } from '../../services/vehicleProfile';
import { ToastProvider } from '../../shell/toast';
import { VehiclePage } from './VehiclePage';

// The real connection service on its demo branch, which always connects here.
vi.mock('../../services/connectionService', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../services/connectionService')>();
  return { ...actual, connectionService: new actual.ConnectionService({ random: () => 0.5 }) };
});

const toasts = () =>
  Array.from(document.querySelectorAll('[data-toast-type]')).map((t) => [t.getAttribute('data-toast-type'), t.textContent]);
const vinField = () => screen.getByLabelText<HTMLInputElement>('VIN Number (17 characters)');
const checkButton = () => screen.getByRole('button', { name: 'Check Compatibility' });

function renderPage() {
  return render(
    <ToastProvider>
      <VehiclePage />
    </ToastProvider>,
  );
}

async function connectDemo() {
  await act(async () => {
    const done = connectionService.connect({ id: 'obd-1', name: 'OBDLink EX', type: 'usb', connected: false });
    await vi.advanceTimersByTimeAsync(2000);
    await done;
  });
}

beforeEach(() => vi.useFakeTimers());
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await act(() => connectionService.disconnect());
  vi.useRealTimers();
});

describe('VIN check without a vehicle', () => {
  it('keeps upper-case letters and digits only, at most 17, and counts them', () => {
    renderPage();
    expect(screen.getByText('No Vehicle Connected')).toBeInTheDocument();
    expect(vinField()).toHaveAttribute('placeholder', '1FTFW1E50NFA12345');
    expect(screen.getByText('0/17 characters')).toBeInTheDocument();
    expect(checkButton()).toBeDisabled();

    fireEvent.change(vinField(), { target: { value: '1ftfw1e50pfa1234-5' } });
    expect(vinField()).toHaveValue('1FTFW1E50PFA12345');
    expect(screen.getByText('17/17 characters')).toBeInTheDocument();
    expect(checkButton()).toBeEnabled();

    fireEvent.change(vinField(), { target: { value: '1FTFW1E50PFA12345XYZ' } });
    expect(vinField()).toHaveValue('1FTFW1E50PFA12345');
    fireEvent.change(vinField(), { target: { value: '1ft fw' } });
    expect(vinField()).toHaveValue('1FTFW');
    expect(screen.getByText('5/17 characters')).toBeInTheDocument();
    expect(checkButton()).toBeDisabled();
  });

  it.each([
    ['1FA6P8CF0P5123456', 'warning', '2023 Mustang GT detected. Some features may be limited. Connect adapter for full compatibility check.'],
    ['3FMTT8B70PR123456', 'success', '2023 Maverick is compatible with Kestrune!'],
    ['1FTFW1E50PFA12345', 'success', '2023 F-150 is compatible with Kestrune!'],
    ['1FTFW1E50PFO12345', 'error', 'Invalid VIN format. VIN cannot contain I, O, or Q.'],
  ])('checking %s gives the %s toast', (vin, type, message) => {
    renderPage();
    fireEvent.change(vinField(), { target: { value: vin } });
    fireEvent.click(checkButton());
    expect(toasts()).toEqual([[type, message]]);
  });

  it('pressing Enter before 17 characters is refused with the length message', () => {
    renderPage();
    fireEvent.change(vinField(), { target: { value: '1FTFW1E50' } });
    fireEvent.submit(vinField().closest('form')!);
    expect(toasts()).toEqual([['error', 'VIN must be exactly 17 characters']]);
  });

  it('the typed-VIN clean-up', () => {
    expect(cleanVinInput('  1ftfw-1e5 0_pfä12345')).toBe('1FTFW1E50PF12345');
    expect(cleanVinInput('')).toBe('');
  });
});

describe('battery warnings', () => {
  it.each([
    [10.9, 'critical'],
    [10.99, 'critical'],
    [11.0, 'low'],
    [11.79, 'low'],
    [11.8, null],
    [12.6, null],
    [Number.NaN, null],
  ])('%f V gives %s', (voltage, level) => {
    expect(voltageWarning(voltage)?.level ?? null).toBe(level);
  });
});

describe('connected vehicle', () => {
  it('shows the vehicle, the adapter and the compatibility of a supported model', async () => {
    renderPage();
    await connectDemo();
    const hero = screen.getByRole('region', { name: 'Connected vehicle' });
    expect(within(hero).getByRole('heading', { level: 2 })).toHaveTextContent('2023 F-150');
    for (const text of ['Lariat PowerBoost', 'Engine: 3.5L PowerBoost Hybrid', 'Drivetrain: 4WD', 'Cab: SuperCrew']) {
      expect(hero).toHaveTextContent(text);
    }
    expect(hero).toHaveTextContent('Fully Compatible');
    expect(within(hero).getByTestId('hero-adapter')).toHaveTextContent('12.4V · HS-CAN');

    const info = screen.getByRole('region', { name: 'Vehicle Information' });
    expect(info).toHaveTextContent('VIN Number1FTFW1E50PFA12345');
    expect(within(info).getByTestId('adapter-voltage')).toHaveTextContent('12.4V');
    expect(info).toHaveTextContent('Firmware1.4.0');
    expect(within(info).queryByRole('alert')).toBeNull();
    expect(screen.queryByLabelText('VIN Number (17 characters)')).toBeNull();
  });

  it.each([
    [10.4, 'critical', 'Critical battery voltage! Engine may be off. Start vehicle before programming.'],
    [11.5, 'low', 'Low battery voltage detected. Consider starting engine for stable operation.'],
  ])('at %f V warns (%s)', async (voltage, level, text) => {
    vi.spyOn(connectionService, 'getAdapterInfo').mockResolvedValue({
      firmwareVersion: '2.1',
      voltage,
      activeBus: 'MS-CAN',
    });
    renderPage();
    await connectDemo();
    const alert = within(screen.getByRole('region', { name: 'Vehicle Information' })).getByRole('alert');
    expect(alert).toHaveAttribute('data-level', level);
    expect(alert).toHaveTextContent(text);
    expect(screen.getByTestId('hero-adapter')).toHaveTextContent(`${voltage.toFixed(1)}V · MS-CAN`);
  });

  it('claims nothing for a model outside the supported five; a failed adapter query is logged', async () => {
    const mustang: VehicleRecord = { year: '2023', make: 'Ford', model: 'Mustang', trim: 'Standard', vin: '1FA6P8TH0P5100001' };
    vi.spyOn(connectionService, 'getVehicleInfo').mockReturnValue(mustang);
    vi.spyOn(connectionService, 'getAdapterInfo').mockRejectedValue(new Error('Failed to get adapter info: NO DATA'));
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderPage();
    await connectDemo();
    const hero = screen.getByRole('region', { name: 'Connected vehicle' });
    expect(hero).toHaveTextContent('Compatibility not confirmed');
    expect(hero).not.toHaveTextContent('Fully Compatible');
    expect(logged).toHaveBeenCalledWith('Failed to get adapter info:', expect.any(Error));
  });
});

describe('what the page claims', () => {
  it('lists only what the application does: no J2534 adapters and no feature "coming soon"', () => {
    renderPage();
    expect(screen.getByText('Supported Features')).toBeInTheDocument();
    expect(document.body).not.toHaveTextContent(/J2534/);
    expect(document.body).not.toHaveTextContent(/coming soon/i);
    expect(screen.queryByLabelText('Not available')).not.toBeInTheDocument();
  });
});

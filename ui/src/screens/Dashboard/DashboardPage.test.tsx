import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectionService } from '../../services/connectionService';
import { listBackupFiles } from '../../services/backups';
import { getAppliedMods, getModRecord, setModApplied } from '../../services/modCatalogue';
import { safetyLog, type SafetyLogEntry } from '../../services/safetyLog';
import { DashboardPage, modPathFromName, POPULAR_MODS } from './DashboardPage';
import { recentActivity } from './recentActivity';

// The real connection service on its demo branch, which always connects here.
vi.mock('../../services/connectionService', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../services/connectionService')>();
  return { ...actual, connectionService: new actual.ConnectionService({ random: () => 0.5 }) };
});
vi.mock('../../services/backups', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../services/backups')>()),
  listBackupFiles: vi.fn(),
}));
// A log of its own, kept out of the page's storage.
vi.mock('../../services/safetyLog', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../services/safetyLog')>();
  return { ...actual, safetyLog: new actual.SafetyLog({ storage: () => null }) };
});

const BACKUPS = ['/data/kestrune/backups/726_20240102_030405.json', '/data/kestrune/backups/imported-by-hand.json'];
const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const stat = (label: string) => screen.getByRole('region', { name: label });
const originalTz = process.env.TZ;

function renderDashboard() {
  return render(
    <MemoryRouter>
      <DashboardPage />
    </MemoryRouter>,
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(listBackupFiles).mockReset().mockResolvedValue([]);
});
afterEach(async () => {
  cleanup();
  for (const mod of getAppliedMods()) setModApplied(mod.id, false);
  await act(() => connectionService.disconnect());
  connectionService.lastVinError = null;
  process.env.TZ = originalTz;
  vi.useRealTimers();
});

describe('Last Backup', () => {
  it.each([
    // The name's time is UTC; the day shown is the local one.
    ['UTC', 'Jan 2'],
    ['Asia/Tokyo', 'Jan 2'],
    ['America/New_York', 'Jan 1'],
  ])('in %s shows %s; a path without a time is skipped', async (zone, shown) => {
    process.env.TZ = zone;
    vi.mocked(listBackupFiles).mockResolvedValue(BACKUPS);
    renderDashboard();
    await flush();
    expect(within(stat('Last Backup')).getByTestId('stat-value')).toHaveTextContent(shown);
    expect(stat('Last Backup')).toHaveTextContent('All modules secured');
  });

  it('is looked up again when the window regains focus; a failed look-up keeps the date shown', async () => {
    process.env.TZ = 'UTC';
    vi.mocked(listBackupFiles).mockRejectedValueOnce(new Error('core gone'));
    renderDashboard();
    await flush();
    expect(within(stat('Last Backup')).getByTestId('stat-value')).toHaveTextContent('None');
    expect(stat('Last Backup')).toHaveTextContent('Create a backup first');

    vi.mocked(listBackupFiles).mockResolvedValueOnce([...BACKUPS, '/b/720_20250305_120000.json']);
    fireEvent.focus(window);
    await flush();
    expect(within(stat('Last Backup')).getByTestId('stat-value')).toHaveTextContent('Mar 5');

    vi.mocked(listBackupFiles).mockRejectedValueOnce(new Error('core gone'));
    fireEvent.focus(window);
    await flush();
    expect(within(stat('Last Backup')).getByTestId('stat-value')).toHaveTextContent('Mar 5');
    expect(listBackupFiles).toHaveBeenCalledTimes(3);
  });
});

describe('vehicle card and status', () => {
  it('without a vehicle: the connect prompt with the VIN read error, and the system awaiting a connection', async () => {
    connectionService.lastVinError = 'No data received from module 7E0';
    renderDashboard();
    await flush();
    const card = screen.getByRole('region', { name: 'Vehicle' });
    expect(card).toHaveTextContent('No Vehicle Connected');
    expect(card).toHaveTextContent('Connect your OBD adapter to start coding');
    expect(within(card).getByTestId('vin-error')).toHaveTextContent('No data received from module 7E0');
    expect(within(card).getByRole('link', { name: 'Configure Connection' })).toHaveAttribute('href', '/settings');
    expect(stat('System Status')).toHaveTextContent('Awaiting connection');
  });

  it('follows the connection: the vehicle appears once connected and goes when disconnected', async () => {
    process.env.TZ = 'UTC';
    renderDashboard();
    await flush();
    expect(within(stat('Last Backup')).getByTestId('stat-value')).toHaveTextContent('None');
    // The first connection to a vehicle backs it up: the date is looked up again once connected.
    vi.mocked(listBackupFiles).mockResolvedValue(BACKUPS);
    await act(async () => {
      const connecting = connectionService.connect({ id: 'obd-1', name: 'OBDLink EX', type: 'usb', connected: false });
      await vi.advanceTimersByTimeAsync(2000);
      await connecting;
    });

    const card = screen.getByRole('region', { name: 'Vehicle' });
    expect(within(card).getByRole('heading', { level: 2 })).toHaveTextContent('2023 F-150');
    expect(card).toHaveTextContent('Lariat PowerBoost');
    expect(card).toHaveTextContent('VIN: 1FTFW1E50PFA12345');
    expect(card).toHaveTextContent('Connected');
    expect(within(card).getByRole('link', { name: 'Browse Mods' })).toHaveAttribute('href', '/mods');
    expect(within(card).getByRole('link', { name: 'Vehicle Profile' })).toHaveAttribute('href', '/vehicle');
    expect(stat('System Status')).toHaveTextContent('All systems nominal');
    expect(within(stat('Last Backup')).getByTestId('stat-value')).toHaveTextContent('Jan 2');

    await act(() => connectionService.disconnect());
    expect(screen.getByRole('region', { name: 'Vehicle' })).toHaveTextContent('No Vehicle Connected');
  });
});

describe('mods', () => {
  it('every popular mod leads to a catalogue mod of that name', () => {
    for (const { name } of POPULAR_MODS) {
      const id = modPathFromName(name).replace('/mods/', '');
      expect(getModRecord(id), name).toBeDefined();
    }
    expect(modPathFromName('DRL  Full\tBrightness')).toBe('/mods/drl-full-brightness');
  });

  it('without applied mods: the getting-started steps and a Browse link', async () => {
    renderDashboard();
    await flush();
    expect(within(stat('Active Mods')).getByTestId('stat-value')).toHaveTextContent('0');
    expect(stat('Active Mods')).toHaveTextContent('Ready to customize');
    expect(within(stat('Active Mods')).getByRole('link', { name: 'Browse' })).toHaveAttribute('href', '/mods');
    const steps = within(screen.getByRole('region', { name: 'Getting Started' })).getAllByRole('listitem');
    expect(steps.map((s) => s.textContent)).toEqual([
      '1Press START once (no brake) to turn ignition ON',
      '2Plug in your OBD adapter and connect in Settings',
      '3Create a backup before any modifications',
      "4Start with Low Risk mods if you're new",
    ]);
    const popular = within(screen.getByRole('region', { name: 'Popular Mods' }));
    expect(popular.getAllByRole('link').map((l) => l.getAttribute('href'))).toEqual([
      '/mods',
      '/mods/double-honk-delete',
      '/mods/bambi-mode',
      '/mods/global-windows',
      '/mods/drl-full-brightness',
    ]);
  });

  it('a mod applied while the dashboard is open is listed and counted up', async () => {
    renderDashboard();
    await flush();
    act(() => {
      setModApplied('bambi-mode', true);
      setModApplied('global-windows', true);
    });
    const applied = screen.getByRole('region', { name: 'Applied Modifications' });
    expect(applied).toHaveTextContent('2 Active');
    expect(within(applied).getAllByRole('link').map((l) => l.getAttribute('href'))).toEqual([
      '/mods/global-windows',
      '/mods/bambi-mode',
    ]);
    expect(within(applied).getAllByRole('link')[1]).toHaveTextContent('Bambi Modelighting Active');
    expect(screen.queryByRole('region', { name: 'Getting Started' })).toBeNull();

    await flush(1200);
    expect(within(stat('Active Mods')).getByTestId('stat-value')).toHaveTextContent('2');
    expect(stat('Active Mods')).toHaveTextContent('Customizations applied');
    expect(within(stat('Active Mods')).getByRole('link', { name: 'Manage' })).toHaveAttribute('href', '/mods');
  });
});

describe('Recent Activity', () => {
  const entry = (message: string, minutesAgo: number, extra: Partial<SafetyLogEntry> = {}): SafetyLogEntry => ({
    id: `log-${message}`,
    timestamp: new Date(Date.UTC(2025, 0, 1, 12, 0) - minutesAgo * 60_000),
    action: 'backup_created',
    vin: '',
    success: true,
    message,
    ...extra,
  });
  const now = new Date(Date.UTC(2025, 0, 1, 12, 0));

  it('lists the newest entries first, at most five, with their age', () => {
    const entries = ['a', 'b', 'c', 'd', 'e', 'f'].map((m, i) => entry(m, 600 - i * 100));
    const items = recentActivity(entries, now);
    expect(items.map((i) => [i.text, i.when])).toEqual([
      ['f', '1h ago'],
      ['e', '3h ago'],
      ['d', '5h ago'],
      ['c', '6h ago'],
      ['b', '8h ago'],
    ]);
  });

  it('an entry read back incomplete from storage still shows', () => {
    const broken = { ...entry('', 0), timestamp: new Date('not a time'), action: 'mod_reversed' } as SafetyLogEntry;
    expect(recentActivity([broken], now)).toEqual([
      expect.objectContaining({ text: 'mod reversed', when: '', success: true }),
    ]);
  });

  it('shows an empty line until the log has entries, then the new entry', async () => {
    renderDashboard();
    await flush();
    const section = screen.getByRole('region', { name: 'Recent Activity' });
    expect(section).toHaveTextContent('No activity yet');
    act(() => {
      safetyLog.logModApplied('1FTFW1E50PFA12345', 'bambi-mode', 'Bambi Mode', false, 'Battery too low');
    });
    const items = within(section).getAllByRole('listitem');
    expect(items).toHaveLength(1);
    expect(items[0]).toHaveTextContent('Failed to apply mod: Bambi Modejust now');
  });
});

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectionService } from '../../services/connectionService';
import { UpdatesNotConfigured, type ShellApi } from '../../shell/shellApi';
import { ToastProvider } from '../../shell/toast';
import { SettingsPage } from './SettingsPage';
import { findEditorModule } from '../../data/editorModules';
import { resetPreferences } from '../../services/preferences';
import { writeEditorModule, type EditorConnection } from '../AsBuilt/editorConnection';
import { fakeShell } from '../../shell/fakeShell';

// The real connection service on its demo branch; a demo connection is refused below 0.1.
const demo = vi.hoisted(() => ({ random: 0.5 }));
vi.mock('../../services/connectionService', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../services/connectionService')>();
  return { ...actual, connectionService: new actual.ConnectionService({ random: () => demo.random }) };
});

function renderSettings(api: ShellApi = fakeShell()) {
  return render(
    <ToastProvider>
      <SettingsPage api={api} />
    </ToastProvider>,
  );
}

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const toasts = () => Array.from(document.querySelectorAll('[data-toast-type]')).map((t) => [t.getAttribute('data-toast-type'), t.textContent]);
const adapterSelect = () => screen.getByRole('combobox', { name: 'Select Adapter' });

beforeEach(() => {
  vi.useFakeTimers();
  demo.random = 0.5;
});
afterEach(async () => {
  await act(() => connectionService.disconnect());
  vi.useRealTimers();
});

describe('OBD adapter', () => {
  it('lists, connects to the chosen adapter and disconnects', async () => {
    renderSettings();
    await flush();
    expect(within(adapterSelect()).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Choose an adapter...',
      'OBDLink EX — USB',
      'vLinker FS — BLUETOOTH',
      'OBDLink MX+ — WIFI',
    ]);
    expect(within(screen.getByRole('list', { name: 'Available adapters' })).getAllByRole('listitem')).toHaveLength(3);
    const connectButton = screen.getByRole('button', { name: 'Connect to Adapter' });
    expect(connectButton).toBeDisabled();

    fireEvent.click(screen.getByRole('button', { name: 'Refresh Adapters' }));
    await flush();
    expect(toasts()).toEqual([['success', 'Found 3 adapters']]);

    fireEvent.change(adapterSelect(), { target: { value: 'obd-2' } });
    fireEvent.click(connectButton);
    await flush();
    expect(screen.getByRole('button', { name: 'Connecting to Adapter...' })).toBeDisabled();
    expect(adapterSelect()).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Refresh Adapters' })).toBeDisabled();

    await flush(2000);
    expect(toasts()).toContainEqual(['success', 'Connected to vLinker FS']);
    expect(screen.getByTestId('settings-connected')).toHaveTextContent('Connected to vLinker FS');
    expect(adapterSelect()).toBeDisabled();
    // The adapter in use is the one shown, and marked so; no "Choose an adapter..." while connected.
    expect(adapterSelect()).toHaveValue('obd-2');
    expect(within(adapterSelect()).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'OBDLink EX — USB',
      'vLinker FS — BLUETOOTH (in use)',
      'OBDLink MX+ — WIFI',
    ]);
    const listed = within(screen.getByRole('list', { name: 'Available adapters' })).getAllByRole('listitem');
    expect(listed.map((item) => within(item).queryByText('In use') !== null)).toEqual([false, true, false]);
    // A scan while connected keeps the mark.
    fireEvent.click(screen.getByRole('button', { name: 'Refresh Adapters' }));
    await flush();
    expect(adapterSelect()).toHaveValue('obd-2');

    fireEvent.click(screen.getByRole('button', { name: 'Disconnect Adapter' }));
    await flush();
    expect(toasts()).toContainEqual(['success', 'Disconnected from adapter']);
    expect(screen.getByRole('button', { name: 'Connect to Adapter' })).toBeEnabled();
    expect(adapterSelect()).toHaveValue('obd-2');
  });

  it('a failed connect reports the service message and keeps the choice for a retry', async () => {
    demo.random = 0.05;
    renderSettings();
    await flush();
    fireEvent.change(adapterSelect(), { target: { value: 'obd-1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Connect to Adapter' }));
    await flush(4 * 2000 + 1000 + 2000 + 4000);
    expect(toasts()).toEqual([['error', 'Failed to connect after 3 attempts: Connection refused (demo mode)']]);
    expect(adapterSelect()).toHaveValue('obd-1');
    expect(screen.getByRole('button', { name: 'Connect to Adapter' })).toBeEnabled();
  });

  it('a failed scan toasts its error', async () => {
    renderSettings();
    await flush();
    vi.spyOn(connectionService, 'detectAdapters').mockRejectedValueOnce(new Error('Failed to scan for adapters: EIO'));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh Adapters' }));
    await flush();
    expect(toasts()).toEqual([['error', 'Failed to detect adapters']]);
  });
});

describe('port list', () => {
  it('names each port by its kind and marks the ports this user may not open', async () => {
    const detect = vi.spyOn(connectionService, 'detectAdapters').mockResolvedValue([
      { id: 'p1', name: 'FTDI FT232R USB UART', type: 'usb', port: '/dev/ttyUSB0', kind: 'usb', accessible: false, connected: false },
      { id: 'p2', name: 'Virtual adapter (pseudo-terminal)', type: 'usb', port: '/dev/pts/4', kind: 'pty', accessible: true, connected: false },
    ]);
    renderSettings();
    await flush();
    const [usb, pty] = within(screen.getByRole('list', { name: 'Available adapters' })).getAllByRole('listitem');
    expect(usb).toHaveTextContent('usb');
    expect(within(usb).getByText('No access')).toBeInTheDocument();
    expect(pty).toHaveTextContent('virtual');
    expect(within(pty).queryByText('No access')).toBeNull();
    detect.mockRestore();
  });
});

describe('preferences', () => {
  afterEach(() => resetPreferences());

  it('the automatic-backup switch decides the backup of the interface’s writes, and is kept when Settings reopens', async () => {
    const { unmount } = renderSettings();
    expect(screen.queryByRole('combobox', { name: 'Theme' })).toBeNull();
    expect(screen.getByTestId('settings-theme')).toHaveTextContent('Dark');
    const toggle = screen.getByRole('switch', { name: 'Toggle automatic backups' });
    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-checked', 'false');
    expect(toasts()).toEqual([['warning', 'Automatic backups disabled - Make sure to backup manually!']]);
    unmount();

    renderSettings();
    await flush();
    expect(screen.getByRole('switch', { name: 'Toggle automatic backups' })).toHaveAttribute('aria-checked', 'false');
    expect(screen.getByTestId('settings-version')).toHaveTextContent('1.2.3');

    const conn = {
      writeModule: vi.fn(async () => ({ success: true, backup_created: false, backup_path: null, verification_passed: true, errors: [], error_details: [] })),
    } as unknown as EditorConnection;
    const bcm = findEditorModule('726')!;
    await writeEditorModule(bcm, [{ block_number: 1, data: '0102' }], conn);
    fireEvent.click(screen.getByRole('switch', { name: 'Toggle automatic backups' }));
    expect(toasts().at(-1)).toEqual(['success', 'Automatic backups enabled']);
    await writeEditorModule(bcm, [{ block_number: 1, data: '0102' }], conn);
    expect(vi.mocked(conn.writeModule).mock.calls.map((c) => c[2])).toEqual([{ autoBackup: false }, { autoBackup: true }]);
  });
});

describe('manual update check', () => {
  const offer = { version: '2.0.0' };
  it.each([
    ['no update', fakeShell(), [['success', "You're on the latest version!"]], false],
    [
      'update, Later',
      fakeShell({ checkForUpdate: async () => offer, ask: async () => false }),
      [['success', 'Update available: v2.0.0. Downloading...']],
      false,
    ],
    [
      'update, Update',
      fakeShell({ checkForUpdate: async () => offer, ask: async () => true }),
      [['success', 'Update available: v2.0.0. Downloading...']],
      true,
    ],
    [
      'failing updater',
      fakeShell({ checkForUpdate: () => Promise.reject(new Error('Not in desktop app')) }),
      [['error', 'Could not check for updates. Try again later.']],
      false,
    ],
    [
      'build without update settings',
      fakeShell({ checkForUpdate: () => Promise.reject(new UpdatesNotConfigured()) }),
      [['info', 'Updates are not configured for this build']],
      false,
    ],
  ] as const)('%s', async (_name, api, expected, relaunched) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const ask = vi.spyOn(api, 'ask');
    const relaunch = vi.spyOn(api, 'relaunch');
    renderSettings(api);
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    await flush();
    expect(toasts()).toEqual([['info', 'Checking for updates...'], ...expected]);
    if (expected[0][1].startsWith('Update available')) {
      expect(ask).toHaveBeenCalledWith('Kestrune 2.0.0 is available. Update now?', {
        title: 'Update Available',
        kind: 'info',
        okLabel: 'Update',
        cancelLabel: 'Later',
      });
    }
    expect(relaunch).toHaveBeenCalledTimes(relaunched ? 1 : 0);
  });

  it.each([
    ['Later', 0],
    ['Update', 1],
  ] as const)('asks with the styled dialog, never the native one, where the shell has no question of its own: %s', async (answer, relaunches) => {
    const api = { ...fakeShell({ checkForUpdate: async () => offer }), ask: undefined };
    const relaunch = vi.spyOn(api, 'relaunch');
    const native = vi.spyOn(window, 'confirm');
    renderSettings(api);
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    await flush();
    const question = screen.getByRole('alertdialog', { name: 'Update Available' });
    expect(question).toHaveTextContent('Kestrune 2.0.0 is available. Update now?');
    fireEvent.click(within(question).getByRole('button', { name: answer }));
    await flush();
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(relaunch).toHaveBeenCalledTimes(relaunches);
    expect(native).not.toHaveBeenCalled();
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BackupData } from '../../bridge';
import { emergencyRecord, type BackupRecord } from '../../services/backupRecords';
import { ToastProvider, useToast } from '../../shell/toast';
import { AUTO_CLOSE_MS, EMERGENCY_FAILED_ALERT, EmergencyRestoreDialog, type EmergencyActions } from './EmergencyRestoreDialog';
import { NO_BACKUPS_FOR_EMERGENCY, useEmergencyRestoreTrigger } from './emergencyTrigger';
import type { RestorePlan } from './restoreFlow';

const RECORD: BackupRecord = emergencyRecord({ name: '726_20250131_140509.json', time: new Date('2025-01-31T14:05:09Z'), module: '726' });

const PLAN: RestorePlan = {
  fileName: RECORD.id,
  backup: {
    timestamp: '2025-01-31T14:05:09Z',
    module_id: '726',
    data: { module_id: '726', blocks: [{ block_number: 0x43, data: '01010B0D' }] },
    metadata: { vin: null, adapter_info: null, user_notes: null },
  } satisfies BackupData,
  module: '726',
  label: 'BCM (726)',
  vinQuestion: null,
  network: 'MS-CAN',
  changes: [
    {
      module: 'BCM',
      moduleAddress: '726',
      network: 'MS-CAN',
      address: '726-43-01',
      block: 0x43,
      byteIndex: 1,
      currentValue: '02',
      newValue: '01',
      description: 'Block 43',
    },
  ],
};

function open(record: BackupRecord | null, actions: Partial<EmergencyActions> = {}, plan: RestorePlan = PLAN) {
  const onClose = vi.fn();
  const alert = vi.fn(async () => {});
  const confirm = vi.fn(async () => true);
  const restore = vi.fn(actions.restore ?? (async () => {}));
  const prepare = vi.fn(actions.prepare ?? (async () => plan));
  render(
    <ToastProvider>
      <EmergencyRestoreDialog record={record} onClose={onClose} actions={{ prepare, restore }} questions={{ confirm, alert }} />
    </ToastProvider>,
  );
  return { onClose, alert, confirm, restore, prepare };
}

const dialog = () => screen.getByRole('dialog');
const press = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key, ...init });

afterEach(() => vi.useRealTimers());

describe('emergency restore dialog', () => {
  it('walks from the warning to the typed confirmation, which shows the bytes and wants RESTORE', async () => {
    const t = open(RECORD);
    expect(screen.getByRole('heading', { name: 'EMERGENCY RESTORE' })).toBeInTheDocument();
    const when = RECORD.timestamp;
    expect(dialog()).toHaveTextContent(`Date:${when.toLocaleDateString()} at ${when.toLocaleTimeString()}`);
    expect(dialog()).toHaveTextContent('Modules:BCM (726)');
    expect(dialog()).toHaveTextContent('Notes:Latest backup');
    expect(dialog()).toHaveTextContent('Keyboard shortcut: Ctrl+Shift+R');
    expect(t.prepare).not.toHaveBeenCalled(); // nothing is read until the user means to restore

    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    expect(screen.getByRole('heading', { name: 'Confirm Emergency Restore' })).toBeInTheDocument();
    expect(await screen.findByRole('list', { name: 'Bytes to be written' })).toHaveTextContent(/726-43-01.*02\s*→\s*01/s);
    const field = screen.getByPlaceholderText('Type RESTORE in all caps');
    expect(field).toHaveFocus();
    const go = screen.getByRole('button', { name: 'EMERGENCY RESTORE' });
    expect(go).toBeDisabled();
    fireEvent.change(field, { target: { value: 'restor' } });
    expect(go).toBeDisabled();
    fireEvent.change(field, { target: { value: 'restore' } });
    expect(field).toHaveValue('restore');
    expect(go).toBeDisabled();
    fireEvent.change(field, { target: { value: 'RESTORE' } });
    expect(go).toBeEnabled();

    fireEvent.click(screen.getByRole('button', { name: 'Go Back' }));
    expect(screen.getByRole('heading', { name: 'EMERGENCY RESTORE' })).toBeInTheDocument();
    press('R', { ctrlKey: true, shiftKey: true });
    expect(screen.getByRole('heading', { name: 'Confirm Emergency Restore' })).toBeInTheDocument();
    expect(t.prepare).toHaveBeenCalledTimes(1);
  });

  it('says so when the module already holds the backup', async () => {
    open(RECORD, {}, { ...PLAN, changes: [] });
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    expect(await screen.findByText(/BCM \(726\) already holds this backup: no byte will change/)).toBeInTheDocument();
  });

  it('restores, shows the outcome naming the module and closes after 3 seconds', async () => {
    vi.useFakeTimers();
    let finish: () => void = () => {};
    const t = open(RECORD, { restore: () => new Promise<void>((r) => (finish = r)) });
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    fireEvent.click(screen.getByRole('button', { name: 'EMERGENCY RESTORE' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole('heading', { name: 'Restoring Vehicle...' })).toBeInTheDocument();
    expect(dialog()).toHaveTextContent('Do not turn off ignition or disconnect OBD adapter');
    expect(t.restore).toHaveBeenCalledWith(PLAN);

    await act(async () => finish());
    expect(screen.getByRole('heading', { name: 'Restore Complete!' })).toBeInTheDocument();
    expect(dialog()).toHaveTextContent('You can now test your vehicle. BCM (726) has been restored to its previous state.');
    expect(screen.getByText('Emergency restore completed successfully!')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CLOSE_MS - 1));
    expect(t.onClose).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(t.onClose).toHaveBeenCalledTimes(1);
  });

  it('alerts and closes when the restore fails, with the reason in a toast', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = open(RECORD, { restore: async () => Promise.reject(new Error('Restore failed: Adapter not connected')) });
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    await screen.findByRole('list', { name: 'Bytes to be written' });
    fireEvent.click(screen.getByRole('button', { name: 'EMERGENCY RESTORE' }));
    expect(await screen.findByText('Restore failed: Adapter not connected')).toBeInTheDocument();
    expect(t.alert).toHaveBeenCalledWith(EMERGENCY_FAILED_ALERT);
    expect(t.onClose).toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith('Emergency restore failed:', expect.any(Error));
  });

  it('keeps the button off when the module cannot be read', async () => {
    const t = open(RECORD, { prepare: async () => Promise.reject(new Error('Connect to vehicle before restoring a backup.')) });
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Cannot restore: Connect to vehicle before restoring a backup.');
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    expect(screen.getByRole('button', { name: 'EMERGENCY RESTORE' })).toBeDisabled();
    expect(t.restore).not.toHaveBeenCalled();

    // Connected meanwhile: going back and on again reads the module once more.
    t.prepare.mockImplementation(async () => PLAN);
    fireEvent.click(screen.getByRole('button', { name: 'Go Back' }));
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    await screen.findByRole('list', { name: 'Bytes to be written' });
    expect(t.prepare).toHaveBeenCalledTimes(2);
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    expect(screen.getByRole('button', { name: 'EMERGENCY RESTORE' })).toBeEnabled();
  });

  it('does not write a backup of another vehicle when the user says no', async () => {
    const t = open(RECORD, {}, { ...PLAN, vinQuestion: 'another VIN... Restore it to this vehicle anyway?' });
    t.confirm.mockResolvedValue(false);
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    await screen.findByRole('list', { name: 'Bytes to be written' });
    fireEvent.click(screen.getByRole('button', { name: 'EMERGENCY RESTORE' }));
    await act(async () => {});
    expect(t.confirm).toHaveBeenCalledWith('another VIN... Restore it to this vehicle anyway?', 'Different Vehicle');
    expect(t.restore).not.toHaveBeenCalled();
    expect(screen.getByRole('heading', { name: 'Confirm Emergency Restore' })).toBeInTheDocument();
  });

  it('without a record says no backup is available and cannot continue', () => {
    const t = open(null);
    expect(dialog()).toHaveTextContent('No Backup Available');
    expect(dialog()).toHaveTextContent('No backups found. Emergency restore cannot proceed without a backup.');
    expect(screen.getByRole('button', { name: 'Continue to Restore' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(t.onClose).toHaveBeenCalled();
  });
});

/** The layout's part: the trigger and the dialog it opens. */
function Layout({ list }: { list: () => Promise<string[]> }) {
  const { showToast } = useToast();
  const { session, close } = useEmergencyRestoreTrigger(showToast, list);
  return session ? <EmergencyRestoreDialog key={session.opening} record={session.record} onClose={close} /> : null;
}

describe('Ctrl+Shift+R', () => {
  const trigger = async (paths: string[] | Error) => {
    render(
      <ToastProvider>
        <Layout list={async () => (paths instanceof Error ? Promise.reject(paths) : paths)} />
      </ToastProvider>,
    );
    await act(async () => press('R', { ctrlKey: true, shiftKey: true }));
  };

  it('opens the dialog with the newest backup: 720 of 2025 over 7D0 of 2024', async () => {
    await trigger(['/b/7D0_20241231_235959.json', '/b/720_20250101_000000.json', '/b/notes.json']);
    expect(dialog()).toHaveTextContent('Modules:IPC (720)');
    expect(dialog()).toHaveTextContent(`Date:${new Date('2025-01-01T00:00:00Z').toLocaleDateString()}`);
  });

  it.each([
    ['no backup file at all', []],
    ['only files without a time', ['/b/notes.json']],
    ['a listing that fails', new Error('Not in desktop app')],
  ])('with %s shows the toast and no dialog', async (_, paths) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await trigger(paths as string[] | Error);
    expect(await screen.findByText(NO_BACKUPS_FOR_EMERGENCY)).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });
});

import { useState } from 'react';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BackupData } from '../../bridge';
import type { BackupRecord } from '../../services/backupRecords';
import { SafetyLog } from '../../services/safetyLog';
import { ToastProvider, useToast } from '../../shell/toast';
import { AUTO_CLOSE_MS, EMERGENCY_FAILED_ALERT, EmergencyRestoreDialog, type EmergencyActions } from './EmergencyRestoreDialog';
import { NOTHING_TO_RESTORE } from './EmergencyModules';
import { AUTO_BACKUP_NOTE, type EmergencyPlan, type ModuleOutcome, type ModulePlan } from './emergencyRestore';
import { NO_BACKUPS_FOR_EMERGENCY, useEmergencyRestoreTrigger } from './emergencyTrigger';

const RECORD: BackupRecord = {
  id: '741_20250131_140512.json',
  timestamp: new Date('2025-01-31T14:05:12Z'),
  vehicleVin: '',
  modules: ['726', '720', '741'],
  description: 'Latest backup',
};

function backup(module: string, block: number, data: string): BackupData {
  return {
    timestamp: '2025-01-31T14:05:09Z',
    module_id: module,
    data: { module_id: module, blocks: [{ block_number: block, data }] },
    metadata: { vin: null, adapter_info: null, user_notes: null },
  };
}

const BCM: ModulePlan = {
  module: '726',
  label: 'BCM (726)',
  network: 'MS-CAN',
  error: null,
  plan: {
    fileName: '726_20250131_140500.json',
    backup: backup('726', 0x43, '01010B0D'),
    module: '726',
    label: 'BCM (726)',
    vinQuestion: null,
    network: 'MS-CAN',
    changes: [
      {
        module: 'BCM',
        moduleAddress: '726',
        network: 'MS-CAN',
        address: '726-43-02',
        block: 0x43,
        byteIndex: 1,
        currentValue: '02',
        newValue: '01',
        description: 'Block 43',
      },
    ],
  },
};
const IPC: ModulePlan = {
  module: '720',
  label: 'IPC (720)',
  network: 'MS-CAN',
  error: null,
  plan: { ...BCM.plan!, fileName: '720_20250131_140503.json', backup: backup('720', 1, '2021'), module: '720', label: 'IPC (720)', changes: [] },
};
const PDM: ModulePlan = { module: '741', label: 'PDM (741)', network: 'MS-CAN', error: 'Module 741 not responding', plan: null };

const PLAN: EmergencyPlan = { modules: [BCM, IPC], vinQuestion: null };
const RESTORED: ModuleOutcome[] = [
  { module: '726', label: 'BCM (726)', status: 'restored', verified: true, fileName: '726_20250131_140500.json' },
  { module: '720', label: 'IPC (720)', status: 'unchanged' },
];

function open(record: BackupRecord | null, actions: Partial<EmergencyActions> = {}, plan: EmergencyPlan = PLAN) {
  const onClose = vi.fn();
  const alert = vi.fn(async () => {});
  const confirm = vi.fn(async () => true);
  const restore = vi.fn(actions.restore ?? (async () => RESTORED));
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
const bcmBytes = () => screen.findByRole('list', { name: 'Bytes to be written to BCM (726)' });

async function confirmRestore() {
  fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
  await bcmBytes();
  fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
  fireEvent.click(screen.getByRole('button', { name: 'EMERGENCY RESTORE' }));
}

afterEach(() => vi.useRealTimers());

describe('emergency restore dialog', () => {
  it('walks from the warning to the typed confirmation, which shows each module\'s bytes and wants RESTORE', async () => {
    const t = open(RECORD, {}, { modules: [BCM, IPC, PDM], vinQuestion: null });
    expect(screen.getByRole('heading', { name: 'EMERGENCY RESTORE' })).toBeInTheDocument();
    const when = RECORD.timestamp;
    expect(dialog()).toHaveTextContent(`Date:${when.toLocaleDateString()} at ${when.toLocaleTimeString()}`);
    expect(dialog()).toHaveTextContent('Modules:BCM (726), IPC (720), PDM (741)');
    expect(dialog()).toHaveTextContent('Notes:Latest backup');
    expect(dialog()).toHaveTextContent('All modified modules will be restored to their backed-up state');
    expect(dialog()).toHaveTextContent('Keyboard shortcut: Ctrl+Shift+R');
    expect(t.prepare).not.toHaveBeenCalled(); // nothing is read until the user means to restore

    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    expect(screen.getByRole('heading', { name: 'Confirm Emergency Restore' })).toBeInTheDocument();
    expect(await bcmBytes()).toHaveTextContent(/726-43-02.*02\s*→\s*01/s);
    const modules = screen.getByRole('list', { name: 'Modules to restore' });
    expect(within(modules).getByRole('listitem', { name: 'IPC (720)' })).toHaveTextContent('IPC (720) already holds this backup: no byte will change.');
    expect(within(modules).getByRole('listitem', { name: 'PDM (741)' })).toHaveTextContent('Cannot restore PDM (741): Module 741 not responding');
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

  it('says so when no module differs, and offers no restore', async () => {
    const t = open(RECORD, {}, { modules: [{ ...BCM, plan: { ...BCM.plan!, changes: [] } }, IPC], vinQuestion: null });
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    expect(await screen.findByText(NOTHING_TO_RESTORE)).toBeInTheDocument();
    expect(screen.getByText('BCM (726) already holds this backup: no byte will change.')).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    expect(screen.getByRole('button', { name: 'EMERGENCY RESTORE' })).toBeDisabled();
    expect(t.restore).not.toHaveBeenCalled();
    expect(screen.queryByText('Restore Complete!')).not.toBeInTheDocument();
  });

  it('restores, shows what it did to each module and closes after 3 seconds', async () => {
    vi.useFakeTimers();
    let finish: (outcomes: ModuleOutcome[]) => void = () => {};
    const t = open(RECORD, {
      restore: (_plan, onModule) => {
        onModule('726');
        return new Promise<ModuleOutcome[]>((r) => (finish = r));
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    fireEvent.click(screen.getByRole('button', { name: 'EMERGENCY RESTORE' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole('heading', { name: 'Restoring Vehicle...' })).toBeInTheDocument();
    expect(dialog()).toHaveTextContent('Do not turn off ignition or disconnect OBD adapter');
    expect(dialog()).toHaveTextContent('Writing to BCM (726)...');
    expect(t.restore).toHaveBeenCalledWith(PLAN, expect.any(Function));

    await act(async () => finish(RESTORED));
    expect(screen.getByRole('heading', { name: 'Restore Complete!' })).toBeInTheDocument();
    expect(dialog()).toHaveTextContent('Your vehicle has been successfully restored to the backup configuration');
    expect(screen.getByRole('list', { name: 'Restore outcome' }).textContent).toBe(
      'BCM (726): restored and verifiedIPC (720): nothing to change, it already holds its backup',
    );
    expect(dialog()).toHaveTextContent('You can now test your vehicle. All modules have been restored to their previous state.');
    expect(screen.getByText('Emergency restore completed successfully!')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CLOSE_MS - 1));
    expect(t.onClose).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(t.onClose).toHaveBeenCalledTimes(1);
  });

  it.each<[string, ModuleOutcome[], string]>([
    [
      'one module failing while another is restored',
      [RESTORED[0], { module: '741', label: 'PDM (741)', status: 'failed', reason: 'Restore failed: Block 01 reads back 00' }],
      'Restore Incomplete',
    ],
    ['every module failing', [{ module: '726', label: 'BCM (726)', status: 'failed', reason: 'Restore failed: Adapter not connected' }], 'Restore Failed'],
  ])('with %s never says complete, and keeps the outcome until closed', async (_, outcomes, heading) => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = open(RECORD, { restore: async () => outcomes });
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    fireEvent.click(screen.getByRole('button', { name: 'EMERGENCY RESTORE' }));
    await act(() => vi.advanceTimersByTimeAsync(0));

    expect(screen.getByRole('heading', { name: heading })).toBeInTheDocument();
    expect(screen.queryByText('Restore Complete!')).not.toBeInTheDocument();
    expect(within(dialog()).getByRole('alert')).toHaveTextContent(EMERGENCY_FAILED_ALERT);
    const failed = outcomes.find((o) => o.status === 'failed')!;
    expect(screen.getByRole('list', { name: 'Restore outcome' })).toHaveTextContent(`${failed.label}: failed. ${'reason' in failed ? failed.reason : ''}`);
    expect(screen.getByText('reason' in failed ? failed.reason : '').closest('[data-toast-type]')).toHaveAttribute('data-toast-type', 'error');
    expect(screen.queryByText('Emergency restore completed successfully!')).not.toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CLOSE_MS * 2));
    expect(t.onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(t.onClose).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith('Emergency restore failed:', outcomes);
  });

  it('keeps the button off when the modules cannot be read', async () => {
    const t = open(RECORD, { prepare: async () => Promise.reject(new Error('Connect to vehicle before restoring a backup.')) });
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Cannot restore: Connect to vehicle before restoring a backup.');
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    expect(screen.getByRole('button', { name: 'EMERGENCY RESTORE' })).toBeDisabled();
    expect(t.restore).not.toHaveBeenCalled();

    // Connected meanwhile: going back and on again reads the modules once more.
    t.prepare.mockImplementation(async () => PLAN);
    fireEvent.click(screen.getByRole('button', { name: 'Go Back' }));
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Restore' }));
    await bcmBytes();
    expect(t.prepare).toHaveBeenCalledTimes(2);
    fireEvent.change(screen.getByPlaceholderText('Type RESTORE in all caps'), { target: { value: 'RESTORE' } });
    expect(screen.getByRole('button', { name: 'EMERGENCY RESTORE' })).toBeEnabled();
  });

  it('does not write a backup of another vehicle when the user says no', async () => {
    const t = open(RECORD, {}, { ...PLAN, vinQuestion: 'another VIN... Restore it to this vehicle anyway?' });
    t.confirm.mockResolvedValue(false);
    await confirmRestore();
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
function Layout({ paths, files = {} }: { paths: string[] | Error; files?: Record<string, BackupData> }) {
  const { showToast } = useToast();
  const [deps] = useState(() => ({
    list: async () => (paths instanceof Error ? Promise.reject(paths) : paths),
    readBackup: async (name: string) => files[name] ?? Promise.reject(new Error(`Backup file not found: ${name}`)),
    log: new SafetyLog({ storage: () => null }),
  }));
  const { session, close } = useEmergencyRestoreTrigger(showToast, deps);
  return session ? <EmergencyRestoreDialog key={session.opening} record={session.record} onClose={close} /> : null;
}

describe('Ctrl+Shift+R', () => {
  const trigger = async (paths: string[] | Error, files: Record<string, BackupData> = {}) => {
    render(
      <ToastProvider>
        <Layout paths={paths} files={files} />
      </ToastProvider>,
    );
    await act(async () => press('R', { ctrlKey: true, shiftKey: true }));
  };

  it('opens the dialog with the newest backup set, not the newest file (made before a write)', async () => {
    const auto = { ...backup('726', 1, '0A0C'), metadata: { vin: null, adapter_info: null, user_notes: AUTO_BACKUP_NOTE } };
    await trigger(['/b/726_20250131_140500.json', '/b/740_20250131_140511.json', '/b/726_20250131_150000.json', '/b/notes.json'], {
      '726_20250131_140500.json': backup('726', 1, '0A0B'),
      '740_20250131_140511.json': backup('740', 1, '4041'),
      '726_20250131_150000.json': auto,
    });
    expect(await screen.findByRole('dialog')).toHaveTextContent('Modules:BCM (726), DDM (740)');
    expect(dialog()).toHaveTextContent(`Date:${new Date('2025-01-31T14:05:11Z').toLocaleDateString()}`);
  });

  it.each([
    ['no backup file at all', []],
    ['only files without a time', ['/b/notes.json']],
    ['only files that cannot be read', ['/b/726_20250131_140500.json']],
    ['a listing that fails', new Error('Not in desktop app')],
  ])('with %s shows the toast and no dialog', async (_, paths) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await trigger(paths as string[] | Error);
    expect(await screen.findByText(NO_BACKUPS_FOR_EMERGENCY)).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });
});

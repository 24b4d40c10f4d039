import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackupData, BlockData, WriteResult } from '../../bridge';
import { backupNotes, type BackupNote } from '../../services/backupNotes';
import { SafetyLog } from '../../services/safetyLog';
import { ToastProvider } from '../../shell/toast';
import { BackupsPage, type BackupsPageDeps } from './BackupsPage';
import type { RestoreDeps } from './restoreFlow';

const VIN = '1FTFW1E50PFA12345';
const DIR = '/data/kestrune/backups';
const BCM_FILE = '726_20250131_140509.json';
const IPC_FILE = '720_20240102_030405.json';

function backupOf(module: string, blocks: [number, string][], vin: string | null = VIN): BackupData {
  return {
    timestamp: '2025-01-31T14:05:09Z',
    module_id: module,
    data: { module_id: module, blocks: blocks.map(([block_number, data]) => ({ block_number, data })) },
    metadata: { vin, adapter_info: 'ELM327 v1.5 - ISO 15765-4', user_notes: null },
  };
}

const ok: WriteResult = { success: true, backup_created: false, backup_path: null, verification_passed: true, errors: [], error_details: [] };

/** A connected truck whose BCM holds DE01 = 2A 0B 8A BF (the backup has 2A 0A 8A BE). */
function setup(
  options: {
    files?: string[];
    operational?: boolean;
    backupVin?: string | null;
    notes?: Record<string, BackupNote>;
    answers?: Partial<BackupsPageDeps>;
  } = {},
) {
  let files = options.files ?? [`${DIR}/${BCM_FILE}`, `${DIR}/${IPC_FILE}`];
  const events: string[] = [];
  const log = new SafetyLog({ storage: () => null });
  const restoreBackup = vi.fn(async (backup: BackupData): Promise<WriteResult> => {
    events.push(`restore ${backup.module_id}`);
    return ok;
  });
  const restore: RestoreDeps = {
    conn: {
      isOperational: () => options.operational ?? true,
      getVehicleInfo: () => ({ vin: VIN, year: '2023', make: 'Ford', model: 'F-150' }) as never,
      readBlocks: async (module): Promise<BlockData[]> => {
        events.push(`read ${module}`);
        return [{ block_number: 1, data: '2A0B8ABF' }];
      },
    },
    readBackup: async (name) => {
      if (name !== BCM_FILE) throw new Error(`Backup file not found: ${name}`);
      return backupOf('726', [[1, '2A0A8ABE']], options.backupVin === undefined ? VIN : options.backupVin);
    },
    restoreBackup,
    log,
  };
  const forgetNote = vi.fn();
  const deleteBackup = vi.fn(async (name: string) => {
    if (!files.some((f) => f.endsWith(`/${name}`))) throw new Error(`Backup file not found: ${name}`);
    files = files.filter((f) => !f.endsWith(`/${name}`));
  });
  const deps: Partial<BackupsPageDeps> = {
    listFiles: async () => files,
    getBackupDir: async () => DIR,
    readBackup: restore.readBackup,
    deleteBackup,
    restore,
    notes: () => options.notes ?? {},
    forgetNote,
    storage: () => null,
    ...options.answers,
  };
  render(
    <ToastProvider>
      <BackupsPage deps={deps} />
    </ToastProvider>,
  );
  return {
    events,
    log,
    forgetNote,
    restoreBackup,
    deleteBackup,
    removeBehindTheScreen: (name: string) => (files = files.filter((f) => !f.endsWith(`/${name}`))),
  };
}

const cards = () => within(screen.getByRole('list', { name: 'Backup list' })).getAllByRole('listitem', { name: /at/ });
const card = (index: number) => cards()[index];
const toast = (text: string | RegExp) => screen.findByText(text, { selector: 'p' });
/** The styled confirmation now open. */
const question = (title: string) => screen.findByRole('alertdialog', { name: title });

beforeEach(() => localStorage.clear());

describe('Backup Manager', () => {
  it('lists the backup files newest first with the figures and the folder', async () => {
    setup();
    await waitFor(() => expect(cards()).toHaveLength(2));
    const latest = new Date('2025-01-31T14:05:09Z');
    expect(within(card(0)).getByRole('heading')).toHaveTextContent(`${latest.toLocaleDateString()} at ${latest.toLocaleTimeString()}`);
    expect(card(0)).toHaveTextContent('Backup of 726');
    expect(within(card(0)).getByRole('list', { name: 'Modules' })).toHaveTextContent('BCM (726)');
    const figures = screen.getByRole('region', { name: 'Backup summary' });
    expect(figures).toHaveTextContent('Total Backups2');
    expect(figures).toHaveTextContent('Modules Saved2');
    expect(figures).toHaveTextContent(`Latest Backup${latest.toLocaleDateString()}`);
    expect(await screen.findByText(`Backups saved to: ${DIR}`)).toBeInTheDocument();
  });

  it('shows the stored records when the folder cannot be listed', async () => {
    const stored = JSON.stringify([{ id: 'factory', timestamp: '2023-05-01T00:00:00Z', modules: ['726'], description: 'factory backup' }]);
    setup({ answers: { listFiles: async () => Promise.reject(new Error('Not in desktop app')), storage: () => ({ getItem: () => stored }) } });
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(within(card(0)).getByText('Factory')).toBeInTheDocument();
  });

  it('shows the empty state', async () => {
    setup({ files: [] });
    expect(await screen.findByText('No backups yet.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Create Your First Backup' })).toBeEnabled();
    expect(screen.getByRole('region', { name: 'Backup summary' })).toHaveTextContent('Latest BackupNo backups');
  });

  it('restores on one confirmation, the review of the bytes that change, with one read and one write', async () => {
    const t = setup();
    const before = `${DIR}/726_20250601_120000.json`;
    t.restoreBackup.mockImplementationOnce(async (backup) => {
      t.events.push(`restore ${backup.module_id}`);
      return { ...ok, backup_created: true, backup_path: before };
    });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Restore this backup' }));
    const review = await screen.findByRole('dialog', { name: 'Review Restore' });
    // No question before the review, native or styled.
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(within(review).queryByRole('note')).not.toBeInTheDocument(); // same VIN: no warning
    expect(within(review).getByRole('list', { name: 'Bytes to be written' })).toHaveTextContent(/726-01-02.*0B\s*→\s*0A.*726-01-04.*BF\s*→\s*BE/s);
    expect(t.restoreBackup).not.toHaveBeenCalled();

    fireEvent.click(within(review).getByRole('button', { name: 'Restore Backup' }));
    expect(await toast(`Backup restored successfully from ${new Date('2025-01-31T14:05:09Z').toLocaleDateString()}`)).toBeInTheDocument();
    expect(t.events).toEqual(['read 726', 'restore 726']);
    const taken = new Date('2025-01-31T14:05:09Z');
    const reason = `Before restoring the backup of ${taken.toLocaleDateString()} at ${taken.toLocaleTimeString()}`;
    expect(t.log.getEntries()).toEqual([
      expect.objectContaining({
        action: 'emergency_restore',
        vin: VIN,
        success: true,
        message: `Restored from backup ${BCM_FILE}`,
        metadata: { backupId: BCM_FILE, modules: ['726'] },
      }),
      expect.objectContaining({ action: 'backup_created', message: `${reason}: backup of 726 saved (726_20250601_120000)` }),
    ]);
    expect(backupNotes()['726_20250601_120000.json']).toEqual({ reason: { kind: 'restore', from: reason.replace('Before restoring ', '') }, vin: VIN, first: false });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('warns inside the review about a backup of another vehicle, naming both VINs; Cancel writes nothing', async () => {
    const t = setup({ backupVin: '1FTEW1EP5JFA00000' });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Restore this backup' }));
    const review = await screen.findByRole('dialog', { name: 'Review Restore' });
    expect(within(review).getByRole('note')).toHaveTextContent(/1FTEW1EP5JFA00000.*1FTFW1E50PFA12345/s);
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    fireEvent.click(within(review).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(within(card(0)).getByRole('button', { name: 'Restore this backup' })).toBeEnabled());
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(t.restoreBackup).not.toHaveBeenCalled();
  });

  it('reports the errors of a failed restore and writes the failure to the history', async () => {
    const t = setup();
    t.restoreBackup.mockResolvedValueOnce({ ...ok, success: false, errors: ['Block 1 write failed: x', 'Verification failed: data mismatch'] });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Restore this backup' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Restore Backup' }));
    expect(await toast('Restore failed: Block 1 write failed: x; Verification failed: data mismatch')).toBeInTheDocument();
    expect(t.log.getEntries()).toEqual([
      expect.objectContaining({
        action: 'emergency_restore',
        success: false,
        message: `Restore from backup ${BCM_FILE} FAILED: Block 1 write failed: x; Verification failed: data mismatch`,
      }),
    ]);
  });

  it('writes a restore that fails before the review (an unreadable backup) to the history', async () => {
    const t = setup();
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(1)).getByRole('button', { name: 'Restore this backup' }));
    expect(await toast(`Restore failed: Backup file not found: ${IPC_FILE}`)).toBeInTheDocument();
    expect(t.log.getEntries()).toEqual([
      expect.objectContaining({ action: 'emergency_restore', success: false, message: `Restore from backup ${IPC_FILE} FAILED: Backup file not found: ${IPC_FILE}` }),
    ]);
  });

  it('refuses to restore while not connected, asking nothing', async () => {
    const t = setup({ operational: false });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Restore this backup' }));
    expect(await toast('Connect to vehicle before restoring a backup.')).toBeInTheDocument();
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(t.events).toEqual([]);
  });

  it('deletes a backup after one styled question, and a failed delete is an error that keeps the record', async () => {
    const t = setup();
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(1)).getByRole('button', { name: 'Delete backup' }));
    const asked = await question('Delete Backup');
    expect(asked).toHaveTextContent(`Delete backup from ${new Date('2024-01-02T03:04:05Z').toLocaleString()}?`);
    fireEvent.click(within(asked).getByRole('button', { name: 'Delete' }));
    expect(await toast('Backup deleted')).toBeInTheDocument();
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(t.forgetNote).toHaveBeenCalledExactlyOnceWith(IPC_FILE);

    t.removeBehindTheScreen(BCM_FILE);
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Delete backup' }));
    fireEvent.click(within(await question('Delete Backup')).getByRole('button', { name: 'Delete' }));
    const failure = await toast(`Failed to delete backup: Backup file not found: ${BCM_FILE}`);
    expect(failure.closest('[data-toast-type]')).toHaveAttribute('data-toast-type', 'error');
    expect(screen.queryByText('Backup removed')).not.toBeInTheDocument();
    expect(cards()).toHaveLength(1);
    await waitFor(() => expect(within(card(0)).getByRole('button', { name: 'Delete backup' })).toBeEnabled());
  });

  it('Cancel on the delete question keeps the backup', async () => {
    const t = setup();
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(1)).getByRole('button', { name: 'Delete backup' }));
    fireEvent.click(within(await question('Delete Backup')).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument());
    expect(t.deleteBackup).not.toHaveBeenCalled();
  });

  it.each([
    ['first connection', { kind: 'first-connection' }, 'First connection (original configuration) · BCM (726)', true],
    ['a mod, by name', { kind: 'mod', modName: 'Bambi Mode' }, 'Before applying "Bambi Mode" · BCM (726)', false],
    ['a mod removal', { kind: 'mod', modName: 'Bambi Mode', removing: true }, 'Before removing "Bambi Mode" · BCM (726)', false],
    ['the user', { kind: 'manual' }, 'Manual backup · BCM (726)', false],
    ['a restore', { kind: 'restore', from: 'the backup of 1/2/2024' }, 'Before restoring the backup of 1/2/2024 · BCM (726)', false],
    ['an editor write', { kind: 'editor' }, 'Before an As-Built editor write · BCM (726)', false],
    ['a preset', { kind: 'editor', detail: 'Preset "Bambi Mode"' }, 'Before an As-Built editor write (Preset "Bambi Mode") · BCM (726)', false],
  ] as const)('labels a backup made for %s with its reason', async (_case, reason, label, first) => {
    setup({ notes: { [BCM_FILE]: { reason, vin: VIN, first } } });
    await waitFor(() => expect(cards()).toHaveLength(2));
    expect(card(0)).toHaveTextContent(label);
    expect(within(card(0)).queryByText('First backup') !== null).toBe(first);
    expect(within(card(0)).queryByText('Auto-Backup') !== null).toBe(reason.kind !== 'manual');
    // A file made without a note keeps the plain label.
    expect(card(1)).toHaveTextContent('Backup of 720');
  });

  it("deletes the vehicle's first backup only after a second confirmation typed exactly", async () => {
    const t = setup({ notes: { [BCM_FILE]: { reason: { kind: 'first-connection' }, vin: VIN, first: true } } });
    await waitFor(() => expect(cards()).toHaveLength(2));
    const remove = () => fireEvent.click(within(card(0)).getByRole('button', { name: 'Delete backup' }));

    // A no at the second question keeps it.
    remove();
    fireEvent.click(within(await question('Delete Backup')).getByRole('button', { name: 'Delete' }));
    let second = await question("Delete the Vehicle's Original Configuration?");
    expect(second).toHaveTextContent(`This backup is the original configuration of the vehicle with VIN ${VIN}`);
    fireEvent.click(within(second).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument());
    expect(t.deleteBackup).not.toHaveBeenCalled();

    remove();
    fireEvent.click(within(await question('Delete Backup')).getByRole('button', { name: 'Delete' }));
    second = await question("Delete the Vehicle's Original Configuration?");
    const field = within(second).getByLabelText('Type DELETE to delete it:');
    const go = within(second).getByRole('button', { name: 'Delete Original Backup' });
    fireEvent.change(field, { target: { value: 'delete' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(go).toBeDisabled();
    expect(t.deleteBackup).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: 'DELETE' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await toast('Backup deleted')).toBeInTheDocument();
    expect(t.deleteBackup).toHaveBeenCalledExactlyOnceWith(BCM_FILE);
  });

  it('asks the second question for a factory record too', async () => {
    const stored = JSON.stringify([{ id: 'f', timestamp: '2023-05-01T00:00:00Z', modules: ['726'], description: 'factory backup' }]);
    const t = setup({ answers: { listFiles: () => Promise.reject(new Error('x')), storage: () => ({ getItem: () => stored }) } });
    await waitFor(() => expect(cards()).toHaveLength(1));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Delete backup' }));
    fireEvent.click(within(await question('Delete Backup')).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(await question("Delete the Vehicle's Original Configuration?")).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument());
    expect(t.deleteBackup).not.toHaveBeenCalled();
  });

  it('creates backups of the modules that answer and logs them', async () => {
    const createBackups = vi.fn(async () => ['BCM']);
    const t = setup({ answers: { createBackups } });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(screen.getByRole('button', { name: 'Create New Backup' }));
    expect(await toast('Backup created: BCM')).toBeInTheDocument();
    expect(t.log.getEntries()).toEqual([
      expect.objectContaining({
        action: 'backup_created',
        vin: VIN,
        message: expect.stringMatching(/^Manual backup: backup of BCM saved/),
        metadata: { backupId: expect.stringMatching(/^manual-\d+$/), modules: ['BCM'], reason: 'Manual backup' },
      }),
    ]);

    createBackups.mockResolvedValueOnce([]);
    fireEvent.click(screen.getByRole('button', { name: 'Create New Backup' }));
    expect(await toast('No modules responded. Check connection.')).toBeInTheDocument();
  });

  it('asks for a connection before creating', async () => {
    const createBackups = vi.fn(async () => ['BCM']);
    setup({ operational: false, answers: { createBackups } });
    fireEvent.click(await screen.findByRole('button', { name: 'Create New Backup' }));
    expect(await toast('Connect to vehicle first to create a backup.')).toBeInTheDocument();
    expect(createBackups).not.toHaveBeenCalled();
  });

  it('imports a record file to the top of the list, and refuses one without modules', async () => {
    setup();
    await waitFor(() => expect(cards()).toHaveLength(2));
    const input = screen.getByTestId('import-backup-file');
    const file = (text: string) => new File([text], 'r.json', { type: 'application/json' });
    await act(async () => {
      fireEvent.change(input, { target: { files: [file('{"id":"x.json","timestamp":"2020-01-01T00:00:00Z","modules":["7D0"],"description":"from my laptop"}')] } });
    });
    expect(await toast('Backup imported successfully!')).toBeInTheDocument();
    expect(card(0)).toHaveTextContent('from my laptop');
    // The older import stands first, but the latest backup is still the newest file's.
    expect(screen.getByRole('region', { name: 'Backup summary' })).toHaveTextContent(
      `Latest Backup${new Date('2025-01-31T14:05:09Z').toLocaleDateString()}`,
    );
    await act(async () => {
      fireEvent.change(input, { target: { files: [file('{"id":"y","timestamp":"2020-01-01T00:00:00Z"}')] } });
    });
    expect(await toast('Failed to import backup. Invalid file format.')).toBeInTheDocument();
    expect(cards()).toHaveLength(3);
  });

  it('shows what a backup holds', async () => {
    setup();
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Show details' }));
    const blocks = await within(card(0)).findByRole('table', { name: 'Backed-up blocks' });
    expect(blocks).toHaveTextContent('DE012A 0A 8A BE');
    expect(card(0)).toHaveTextContent(VIN);
    expect(card(0)).toHaveTextContent('ELM327 v1.5 - ISO 15765-4');
  });
});

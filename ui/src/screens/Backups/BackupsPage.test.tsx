import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { BackupData, BlockData, WriteResult } from '../../bridge';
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
  options: { files?: string[]; operational?: boolean; backupVin?: string | null; answers?: Partial<BackupsPageDeps> } = {},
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
  const confirm = vi.fn(async (_message: string) => true);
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
    questions: { confirm, alert: async () => {} },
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
    confirm,
    restoreBackup,
    deleteBackup,
    removeBehindTheScreen: (name: string) => (files = files.filter((f) => !f.endsWith(`/${name}`))),
  };
}

const cards = () => within(screen.getByRole('list', { name: 'Backup list' })).getAllByRole('listitem', { name: /at/ });
const card = (index: number) => cards()[index];
const toast = (text: string | RegExp) => screen.findByText(text, { selector: 'p' });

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

  it('restores after the question, showing the bytes that change, with one read and one write', async () => {
    const t = setup();
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Restore this backup' }));
    const review = await screen.findByRole('dialog', { name: 'Review Restore' });
    const when = new Date('2025-01-31T14:05:09Z').toLocaleString();
    expect(t.confirm.mock.calls[0][0]).toBe(`Restore backup from ${when}?\n\nThis will overwrite your current vehicle configuration.`);
    expect(t.confirm).toHaveBeenCalledTimes(1); // same VIN: no second question
    expect(within(review).getByRole('list', { name: 'Bytes to be written' })).toHaveTextContent(/726-01-02.*0B\s*→\s*0A.*726-01-04.*BF\s*→\s*BE/s);
    expect(t.restoreBackup).not.toHaveBeenCalled();

    fireEvent.click(within(review).getByRole('button', { name: 'Restore Backup' }));
    expect(await toast(`Backup restored successfully from ${new Date('2025-01-31T14:05:09Z').toLocaleDateString()}`)).toBeInTheDocument();
    expect(t.events).toEqual(['read 726', 'restore 726']);
    expect(t.log.getEntries()).toEqual([
      expect.objectContaining({
        action: 'emergency_restore',
        vin: VIN,
        success: true,
        message: `Restored from backup ${BCM_FILE}`,
        metadata: { backupId: BCM_FILE, modules: ['726'] },
      }),
    ]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('asks once more for a backup of another vehicle, naming both VINs, and a no reads and writes nothing', async () => {
    const t = setup({ backupVin: '1FTEW1EP5JFA00000' });
    t.confirm.mockImplementation(async (message: string) => !message.includes('anyway'));
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Restore this backup' }));
    await waitFor(() => expect(t.confirm).toHaveBeenCalledTimes(2));
    expect(t.confirm.mock.calls[1][0]).toMatch(/1FTEW1EP5JFA00000.*1FTFW1E50PFA12345/s);
    await waitFor(() => expect(within(card(0)).getByRole('button', { name: 'Restore this backup' })).toBeEnabled());
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(t.events).toEqual([]);
  });

  it('reports the errors of a failed restore', async () => {
    const t = setup();
    t.restoreBackup.mockResolvedValueOnce({ ...ok, success: false, errors: ['Block 1 write failed: x', 'Verification failed: data mismatch'] });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Restore this backup' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Restore Backup' }));
    expect(await toast('Restore failed: Block 1 write failed: x; Verification failed: data mismatch')).toBeInTheDocument();
    expect(t.log.getEntries()).toEqual([]);
  });

  it('refuses to restore while not connected, after the question', async () => {
    const t = setup({ operational: false });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Restore this backup' }));
    expect(await toast('Connect to vehicle before restoring a backup.')).toBeInTheDocument();
    expect(t.events).toEqual([]);
  });

  it('deletes a backup, and a failed delete is an error that keeps the record', async () => {
    const t = setup();
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(within(card(1)).getByRole('button', { name: 'Delete backup' }));
    expect(await toast('Backup deleted')).toBeInTheDocument();
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(t.confirm).toHaveBeenLastCalledWith(`Delete backup from ${new Date('2024-01-02T03:04:05Z').toLocaleString()}?`, 'Delete Backup');

    t.removeBehindTheScreen(BCM_FILE);
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Delete backup' }));
    const failure = await toast(`Failed to delete backup: Backup file not found: ${BCM_FILE}`);
    expect(failure.closest('[data-toast-type]')).toHaveAttribute('data-toast-type', 'error');
    expect(screen.queryByText('Backup removed')).not.toBeInTheDocument();
    expect(cards()).toHaveLength(1);
    await waitFor(() => expect(within(card(0)).getByRole('button', { name: 'Delete backup' })).toBeEnabled());
  });

  it('asks the factory question before deleting a factory backup, and a no keeps it', async () => {
    const stored = JSON.stringify([{ id: 'f', timestamp: '2023-05-01T00:00:00Z', modules: ['726'], description: 'factory backup' }]);
    const t = setup({ answers: { listFiles: () => Promise.reject(new Error('x')), storage: () => ({ getItem: () => stored }) } });
    t.confirm.mockResolvedValue(false);
    await waitFor(() => expect(cards()).toHaveLength(1));
    fireEvent.click(within(card(0)).getByRole('button', { name: 'Delete backup' }));
    await waitFor(() =>
      expect(t.confirm).toHaveBeenCalledWith(
        'This is your factory backup! Are you sure you want to delete it?\n\nThis action cannot be undone.',
        'Delete Backup',
      ),
    );
    expect(t.deleteBackup).not.toHaveBeenCalled();
  });

  it('creates backups of the modules that answer and logs them', async () => {
    const createBackups = vi.fn(async () => ['BCM']);
    const t = setup({ answers: { createBackups } });
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(screen.getByRole('button', { name: 'Create New Backup' }));
    expect(await toast('Backup created: BCM')).toBeInTheDocument();
    expect(t.log.getEntries()).toEqual([
      expect.objectContaining({ action: 'backup_created', vin: VIN, metadata: { backupId: expect.stringMatching(/^manual-\d+$/), modules: ['BCM'] } }),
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

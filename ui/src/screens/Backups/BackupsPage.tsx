import { useCallback, useEffect, useId, useRef, useState, type ChangeEvent, type ReactNode } from 'react';
import {
  Archive,
  ChevronDown,
  Download,
  Factory,
  FolderOpen,
  History,
  Info,
  LoaderCircle,
  Milestone,
  Plus,
  RefreshCw,
  Trash2,
  Upload,
  type LucideIcon,
} from 'lucide-react';
import { downloadTextFile, readTextFile } from '../../services/asBuiltFile';
import {
  createManualBackups,
  distinctModuleLists,
  exportedRecordFile,
  formatBackupTime,
  isAutomaticBackup,
  isFactoryBackup,
  isOriginalBackup,
  moduleLabel,
  parseImportedRecord,
  recordsFromPaths,
  restoreErrorText,
  storedRecords,
  withNotes,
  type BackupRecord,
} from '../../services/backupRecords';
import { backupNotes, forgetBackupNote, keepWriteBackup, type BackupNote } from '../../services/backupNotes';
import { restoreFailedEntry } from '../../services/safetyLog';
import { useConfirm } from '../../components/ConfirmDialog';
import {
  deleteBackup as deleteBackupCommand,
  getBackupDir as getBackupDirCommand,
  isBackupFileName,
  listBackupFiles,
  readBackup as readBackupCommand,
} from '../../services/backups';
import { errorMessage, type BackupData } from '../../services/core';
import { useToast } from '../../shell/toast';
import { BackupDetail } from './BackupDetail';
import { RestoreReviewDialog } from './RestoreReviewDialog';
import {
  defaultRestoreDeps,
  loadBackup,
  NOT_CONNECTED_FOR_RESTORE,
  planRestore,
  restoreFromManager,
  type RestoreDeps,
  type RestorePlan,
} from './restoreFlow';

export interface BackupsPageDeps {
  listFiles: () => Promise<string[]>;
  getBackupDir: () => Promise<string>;
  readBackup: (fileName: string) => Promise<BackupData>;
  deleteBackup: (fileName: string) => Promise<void>;
  /** Backs up the manual list of modules; answers the labels of those saved. */
  createBackups: () => Promise<string[]>;
  restore: RestoreDeps;
  /** Why each backup file was made, by file name (noted when it was made). */
  notes: () => Readonly<Record<string, BackupNote>>;
  forgetNote: (fileName: string) => void;
  storage: () => Pick<Storage, 'getItem'> | null;
  download: (name: string, text: string) => void;
}

function localStore(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

const defaultDeps: BackupsPageDeps = {
  listFiles: listBackupFiles,
  getBackupDir: getBackupDirCommand,
  readBackup: readBackupCommand,
  deleteBackup: deleteBackupCommand,
  createBackups: () => createManualBackups({ vin: defaultRestoreDeps.conn.getVehicleInfo()?.vin ?? '' }),
  restore: defaultRestoreDeps,
  notes: () => backupNotes(),
  forgetNote: (fileName) => forgetBackupNote(fileName),
  storage: localStore,
  download: (name, text) => downloadTextFile(name, text, 'application/json'),
};

/** A shown record and where it came from: a file in the backup folder, an imported file, or the local fallback. */
interface Shown {
  record: BackupRecord;
  origin: 'file' | 'imported' | 'stored';
}

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2.5 text-sm font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const primaryButton = `${buttonBase} bg-ford-blue text-white hover:bg-ford-blue-light`;
const secondaryButton = `${buttonBase} border border-border bg-surface-elevated text-gray-200 hover:bg-surface-hover`;
const smallButton =
  'inline-flex items-center gap-1.5 rounded-lg border border-border bg-surface-elevated px-3 py-1.5 text-xs font-medium text-gray-200 transition-colors hover:bg-surface-hover disabled:cursor-not-allowed disabled:opacity-50';

const when = (time: Date) => time.toLocaleString();

/** Typed before the vehicle's original configuration is deleted. */
export const DELETE_ORIGINAL_WORD = 'DELETE';

function originalWarning(record: BackupRecord): string {
  const vehicle = record.vehicleVin ? `the vehicle with VIN ${record.vehicleVin}` : 'this vehicle';
  return (
    `This backup is the original configuration of ${vehicle}: the first backup of its ${record.modules.map(moduleLabel).join(', ')}, ` +
    'made before anything was changed.\n\nOnce deleted, the vehicle cannot be put back to its original configuration from this backup.'
  );
}

/** The "/backups" screen: the backup files, and creating, restoring, exporting, importing and deleting them. */
export function BackupsPage({ deps: overrides }: { deps?: Partial<BackupsPageDeps> } = {}) {
  const [deps] = useState<BackupsPageDeps>(() => ({ ...defaultDeps, ...overrides }));
  const { showToast } = useToast();
  const { confirm, dialog: question } = useConfirm();
  const conn = deps.restore.conn;

  const [listed, setListed] = useState<Shown[]>([]);
  const [imported, setImported] = useState<Shown[]>([]);
  const [loading, setLoading] = useState(true);
  const [folder, setFolder] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [review, setReview] = useState<{ record: BackupRecord; plan: RestorePlan; writing: boolean } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const live = useRef(true);

  const reload = useCallback(async () => {
    const vin = conn.getVehicleInfo()?.vin ?? '';
    try {
      const paths = await deps.listFiles();
      if (!live.current) return;
      setListed(withNotes(recordsFromPaths(paths, vin), deps.notes()).map((record) => ({ record, origin: 'file' })));
    } catch (e) {
      console.warn('[BACKUPS] Could not list the backup folder; showing the stored records:', errorMessage(e));
      if (!live.current) return;
      setListed(storedRecords(deps.storage()).map((record) => ({ record, origin: 'stored' })));
    } finally {
      if (live.current) setLoading(false);
    }
  }, [conn, deps]);

  useEffect(() => {
    live.current = true;
    void reload();
    deps.getBackupDir().then(
      (dir) => live.current && setFolder(dir),
      () => undefined,
    );
    return () => {
      live.current = false;
    };
  }, [deps, reload]);

  const shown = [...imported, ...listed];
  const records = shown.map((s) => s.record);
  // Imported records stand first in the list, whatever their age: the newest is looked for.
  const latest = records.reduce<Date | null>((max, r) => (max && max >= r.timestamp ? max : r.timestamp), null);

  const setRecordBusy = (id: string, on: boolean) =>
    setBusy((current) => {
      const next = new Set(current);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const create = async () => {
    if (!conn.isOperational()) {
      showToast('error', 'Connect to vehicle first to create a backup.');
      return;
    }
    setCreating(true);
    try {
      const saved = await deps.createBackups();
      if (saved.length === 0) {
        showToast('error', 'No modules responded. Check connection.');
        return;
      }
      deps.restore.log.logBackupCreated(conn.getVehicleInfo()?.vin ?? '', `manual-${Date.now()}`, saved, {}, 'Manual backup');
      showToast('success', `Backup created: ${saved.join(', ')}`);
      await reload();
    } catch (e) {
      showToast('error', `Backup failed: ${errorMessage(e) || 'Unknown error'}`);
    } finally {
      if (live.current) setCreating(false);
    }
  };

  const logRestoreFailure = (record: BackupRecord, text: string) =>
    deps.restore.log.log(
      restoreFailedEntry(conn.getVehicleInfo()?.vin ?? '', record.id, text.replace(/^Restore failed: /, '')),
    );

  // One confirmation: the review of every byte the restore writes (with the VIN warning when the
  // backup is another vehicle's) is the question.
  const restore = async (record: BackupRecord) => {
    if (!conn.isOperational()) {
      showToast('error', NOT_CONNECTED_FOR_RESTORE);
      return;
    }
    setRecordBusy(record.id, true);
    let reviewing = false;
    try {
      const plan = await planRestore(await loadBackup(record.id, deps.restore), deps.restore);
      if (!live.current) return;
      setReview({ record, plan, writing: false });
      reviewing = true;
    } catch (e) {
      const text = restoreErrorText(e);
      logRestoreFailure(record, text);
      showToast('error', text);
    } finally {
      if (!reviewing) setRecordBusy(record.id, false);
    }
  };

  const closeReview = () => {
    if (review) setRecordBusy(review.record.id, false);
    setReview(null);
  };

  const confirmRestore = async () => {
    if (!review || review.writing) return;
    const { record, plan } = review;
    setReview({ ...review, writing: true });
    try {
      const result = await restoreFromManager(plan, record, deps.restore);
      keepWriteBackup(
        result?.backup_path,
        { kind: 'restore', from: `the backup of ${formatBackupTime(record.timestamp)}` },
        conn.getVehicleInfo()?.vin ?? '',
        record.modules,
        deps.restore.log,
      );
      showToast('success', `Backup restored successfully from ${record.timestamp.toLocaleDateString()}`);
    } catch (e) {
      const text = errorMessage(e) || restoreErrorText(e);
      logRestoreFailure(record, text);
      showToast('error', text);
    } finally {
      if (live.current) {
        setRecordBusy(record.id, false);
        setReview(null);
        void reload();
      }
    }
  };

  const exportRecord = async ({ record, origin }: Shown) => {
    setRecordBusy(record.id, true);
    try {
      let exported = record;
      // The VIN the backup itself was made with, where its file can be read.
      if (origin === 'file' && isBackupFileName(record.id)) {
        try {
          const backup = await deps.readBackup(record.id);
          exported = { ...record, vehicleVin: backup.metadata?.vin ?? '' };
        } catch {
          // the record as listed
        }
      }
      const file = exportedRecordFile(exported);
      deps.download(file.name, file.text);
      showToast('success', 'Backup exported to Downloads folder');
    } catch (e) {
      console.error('Failed to export backup:', e);
      showToast('error', 'Failed to export backup. Please try again.');
    } finally {
      setRecordBusy(record.id, false);
    }
  };

  const remove = async (record: BackupRecord) => {
    const asked = await confirm({
      title: 'Delete Backup',
      message: `Delete backup from ${when(record.timestamp)}?\n\nThis action cannot be undone.`,
      confirmLabel: 'Delete',
      tone: 'danger',
    });
    if (!asked) return;
    // The original configuration is never deleted on one answer.
    if (
      isOriginalBackup(record) &&
      !(await confirm({
        title: "Delete the Vehicle's Original Configuration?",
        message: originalWarning(record),
        confirmLabel: 'Delete Original Backup',
        tone: 'danger',
        typedWord: DELETE_ORIGINAL_WORD,
        typedPurpose: 'delete it',
      }))
    ) {
      return;
    }
    setRecordBusy(record.id, true);
    try {
      await deps.deleteBackup(record.id);
      deps.forgetNote(record.id);
      setImported((list) => list.filter((s) => s.record.id !== record.id));
      await reload();
      showToast('success', 'Backup deleted');
    } catch (e) {
      // The file is still there (or never was): the record stays, and the user learns why.
      showToast('error', `Failed to delete backup: ${errorMessage(e) || 'Unknown error'}`);
    } finally {
      if (live.current) setRecordBusy(record.id, false);
    }
  };

  const importFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    try {
      const record = parseImportedRecord(await readTextFile(file));
      setImported((list) => [{ record, origin: 'imported' }, ...list.filter((s) => s.record.id !== record.id)]);
      showToast('success', 'Backup imported successfully!');
    } catch {
      showToast('error', 'Failed to import backup. Invalid file format.');
    }
  };

  return (
    <div className="mx-auto max-w-6xl space-y-6 p-4 md:p-8">
      <header className="flex flex-wrap items-end justify-between gap-4">
        <div className="min-w-0">
          <h1 className="flex items-center gap-3 text-2xl font-bold text-white md:text-3xl">
            <Archive className="size-7 text-gold" aria-hidden /> Backup Manager
          </h1>
          <p className="mt-1 text-gray-400">View and restore vehicle configuration backups</p>
        </div>
        <div className="flex flex-wrap gap-3">
          <button type="button" onClick={() => void create()} disabled={creating} className={primaryButton}>
            {creating ? <LoaderCircle className="size-4 animate-spin" aria-hidden /> : <Plus className="size-4" aria-hidden />}
            {creating ? 'Creating...' : 'Create New Backup'}
          </button>
          <button type="button" onClick={() => fileInput.current?.click()} className={secondaryButton}>
            <Upload className="size-4" aria-hidden /> Import Backup
          </button>
          <input
            ref={fileInput}
            type="file"
            accept=".json,application/json"
            onChange={(e) => void importFile(e)}
            className="hidden"
            data-testid="import-backup-file"
          />
        </div>
      </header>

      <section aria-label="Backup summary" className="grid gap-4 sm:grid-cols-3">
        <Figure icon={Archive} label="Total Backups" value={String(records.length)} />
        <Figure icon={History} label="Modules Saved" value={String(distinctModuleLists(records))} />
        <Figure
          icon={RefreshCw}
          label="Latest Backup"
          value={latest ? latest.toLocaleDateString() : 'No backups'}
        />
      </section>

      <section aria-label="Backups" className="space-y-3">
        <h2 className="sr-only">Backups</h2>
        {loading ? (
          <p className="flex items-center gap-2 p-4 text-sm text-gray-400">
            <LoaderCircle className="size-4 animate-spin" aria-hidden /> Loading backups...
          </p>
        ) : shown.length === 0 ? (
          <div className="rounded-2xl border border-dashed border-border bg-surface p-10 text-center">
            <Archive className="mx-auto mb-3 size-10 text-gray-600" aria-hidden />
            <p className="mb-4 text-gray-400">No backups yet.</p>
            <button type="button" onClick={() => void create()} disabled={creating} className={primaryButton}>
              <Plus className="size-4" aria-hidden /> Create Your First Backup
            </button>
          </div>
        ) : (
          <ul className="space-y-3" aria-label="Backup list">
            {shown.map((s) => (
              <RecordCard
                key={`${s.origin}-${s.record.id}`}
                shown={s}
                busy={busy.has(s.record.id)}
                readBackup={deps.readBackup}
                onRestore={() => void restore(s.record)}
                onExport={() => void exportRecord(s)}
                onDelete={() => void remove(s.record)}
              />
            ))}
          </ul>
        )}
      </section>

      <section className="flex items-start gap-3 rounded-2xl border border-ford-blue-light/40 bg-ford-blue/10 p-5">
        <Info className="mt-0.5 size-5 shrink-0 text-ford-blue-text" aria-hidden />
        <div>
          <h2 className="font-semibold text-white">Automatic Backups</h2>
          <p className="mt-1 text-sm text-gray-300">
            Kestrune automatically creates a backup before every modification. This ensures you can always restore your
            vehicle to a previous state if needed. We recommend keeping your factory backup permanently.
          </p>
        </div>
      </section>

      {folder !== null && (
        <p className="flex items-center gap-2 text-xs break-all text-gray-500">
          <FolderOpen className="size-4 shrink-0" aria-hidden /> Backups saved to: {folder}
        </p>
      )}

      {review && (
        <RestoreReviewDialog
          record={review.record}
          plan={review.plan}
          busy={review.writing}
          onConfirm={() => void confirmRestore()}
          onCancel={closeReview}
        />
      )}
      {question}
    </div>
  );
}

function Figure({ icon: Icon, label, value }: { icon: LucideIcon; label: string; value: string }) {
  return (
    <div className="flex items-center gap-4 rounded-2xl border border-border bg-surface p-4 lg:p-5">
      {/* The icon gives way to the figure where three cards share a narrow row. */}
      <div className="hidden rounded-xl bg-gold/10 p-3 lg:block">
        <Icon className="size-6 text-gold" aria-hidden />
      </div>
      <div className="min-w-0">
        <p className="text-sm text-gray-400">{label}</p>
        <p className="truncate text-xl font-bold text-white xl:text-2xl" title={value}>
          {value}
        </p>
      </div>
    </div>
  );
}

function Badge({ children, tone }: { children: ReactNode; tone: 'gold' | 'blue' }) {
  const look =
    tone === 'gold' ? 'border-gold/40 bg-gold/15 text-gold-light' : 'border-ford-blue-light/50 bg-ford-blue/30 text-ford-blue-text';
  return <span className={`inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs font-medium ${look}`}>{children}</span>;
}

interface RecordCardProps {
  shown: Shown;
  busy: boolean;
  readBackup: (fileName: string) => Promise<BackupData>;
  onRestore: () => void;
  onExport: () => void;
  onDelete: () => void;
}

function RecordCard({ shown: { record, origin }, busy, readBackup, onRestore, onExport, onDelete }: RecordCardProps) {
  const [open, setOpen] = useState(false);
  const detailId = useId();
  const headingId = useId();
  return (
    <li aria-labelledby={headingId} className="rounded-2xl border border-border bg-surface p-4 md:p-5">
      <div className="flex flex-col gap-3 md:flex-row md:items-start md:justify-between">
        <div className="min-w-0 space-y-1.5">
          <div className="flex flex-wrap items-center gap-2">
            <h3 id={headingId} className="font-semibold text-white">
              {formatBackupTime(record.timestamp)}
            </h3>
            {isFactoryBackup(record) && (
              <Badge tone="gold">
                <Factory className="size-3" aria-hidden /> Factory
              </Badge>
            )}
            {record.first && (
              <Badge tone="gold">
                <Milestone className="size-3" aria-hidden /> First backup
              </Badge>
            )}
            {isAutomaticBackup(record) && <Badge tone="blue">Auto-Backup</Badge>}
            {origin === 'imported' && <Badge tone="blue">Imported</Badge>}
          </div>
          <p className="text-sm break-words text-gray-300">{record.description}</p>
          {origin === 'file' && record.description !== record.id && (
            <p className="font-mono text-xs break-all text-gray-500">{record.id}</p>
          )}
          <ul className="flex flex-wrap gap-1.5" aria-label="Modules">
            {record.modules.map((m) => (
              <li key={m} className="rounded-md border border-border bg-surface-elevated px-2 py-0.5 font-mono text-xs text-gray-300">
                {moduleLabel(m)}
              </li>
            ))}
          </ul>
        </div>
        <div className="flex shrink-0 flex-wrap gap-2">
          <button type="button" onClick={onRestore} disabled={busy} className={smallButton} title="Restore this backup" aria-label="Restore this backup">
            {busy ? <LoaderCircle className="size-3.5 animate-spin" aria-hidden /> : <History className="size-3.5" aria-hidden />} Restore
          </button>
          <button type="button" onClick={onExport} disabled={busy} className={smallButton} title="Export backup file" aria-label="Export backup file">
            <Download className="size-3.5" aria-hidden /> Export
          </button>
          <button
            type="button"
            onClick={onDelete}
            disabled={busy}
            className={`${smallButton} hover:border-risk-red/50 hover:text-red-200`}
            title="Delete backup"
            aria-label="Delete backup"
          >
            <Trash2 className="size-3.5" aria-hidden /> Delete
          </button>
        </div>
      </div>
      {origin === 'file' && (
        <div className="mt-3 border-t border-border-subtle pt-3">
          <button
            type="button"
            aria-expanded={open}
            aria-controls={detailId}
            onClick={() => setOpen((o) => !o)}
            className="inline-flex items-center gap-1 text-xs font-medium text-ford-blue-text hover:text-white"
          >
            <ChevronDown className={`size-3.5 transition-transform ${open ? 'rotate-180' : ''}`} aria-hidden />
            {open ? 'Hide details' : 'Show details'}
          </button>
          {open && (
            <div id={detailId} className="mt-3">
              <BackupDetail fileName={record.id} read={readBackup} />
            </div>
          )}
        </div>
      )}
    </li>
  );
}

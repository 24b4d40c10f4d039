import { useEffect, useState } from 'react';
import { CircleAlert, LoaderCircle } from 'lucide-react';
import { formatBackupTime, moduleLabel } from '../../services/backupRecords';
import { errorMessage, type BackupData } from '../../services/core';
import { blockLabel, spacedHex } from '../../services/modPatterns';

type Loaded = { kind: 'loading' } | { kind: 'ready'; backup: BackupData } | { kind: 'failed'; message: string };

/** What a backup file holds: its module, time, VIN, adapter, notes and every block, read through the core. */
export function BackupDetail({ fileName, read }: { fileName: string; read: (fileName: string) => Promise<BackupData> }) {
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' });

  useEffect(() => {
    let live = true;
    setLoaded({ kind: 'loading' });
    read(fileName).then(
      (backup) => live && setLoaded({ kind: 'ready', backup }),
      (e) => live && setLoaded({ kind: 'failed', message: errorMessage(e) || 'Unknown error' }),
    );
    return () => {
      live = false;
    };
  }, [fileName, read]);

  if (loaded.kind === 'loading') {
    return (
      <p className="flex items-center gap-2 text-sm text-gray-400">
        <LoaderCircle className="size-4 animate-spin" aria-hidden /> Reading backup...
      </p>
    );
  }
  if (loaded.kind === 'failed') {
    return (
      <p role="alert" className="flex items-start gap-2 text-sm text-red-200">
        <CircleAlert className="mt-0.5 size-4 shrink-0 text-risk-red" aria-hidden />
        Could not read this backup: {loaded.message}
      </p>
    );
  }

  const { backup } = loaded;
  const taken = new Date(backup.timestamp);
  const rows: [string, string][] = [
    ['Module', moduleLabel(backup.module_id)],
    ['Taken', Number.isNaN(taken.getTime()) ? backup.timestamp : formatBackupTime(taken)],
    ['VIN', backup.metadata?.vin ?? 'Not recorded'],
    ['Adapter', backup.metadata?.adapter_info ?? 'Not recorded'],
    ['Notes', backup.metadata?.user_notes ?? 'None'],
  ];
  const blocks = backup.data?.blocks ?? [];

  return (
    <div className="space-y-3">
      <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-4 gap-y-1 text-sm">
        {rows.map(([term, value]) => (
          <div key={term} className="contents">
            <dt className="text-gray-500">{term}</dt>
            <dd className={`break-words text-gray-200 ${term === 'VIN' ? 'font-mono' : ''}`}>{value}</dd>
          </div>
        ))}
      </dl>
      <table className="w-full text-left text-sm" aria-label="Backed-up blocks">
        <thead>
          <tr className="text-xs text-gray-500">
            <th scope="col" className="w-20 py-1 font-medium">Block</th>
            <th scope="col" className="py-1 font-medium">Data</th>
          </tr>
        </thead>
        <tbody className="divide-y divide-border-subtle font-mono">
          {blocks.map((b) => (
            <tr key={b.block_number}>
              <td className="py-1 text-ford-blue-text">DE{blockLabel(b.block_number)}</td>
              <td className="py-1 break-all text-gray-200">{spacedHex(b.data)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {blocks.length === 0 && <p className="text-sm text-gray-500">This backup holds no blocks.</p>}
    </div>
  );
}

// Ctrl+Shift+R from anywhere (the keyboard, the sidebar's or the tab bar's restore button): find
// the newest backup file and open the emergency restore with it.

import { useCallback, useEffect, useRef, useState } from 'react';
import { listBackupFiles } from '../../services/backups';
import { emergencyRecord, newestBackup, type BackupRecord } from '../../services/backupRecords';
import { isEmergencyRestorePress } from '../../shell/shortcuts';
import type { ToastApi } from '../../shell/toast';

export const NO_BACKUPS_FOR_EMERGENCY = 'No backups available for emergency restore';

export interface EmergencySession {
  record: BackupRecord;
  /** Counts the openings, so that each one starts the dialog afresh. */
  opening: number;
}

export function useEmergencyRestoreTrigger(
  showToast: ToastApi['showToast'],
  list: () => Promise<string[]> = listBackupFiles,
): { session: EmergencySession | null; close: () => void } {
  const [session, setSession] = useState<EmergencySession | null>(null);
  const open = useRef(false);
  const looking = useRef(false);
  const openings = useRef(0);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      // While the dialog is open, the shortcut is the dialog's own.
      if (!isEmergencyRestorePress(e) || open.current) return;
      e.preventDefault();
      if (looking.current) return;
      looking.current = true;
      Promise.resolve()
        .then(list)
        .then(
          (paths) => {
            const newest = Array.isArray(paths) ? newestBackup(paths) : null;
            if (!newest) {
              showToast('error', NO_BACKUPS_FOR_EMERGENCY);
              return;
            }
            open.current = true;
            openings.current += 1;
            setSession({ record: emergencyRecord(newest), opening: openings.current });
          },
          (error: unknown) => {
            console.warn('[BACKUPS] Could not list backups for the emergency restore:', error);
            showToast('error', NO_BACKUPS_FOR_EMERGENCY);
          },
        )
        .finally(() => {
          looking.current = false;
        });
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [list, showToast]);

  const close = useCallback(() => {
    open.current = false;
    setSession(null);
  }, []);

  return { session, close };
}

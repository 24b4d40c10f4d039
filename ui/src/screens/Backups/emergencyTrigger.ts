// Ctrl+Shift+R from anywhere (the keyboard, the sidebar's or the tab bar's restore button): find
// the newest backup set and the modules written since, and open the emergency restore with them.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { BackupRecord } from '../../services/backupRecords';
import { isEmergencyRestorePress } from '../../shell/shortcuts';
import type { ToastApi } from '../../shell/toast';
import { defaultSourceDeps, findEmergencySource, sourceRecord, type SourceDeps } from './emergencyRestore';

export const NO_BACKUPS_FOR_EMERGENCY = 'No backups available for emergency restore';

export interface EmergencySession {
  record: BackupRecord;
  /** Counts the openings, so that each one starts the dialog afresh. */
  opening: number;
}

export function useEmergencyRestoreTrigger(
  showToast: ToastApi['showToast'],
  deps: SourceDeps = defaultSourceDeps,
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
        .then(() => findEmergencySource(deps))
        .then(
          (source) => {
            if (!source) {
              showToast('error', NO_BACKUPS_FOR_EMERGENCY);
              return;
            }
            open.current = true;
            openings.current += 1;
            setSession({ record: sourceRecord(source), opening: openings.current });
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
  }, [deps, showToast]);

  const close = useCallback(() => {
    open.current = false;
    setSession(null);
  }, []);

  return { session, close };
}

// The date of the newest backup file, as the Dashboard shows it.

import { useEffect, useRef, useState } from 'react';
import { backupFileTime, listBackupFiles } from '../../services/backups';

/** The newest time carried by the paths' file names; paths without one are skipped. */
export function newestBackupTime(paths: readonly string[]): Date | null {
  let newest: Date | null = null;
  for (const path of paths) {
    const time = backupFileTime(path);
    if (time && (!newest || time > newest)) newest = time;
  }
  return newest;
}

/** Short month and day in US English, in the local time zone ("Mar 5"). */
export function formatBackupDate(time: Date): string {
  return time.toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
}

/**
 * The newest backup's time, looked up when the screen opens, again whenever the window regains
 * focus (a backup may have been made meanwhile), and each time a connection comes up (the first
 * connection to a vehicle backs up its main modules before it reports connected). A failed
 * look-up keeps what was shown.
 */
export function useLastBackup(connected: boolean, list: () => Promise<string[]> = listBackupFiles): Date | null {
  const [time, setTime] = useState<Date | null>(null);
  const lookUpRef = useRef<() => void>(() => undefined);

  useEffect(() => {
    let live = true;
    let asked = 0;
    let shown = 0;
    const lookUp = () => {
      const ticket = ++asked;
      Promise.resolve()
        .then(list)
        .then(
          (paths) => {
            // An answer older than the one shown is out of date.
            if (!live || ticket < shown || !Array.isArray(paths)) return;
            shown = ticket;
            setTime(newestBackupTime(paths));
          },
          () => undefined,
        );
    };
    lookUpRef.current = lookUp;
    window.addEventListener('focus', lookUp);
    return () => {
      live = false;
      window.removeEventListener('focus', lookUp);
    };
  }, [list]);

  // On opening (connected or not) and on every change to connected.
  useEffect(() => {
    lookUpRef.current();
  }, [connected, list]);

  return time;
}

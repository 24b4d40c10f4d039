// The newest entries of the safety log, as the Dashboard lists them.

import { useEffect, useState } from 'react';
import { relativeTime } from '../../services/relativeTime';
import { safetyLog, type SafetyLogEntry } from '../../services/safetyLog';

export const RECENT_ACTIVITY_COUNT = 5;
const CLOCK_TICK_MS = 60_000;

export interface ActivityItem {
  id: string;
  action: SafetyLogEntry['action'];
  success: boolean;
  text: string;
  /** "just now", "5m ago"...; empty when the entry's time is unreadable. */
  when: string;
}

function timeText(timestamp: unknown, now: Date): string {
  const time = timestamp instanceof Date ? timestamp : new Date(String(timestamp));
  return Number.isNaN(time.getTime()) ? '' : relativeTime(time.toISOString(), now);
}

/** Newest first, at most `count`. Entries come from storage and may be incomplete. */
export function recentActivity(
  entries: readonly SafetyLogEntry[],
  now: Date,
  count = RECENT_ACTIVITY_COUNT,
): ActivityItem[] {
  return entries
    .slice(-count)
    .reverse()
    .map((entry, i) => ({
      id: entry.id ?? `entry-${i}`,
      action: entry.action,
      success: entry.success !== false,
      text: entry.message || String(entry.action ?? '').replace(/_/g, ' '),
      when: timeText(entry.timestamp, now),
    }));
}

/** The recent entries, redrawn on each new entry and once a minute so that their ages stay true. */
export function useRecentActivity(): ActivityItem[] {
  const [now, setNow] = useState(() => new Date());
  const [, setRevision] = useState(0);
  useEffect(() => {
    const off = safetyLog.onChange(() => {
      setNow(new Date());
      setRevision((r) => r + 1);
    });
    const clock = setInterval(() => setNow(new Date()), CLOCK_TICK_MS);
    return () => {
      off();
      clearInterval(clock);
    };
  }, []);
  return recentActivity(safetyLog.getEntries(), now);
}

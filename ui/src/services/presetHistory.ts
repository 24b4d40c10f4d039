// The quick presets the user applied or staged, newest first, kept in local storage across restarts.

import type { PresetHistoryEntry, QuickPreset } from '../data/modTypes';
import { byteAddress, formatAddress, shownAddress } from './modPatterns';

export const PRESET_HISTORY_KEY = 'kestrune_preset_history';
export const PRESET_HISTORY_LIMIT = 10;

/** The As-Built address a preset touches, as shown: "726-43-02" for module 726, block 67, byte index 1. */
export function presetAddress(preset: QuickPreset): string {
  return byteAddress(preset.moduleId, preset.blockNum, preset.byteIndex);
}

/**
 * The address a history entry shows. Entries store the address with the byte counted from 0, as
 * they always have, so that lists saved by earlier versions read the same.
 */
export function historyAddress(entry: PresetHistoryEntry): string {
  return shownAddress(entry.address);
}

function isEntry(value: unknown): value is PresetHistoryEntry {
  if (typeof value !== 'object' || value === null) return false;
  const e = value as Record<string, unknown>;
  return (
    ['id', 'name', 'emoji', 'appliedAt', 'address', 'from', 'to'].every((k) => typeof e[k] === 'string') &&
    typeof e.wasConnected === 'boolean'
  );
}

/** The stored list; anything unreadable (absent, not JSON, not a list) reads as empty. */
export function loadPresetHistory(): PresetHistoryEntry[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(PRESET_HISTORY_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter(isEntry).slice(0, PRESET_HISTORY_LIMIT) : [];
  } catch {
    return [];
  }
}

function trimHistory(list: readonly PresetHistoryEntry[]): PresetHistoryEntry[] {
  const seen = new Set<string>();
  return list.filter((e) => !seen.has(e.id) && seen.add(e.id)).slice(0, PRESET_HISTORY_LIMIT);
}

/**
 * Stores the list (newest first). A preset appears once, at its newest place, and only the first
 * ten are kept. The history is a convenience: a full or blocked storage is not worth an error.
 */
export function savePresetHistory(list: readonly PresetHistoryEntry[]): void {
  try {
    localStorage.setItem(PRESET_HISTORY_KEY, JSON.stringify(trimHistory(list)));
  } catch {
    // ignored: see above
  }
}

/** Puts a preset at the top of the stored history and answers the new list. */
export function recordPresetHistory(
  preset: QuickPreset,
  wasConnected: boolean,
  at: Date = new Date(),
): PresetHistoryEntry[] {
  const entry: PresetHistoryEntry = {
    id: preset.id,
    name: preset.name,
    emoji: preset.emoji,
    appliedAt: at.toISOString(),
    address: formatAddress(preset.moduleId, preset.blockNum, preset.byteIndex),
    from: preset.fromValue.toUpperCase(),
    to: preset.toValue.toUpperCase(),
    wasConnected,
  };
  const list = trimHistory([entry, ...loadPresetHistory()]);
  savePresetHistory(list);
  return list;
}

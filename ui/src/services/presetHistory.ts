// The quick presets the user applied or staged, newest first, kept in local storage across restarts.

import type { PresetHistoryEntry, QuickPreset } from '../data/modTypes';

export const PRESET_HISTORY_KEY = 'kestrune_preset_history';
export const PRESET_HISTORY_LIMIT = 10;

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

/** The As-Built address a preset touches: "726-43-01" for module 726, block 67, byte 1. */
export function presetAddress(preset: QuickPreset): string {
  return `${preset.moduleId}-${hex2(preset.blockNum)}-${hex2(preset.byteIndex)}`;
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
    address: presetAddress(preset),
    from: preset.fromValue.toUpperCase(),
    to: preset.toValue.toUpperCase(),
    wasConnected,
  };
  const list = trimHistory([entry, ...loadPresetHistory()]);
  savePresetHistory(list);
  return list;
}

// The user's choices that other screens follow. They live for the running application and start
// at their safe defaults on every start: a switched-off automatic backup never carries over into
// the next session with a truck.

export interface Preferences {
  /** Ask the core for a backup file before each write of the interface. */
  autoBackup: boolean;
}

const DEFAULTS: Preferences = { autoBackup: true };

let current: Preferences = { ...DEFAULTS };
const listeners = new Set<(prefs: Preferences) => void>();

export function getPreferences(): Preferences {
  return current;
}

export function setPreferences(change: Partial<Preferences>): void {
  current = { ...current, ...change };
  for (const l of listeners) l(current);
}

export function onPreferencesChange(listener: (prefs: Preferences) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Back to the defaults (a new session; tests). */
export function resetPreferences(): void {
  setPreferences({ ...DEFAULTS });
}

import { useEffect } from 'react';

export const TOGGLE_SHORTCUTS_HELP = 'toggle-shortcuts-help';

export interface Shortcut {
  key: string;
  ctrl?: boolean;
  alt?: boolean;
  shift?: boolean;
  description: string;
  action: () => void;
}

/** The parts of a key press that matching looks at (a KeyboardEvent has them all). */
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target?: EventTarget | null;
}

/** A shortcut's label as this computer's keyboard names it: ⌘ on a Mac, Ctrl elsewhere. */
export function platformShortcut(shortcut: string, platform: string = navigator.userAgent): string {
  return /Mac/.test(platform) ? shortcut.replace('Ctrl', '⌘') : shortcut;
}

/** The global shortcut table, in the order it is matched and listed in the help overlay. */
export function createShortcuts(navigate: (path: string) => void): Shortcut[] {
  return [
    { key: 'h', ctrl: true, description: 'Go to Dashboard', action: () => navigate('/') },
    { key: 'a', ctrl: true, description: 'Go to As-Built Editor', action: () => navigate('/asbuilt') },
    { key: 'd', ctrl: true, description: 'Go to Diagnostics', action: () => navigate('/diagnostics') },
    { key: 'm', ctrl: true, description: 'Go to Mod Browser', action: () => navigate('/mods') },
    { key: 'b', ctrl: true, description: 'Go to Backups', action: () => navigate('/backups') },
    { key: 'v', ctrl: true, description: 'Go to Vehicle Profile', action: () => navigate('/vehicle') },
    { key: ',', ctrl: true, description: 'Go to Settings', action: () => navigate('/settings') },
    { key: 'k', ctrl: true, description: 'Focus Search (Mod Browser)', action: focusSearchField },
    {
      key: '?',
      shift: true,
      description: 'Show Keyboard Shortcuts',
      action: () => window.dispatchEvent(new Event(TOGGLE_SHORTCUTS_HELP)),
    },
  ];
}

export function focusSearchField(): void {
  const fields = document.querySelectorAll<HTMLInputElement>('input[placeholder]');
  for (const field of fields) {
    if (field.placeholder.includes('Search')) {
      field.focus();
      return;
    }
  }
}

// While the user types in a field, printable keys and the editing chords (select all, copy,
// paste, cut, undo) belong to the field: Ctrl+V must paste a VIN, "?" must type a question mark.
const EDITING_KEYS = new Set(['a', 'c', 'v', 'x', 'z', 'y']);

function isEditable(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  if (el.isContentEditable) return true;
  if (el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
  if (el.tagName !== 'INPUT') return false;
  const type = (el as HTMLInputElement).type;
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'].includes(type);
}

export function matchesShortcut(press: KeyPress, shortcut: Shortcut): boolean {
  const ctrlHeld = press.ctrlKey || press.metaKey;
  if (Boolean(shortcut.ctrl) !== ctrlHeld) return false;
  if (Boolean(shortcut.alt) !== press.altKey) return false;
  if (Boolean(shortcut.shift) !== press.shiftKey) return false;
  if (press.key.toLowerCase() !== shortcut.key.toLowerCase()) return false;
  if (isEditable(press.target)) {
    if (!shortcut.ctrl && !shortcut.alt) return false;
    if (shortcut.ctrl && EDITING_KEYS.has(shortcut.key.toLowerCase())) return false;
  }
  return true;
}

export function findShortcut(press: KeyPress, table: readonly Shortcut[]): Shortcut | undefined {
  return table.find((s) => matchesShortcut(press, s));
}

/** "Ctrl+H", "Ctrl+,", "Shift+?": held modifiers in a fixed order, then the key in upper case. */
export function shortcutLabel(shortcut: Shortcut): string {
  const parts: string[] = [];
  if (shortcut.ctrl) parts.push('Ctrl');
  if (shortcut.alt) parts.push('Alt');
  if (shortcut.shift) parts.push('Shift');
  parts.push(shortcut.key.toUpperCase());
  return parts.join('+');
}

/** One window key-down listener: the first matching entry runs and the key's default is suppressed. */
export function useShortcuts(table: readonly Shortcut[]): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const shortcut = findShortcut(event, table);
      if (!shortcut) return;
      event.preventDefault();
      shortcut.action();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [table]);
}

/** True for Ctrl+Shift+R (or Command+Shift+R): the emergency restore. */
export function isEmergencyRestorePress(press: KeyPress): boolean {
  return (press.ctrlKey || press.metaKey) && press.shiftKey && !press.altKey && press.key.toLowerCase() === 'r';
}

/** The sidebar and tab bar buttons send the same key press as the keyboard, so all routes meet. */
export function requestEmergencyRestore(): void {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'R', ctrlKey: true, shiftKey: true, bubbles: true }));
}

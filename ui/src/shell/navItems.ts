import { Archive, Car, Database, Grid3x3, House, Settings, Stethoscope, type LucideIcon } from 'lucide-react';

export interface NavItem {
  path: string;
  label: string;
  shortcut: string;
  icon: LucideIcon;
}

export const navItems: readonly NavItem[] = [
  { path: '/', label: 'Dashboard', shortcut: 'Ctrl+H', icon: House },
  { path: '/asbuilt', label: 'As-Built Editor', shortcut: 'Ctrl+A', icon: Database },
  { path: '/diagnostics', label: 'Diagnostics', shortcut: 'Ctrl+D', icon: Stethoscope },
  { path: '/mods', label: 'Mod Browser', shortcut: 'Ctrl+M', icon: Grid3x3 },
  { path: '/backups', label: 'Backups', shortcut: 'Ctrl+B', icon: Archive },
  { path: '/vehicle', label: 'Vehicle', shortcut: 'Ctrl+V', icon: Car },
  { path: '/settings', label: 'Settings', shortcut: 'Ctrl+,', icon: Settings },
];

/** "/" only on the Dashboard itself; other items also for their sub-paths (a mod's detail page). */
export function isNavItemActive(itemPath: string, pathname: string): boolean {
  if (itemPath === '/') return pathname === '/';
  return pathname === itemPath || pathname.startsWith(itemPath + '/');
}

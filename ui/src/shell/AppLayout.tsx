import { useEffect, useState } from 'react';
import { Outlet } from 'react-router';
import { ConnectionIndicator } from './ConnectionIndicator';
import { MobileTabBar } from './MobileTabBar';
import { ShortcutsHelp } from './ShortcutsHelp';
import { Sidebar, useAppVersion } from './Sidebar';
import { useAutoConnect } from './autoConnect';
import { isEmergencyRestorePress } from './shortcuts';
import { useToast } from './toast';

/** Ctrl+Shift+R from anywhere (keyboard, sidebar or tab bar) opens the emergency restore. */
function useEmergencyRestore(): [boolean, () => void] {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!isEmergencyRestorePress(e)) return;
      e.preventDefault();
      setOpen(true);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
  return [open, () => setOpen(false)];
}

export function AppLayout() {
  const { showToast } = useToast();
  const version = useAppVersion();
  useAutoConnect(showToast);
  // The emergency restore dialog (backups) mounts here; until then the layout only records the request.
  const [restoreOpen] = useEmergencyRestore();

  return (
    <div className="flex h-full overflow-hidden bg-deep-navy font-sans text-gray-200" data-emergency-restore={restoreOpen || undefined}>
      <Sidebar version={version} />
      <div className="flex min-w-0 flex-1 flex-col pb-16 md:pb-0">
        <header className="flex h-16 shrink-0 items-center justify-between gap-4 border-b border-border bg-surface/60 px-4 backdrop-blur md:px-6">
          <div className="min-w-0">
            <h1 className="truncate text-lg font-semibold text-white">Ford Vehicle Coding</h1>
            <p className="hidden truncate text-xs text-gray-500 sm:block">The modern alternative to FORScan</p>
          </div>
          <ConnectionIndicator />
        </header>
        <main className="min-h-0 flex-1 overflow-y-auto">
          <Outlet />
        </main>
      </div>
      <MobileTabBar />
      <ShortcutsHelp />
    </div>
  );
}

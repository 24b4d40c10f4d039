import { useLayoutEffect, useRef } from 'react';
import { Outlet, useLocation } from 'react-router';
import { EmergencyRestoreDialog } from '../screens/Backups/EmergencyRestoreDialog';
import { useEmergencyRestoreTrigger } from '../screens/Backups/emergencyTrigger';
import { ConnectionIndicator } from './ConnectionIndicator';
import { InterruptedWriteNotices } from './InterruptedWriteNotices';
import { MobileTabBar } from './MobileTabBar';
import { ShortcutsHelp } from './ShortcutsHelp';
import { Sidebar, useAppVersion } from './Sidebar';
import { useAutoConnect } from './autoConnect';
import { useToast } from './toast';

export function AppLayout() {
  const { showToast } = useToast();
  const version = useAppVersion();
  useAutoConnect(showToast);
  // Ctrl+Shift+R from anywhere opens the emergency restore with the newest backup.
  const emergency = useEmergencyRestoreTrigger(showToast);
  // The main area, not the window, scrolls: every screen opens at its top, whatever the scroll
  // of the screen before it.
  const main = useRef<HTMLElement>(null);
  const { pathname } = useLocation();
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [pathname]);

  return (
    <div className="flex h-full overflow-hidden bg-deep-navy font-sans text-gray-200">
      <Sidebar version={version} />
      <div className="flex min-w-0 flex-1 flex-col pb-16 md:pb-0">
        <header className="flex h-16 shrink-0 items-center justify-between gap-4 border-b border-border bg-surface/60 px-4 backdrop-blur md:px-6">
          <div className="min-w-0">
            {/* The product's title, not a heading: each screen has its own h1. */}
            <p className="truncate text-lg font-semibold text-white">Ford Vehicle Coding</p>
            <p className="hidden truncate text-xs text-gray-500 sm:block">The modern alternative to FORScan</p>
          </div>
          <ConnectionIndicator />
        </header>
        <InterruptedWriteNotices />
        {/* Focusable so that the keyboard can scroll it on screens without controls. */}
        <main ref={main} tabIndex={0} className="min-h-0 flex-1 overflow-y-auto focus-visible:-outline-offset-2">
          <Outlet />
        </main>
      </div>
      <MobileTabBar />
      <ShortcutsHelp />
      {emergency.session && (
        <EmergencyRestoreDialog key={emergency.session.opening} record={emergency.session.record} onClose={emergency.close} />
      )}
    </div>
  );
}

import { Outlet } from 'react-router';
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

  return (
    <div className="flex h-full overflow-hidden bg-deep-navy font-sans text-gray-200">
      <Sidebar version={version} />
      <div className="flex min-w-0 flex-1 flex-col pb-16 md:pb-0">
        <header className="flex h-16 shrink-0 items-center justify-between gap-4 border-b border-border bg-surface/60 px-4 backdrop-blur md:px-6">
          <div className="min-w-0">
            <h1 className="truncate text-lg font-semibold text-white">Ford Vehicle Coding</h1>
            <p className="hidden truncate text-xs text-gray-500 sm:block">The modern alternative to FORScan</p>
          </div>
          <ConnectionIndicator />
        </header>
        <InterruptedWriteNotices />
        <main className="min-h-0 flex-1 overflow-y-auto">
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

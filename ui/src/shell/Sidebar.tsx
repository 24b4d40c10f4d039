import { useEffect, useState } from 'react';
import { NavLink, useLocation } from 'react-router';
import { ChevronLeft, ChevronRight, Shield } from 'lucide-react';
import { isNavItemActive, navItems } from './navItems';
import { platformShortcut, requestEmergencyRestore } from './shortcuts';
import { shellApi, UNKNOWN_VERSION, type ShellApi } from './shellApi';

export function useAppVersion(api: ShellApi = shellApi): string {
  const [version, setVersion] = useState(UNKNOWN_VERSION);
  useEffect(() => {
    let live = true;
    api.appVersion().then(
      (v) => live && setVersion(v),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [api]);
  return version;
}

export function Sidebar({ version }: { version: string }) {
  const [collapsed, setCollapsed] = useState(false);
  const { pathname } = useLocation();

  return (
    <nav
      aria-label="Main navigation"
      data-collapsed={collapsed}
      className={`hidden shrink-0 flex-col border-r border-border bg-surface transition-[width] duration-300 md:flex ${
        collapsed ? 'w-[72px]' : 'w-60'
      }`}
    >
      <div className={`flex h-16 flex-col justify-center border-b border-border-subtle ${collapsed ? 'items-center' : 'px-5'}`}>
        {collapsed ? (
          <span className="text-xl font-extrabold tracking-tight" aria-label="Kestrune">
            <span className="text-ford-blue-text">K</span>
            <span className="text-gold">R</span>
          </span>
        ) : (
          <>
            <span className="text-xl leading-tight font-extrabold tracking-tight">
              <span className="text-ford-blue-text">Kest</span>
              <span className="text-gold">rune</span>
            </span>
            <span className="mt-0.5 text-[10px] font-medium tracking-[0.2em] whitespace-nowrap text-gray-500 uppercase">
              Premium Vehicle Coding
            </span>
          </>
        )}
      </div>

      <ul aria-label="Primary" className="flex flex-1 flex-col gap-1 overflow-y-auto p-3">
        {navItems.map((item) => {
          const active = isNavItemActive(item.path, pathname);
          const Icon = item.icon;
          return (
            <li key={item.path}>
              <NavLink
                to={item.path}
                end={item.path === '/'}
                aria-current={active ? 'page' : undefined}
                title={collapsed ? `${item.label} (${item.shortcut})` : undefined}
                className={`relative flex h-10 items-center gap-3 rounded-lg text-sm font-medium transition-colors ${
                  collapsed ? 'justify-center' : 'px-3'
                } ${active ? 'bg-ford-blue/25 text-white' : 'text-gray-400 hover:bg-surface-hover hover:text-gray-200'}`}
              >
                {active && (
                  <span
                    aria-hidden
                    className="absolute top-1.5 bottom-1.5 -left-3 w-1 rounded-r bg-gradient-to-b from-ford-blue to-ford-blue-light shadow-[0_0_12px_2px_rgba(0,71,160,0.7)]"
                  />
                )}
                <Icon className={`size-5 shrink-0 ${active ? 'text-ford-blue-text' : ''}`} aria-hidden />
                {!collapsed && (
                  <>
                    <span className="flex-1 truncate">{item.label}</span>
                    <kbd className="hidden font-mono text-[11px] text-gray-600 xl:inline">
                      {platformShortcut(item.shortcut)}
                    </kbd>
                  </>
                )}
              </NavLink>
            </li>
          );
        })}
      </ul>

      <div className="border-t border-border-subtle p-3">
        <button
          type="button"
          onClick={requestEmergencyRestore}
          title="Emergency Restore (Ctrl+Shift+R)"
          aria-label="Emergency Restore"
          className={`flex h-10 w-full items-center gap-3 rounded-lg border border-risk-red/30 bg-risk-red/10 text-sm font-medium text-red-300 hover:bg-risk-red/20 ${
            collapsed ? 'justify-center' : 'px-3'
          }`}
        >
          <Shield className="size-5 shrink-0" aria-hidden />
          {!collapsed && <span>Emergency Restore</span>}
        </button>
        {!collapsed && (
          <div className="mt-3 flex items-center gap-2 px-1 text-xs text-gray-400">
            <span className="size-2 rounded-full bg-safety-green shadow-[0_0_6px_var(--color-safety-green)]" aria-hidden />
            System Ready
          </div>
        )}
      </div>

      <div className={`flex items-center border-t border-border-subtle p-3 ${collapsed ? 'justify-center' : 'justify-between'}`}>
        {!collapsed && (
          <span className="flex items-center gap-2 font-mono text-xs text-gray-500">
            <span data-testid="app-version">v{version}</span>
            <span className="rounded bg-gold/15 px-1.5 py-0.5 font-sans text-[10px] font-semibold tracking-wider text-gold">
              BETA
            </span>
          </span>
        )}
        <button
          type="button"
          onClick={() => setCollapsed((c) => !c)}
          title={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          className="flex items-center gap-1 rounded-md px-2 py-1 text-xs text-gray-400 hover:bg-surface-hover hover:text-gray-200"
        >
          {collapsed ? (
            <ChevronRight className="size-4" aria-hidden />
          ) : (
            <>
              <ChevronLeft className="size-4" aria-hidden /> Collapse
            </>
          )}
        </button>
      </div>
    </nav>
  );
}

import { Link, useLocation } from 'react-router';
import { Shield } from 'lucide-react';
import { isNavItemActive, navItems } from './navItems';
import { requestEmergencyRestore } from './shortcuts';

/** Bottom navigation for windows narrower than 768 px, where the sidebar is hidden. */
export function MobileTabBar() {
  const { pathname } = useLocation();
  return (
    <nav
      aria-label="Mobile navigation"
      className="fixed inset-x-0 bottom-0 z-30 flex h-16 items-stretch border-t border-border bg-surface/95 backdrop-blur md:hidden"
    >
      {navItems.map((item) => {
        const active = isNavItemActive(item.path, pathname);
        const Icon = item.icon;
        return (
          <Link
            key={item.path}
            to={item.path}
            aria-current={active ? 'page' : undefined}
            aria-label={item.label}
            className={`relative flex min-w-0 flex-1 flex-col items-center justify-center gap-1 text-[10px] font-medium ${
              active ? 'text-ford-blue-text' : 'text-gray-500 hover:text-gray-300'
            }`}
          >
            {active && <span aria-hidden className="absolute top-0 h-0.5 w-8 rounded-b bg-ford-blue-light" />}
            <Icon className="size-5" aria-hidden />
            <span className="max-w-full truncate">{item.label.split(' ')[0]}</span>
          </Link>
        );
      })}
      <button
        type="button"
        onClick={requestEmergencyRestore}
        title="Emergency Restore (Ctrl+Shift+R)"
        className="flex min-w-0 flex-1 flex-col items-center justify-center gap-1 text-[10px] font-medium text-red-300"
      >
        <Shield className="size-5" aria-hidden />
        <span>Restore</span>
      </button>
    </nav>
  );
}

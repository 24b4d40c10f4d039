import type { ReactNode } from 'react';
import { HashRouter, useRoutes } from 'react-router';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { routes } from './shell/routes';
import { ToastProvider } from './shell/toast';
import { UpdateIndicator } from './shell/UpdateIndicator';

export function AppRoutes() {
  return useRoutes(routes);
}

/** Error screen, toasts and the update indicator around whichever router is given. */
export function AppFrame({ children }: { children: ReactNode }) {
  return (
    <ErrorBoundary>
      <ToastProvider>
        {children}
        <UpdateIndicator />
      </ToastProvider>
    </ErrorBoundary>
  );
}

// Hash routes: the page is one file served from any port, and a reload keeps the screen.
// A declarative router on purpose: a drawing failure reaches the ErrorBoundary instead of the
// data router's own error page.
export function App() {
  return (
    <AppFrame>
      <HashRouter>
        <AppRoutes />
      </HashRouter>
    </AppFrame>
  );
}

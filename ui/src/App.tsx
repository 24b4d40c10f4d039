import { useEffect, useState } from 'react';
import { desktopInvoke, isDesktopShell } from './bridge';

type Status = 'disconnected' | 'connecting' | 'connected' | 'error';

export function App() {
  const desktop = isDesktopShell();
  const [status, setStatus] = useState<Status | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    if (!desktop) return;
    desktopInvoke<Status>('get_connection_status')
      .then(setStatus)
      .catch((e: Error) => setProblem(e.message));
  }, [desktop]);

  return (
    <main className="app">
      <h1>Kestrune</h1>
      <p className="tagline">Ford diagnostics and As-Built coding</p>
      {desktop ? (
        <p>
          Adapter: <strong data-testid="connection-status">{status ?? '…'}</strong>
        </p>
      ) : (
        <p data-testid="demo-mode">Demo mode: running outside the desktop application.</p>
      )}
      {problem && <p role="alert">{problem}</p>}
    </main>
  );
}

import { useEffect, useState, type ComponentType } from 'react';
import { AlertCircle, WifiOff } from 'lucide-react';
import { AdapterSwitchHint } from '../../components/AdapterSwitchHint';
import { connectionService } from '../../services/connectionService';
import { DtcReference } from './DtcReference';
import { DtcScanner } from './DtcScanner';
import { LiveDataTab } from './LiveDataTab';
import { QuickTroubleshoot } from './QuickTroubleshoot';
import { ReadinessTab } from './ReadinessTab';
import { VehicleInfoTab } from './VehicleInfoTab';

export type DiagnosticsTabId = 'troubleshoot' | 'dtc' | 'reference' | 'live' | 'readiness' | 'info';

export const DIAGNOSTICS_TABS: readonly { id: DiagnosticsTabId; label: string; content: ComponentType }[] = [
  { id: 'troubleshoot', label: 'Troubleshoot', content: QuickTroubleshoot },
  { id: 'dtc', label: 'DTC Scanner', content: DtcScanner },
  { id: 'reference', label: 'Code Lookup', content: DtcReference },
  { id: 'live', label: 'Live Data', content: LiveDataTab },
  { id: 'readiness', label: 'I/M Readiness', content: ReadinessTab },
  { id: 'info', label: 'Vehicle Info', content: VehicleInfoTab },
];

function useOperational(): boolean {
  const [operational, setOperational] = useState(() => connectionService.isOperational());
  useEffect(() => connectionService.onStateChange(() => setOperational(connectionService.isOperational())), []);
  return operational;
}

/** The Diagnostics screen. Only the selected tab is mounted, so leaving a tab drops its state. */
export function DiagnosticsPage() {
  const [selected, setSelected] = useState<DiagnosticsTabId>('troubleshoot');
  const operational = useOperational();
  const tab = DIAGNOSTICS_TABS.find((t) => t.id === selected) ?? DIAGNOSTICS_TABS[0];
  const Content = tab.content;

  // Arrow keys move between tabs, as assistive technology expects of a tab list.
  const onKeyDown = (event: React.KeyboardEvent, index: number) => {
    const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
    if (step === 0) return;
    event.preventDefault();
    const next = DIAGNOSTICS_TABS[(index + step + DIAGNOSTICS_TABS.length) % DIAGNOSTICS_TABS.length];
    setSelected(next.id);
    document.getElementById(`diagnostics-tab-${next.id}`)?.focus();
  };

  return (
    <div className="mx-auto flex max-w-6xl flex-col gap-6 p-4 md:p-8">
      <header className="flex flex-col gap-4">
        <div className="flex items-center gap-3">
          <AlertCircle className="size-8 text-ford-blue-text" aria-hidden />
          <div>
            <h1 className="text-2xl font-bold text-white">Diagnostics</h1>
            <p className="text-sm text-gray-400">OBD-II Scanner &amp; Live Data Monitor</p>
          </div>
        </div>
        <AdapterSwitchHint required="HS-CAN" />
        {!operational && (
          <div role="status" className="flex items-center gap-3 rounded-xl border border-warning-yellow/30 bg-warning-yellow/10 p-4">
            <WifiOff className="size-5 shrink-0 text-warning-yellow" aria-hidden />
            <div>
              <p className="text-sm font-semibold text-warning-yellow">Not Connected</p>
              <p className="text-sm text-gray-300">Connect an OBD adapter to scan your vehicle</p>
            </div>
          </div>
        )}
      </header>

      <div role="tablist" aria-label="Diagnostics" className="flex gap-1 overflow-x-auto border-b border-border">
        {DIAGNOSTICS_TABS.map((t, index) => {
          const active = t.id === selected;
          return (
            <button
              key={t.id}
              id={`diagnostics-tab-${t.id}`}
              type="button"
              role="tab"
              aria-selected={active}
              aria-controls={`diagnostics-panel-${t.id}`}
              tabIndex={active ? 0 : -1}
              onClick={() => setSelected(t.id)}
              onKeyDown={(e) => onKeyDown(e, index)}
              className={`shrink-0 border-b-2 px-4 py-2.5 text-sm font-medium whitespace-nowrap transition-colors ${
                active ? 'border-ford-blue-light text-white' : 'border-transparent text-gray-400 hover:text-gray-200'
              }`}
            >
              {t.label}
            </button>
          );
        })}
      </div>

      <div role="tabpanel" id={`diagnostics-panel-${tab.id}`} aria-labelledby={`diagnostics-tab-${tab.id}`}>
        <Content />
      </div>
    </div>
  );
}

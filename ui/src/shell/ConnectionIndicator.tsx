import { useEffect, useState } from 'react';
import { LoaderCircle, Signal, TriangleAlert, Unplug, WifiOff, type LucideIcon } from 'lucide-react';
import { connectionService, type AdapterDetails, type ConnectionState } from '../services/connectionService';
import { isDesktopShell } from '../services/core';
import { CONNECTION_LOST, lostReasonText } from '../services/linkLoss';

export const INDICATOR_REFRESH_MS = 2000;

interface Look {
  text: string;
  color: string;
  icon: LucideIcon;
  spin?: boolean;
}

const LOOKS: Partial<Record<ConnectionState, Look>> = {
  connected: { text: 'Connected', color: 'var(--color-safety-green)', icon: Signal },
  connecting: { text: 'Connecting...', color: 'var(--color-ford-blue-text)', icon: LoaderCircle, spin: true },
  reconnecting: { text: 'Reconnecting...', color: 'var(--color-warning-yellow)', icon: LoaderCircle, spin: true },
  reading: { text: 'Reading...', color: 'var(--color-ford-blue-text)', icon: LoaderCircle, spin: true },
  writing: { text: 'Writing...', color: 'var(--color-gold)', icon: LoaderCircle, spin: true },
  error: { text: 'Error', color: 'var(--color-risk-red)', icon: TriangleAlert },
  lost: { text: CONNECTION_LOST, color: 'var(--color-risk-red)', icon: Unplug },
};
const DISCONNECTED: Look = { text: 'Disconnected', color: '#9ca3af', icon: WifiOff };

export function lookOf(state: ConnectionState): Look {
  return LOOKS[state] ?? DISCONNECTED;
}

const OPERATIONAL: ReadonlySet<ConnectionState> = new Set<ConnectionState>(['connected', 'reading', 'writing']);

export function ConnectionIndicator() {
  const demo = !isDesktopShell();
  const [state, setState] = useState<ConnectionState>(() => connectionService.getState());
  // Bumped when the service reports a change without a new state (bus switch, late VIN decoding).
  const [, setRevision] = useState(0);
  const [lastError, setLastError] = useState<string | null>(null);
  const [adapterInfo, setAdapterInfo] = useState<AdapterDetails | null>(null);

  useEffect(() => {
    const offState = connectionService.onStateChange((next) => {
      setState(next);
      setRevision((r) => r + 1);
      setAdapterInfo(connectionService.getAdapterInfoCached());
    });
    const offError = connectionService.onError((e) => setLastError(e.message));
    return () => {
      offState();
      offError();
    };
  }, []);

  const operational = OPERATIONAL.has(state);
  useEffect(() => {
    if (!operational) {
      setAdapterInfo(null);
      return;
    }
    let live = true;
    const refresh = () =>
      connectionService.getAdapterInfo().then(
        (info) => live && setAdapterInfo(info),
        () => undefined,
      );
    void refresh();
    const timer = setInterval(refresh, INDICATOR_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [operational]);

  const look = lookOf(state);
  const Icon = look.icon;
  const vehicle = connectionService.getVehicleInfo();
  const vehicleLine = vehicle && state !== 'error' ? [vehicle.year, vehicle.make, vehicle.model].filter(Boolean).join(' ') : '';
  const showAdapter = state === 'connected' && adapterInfo !== null && typeof adapterInfo.voltage === 'number';
  const bus = adapterInfo?.activeBus;
  const otherBus = bus === 'MS-CAN' ? 'HS-CAN' : 'MS-CAN';

  const switchBus = () => {
    connectionService.switchBus(otherBus).then(
      () => setAdapterInfo(connectionService.getAdapterInfoCached()),
      (e: unknown) => console.error('Bus switch failed:', e),
    );
  };

  return (
    <div className="flex items-center gap-2">
      {demo && (
        <span
          title="Running in demo mode — no real vehicle connection"
          className="rounded-md border border-gold/40 bg-gold/10 px-2 py-0.5 text-xs font-semibold tracking-wide text-gold"
        >
          Demo
        </span>
      )}
      <div
        role="status"
        aria-label={`Connection status: ${look.text}${demo ? ' (Demo Mode)' : ''}`}
        className="flex min-w-0 flex-col items-end gap-px rounded-xl border px-3 py-1 leading-4"
        style={{
          color: look.color,
          borderColor: `color-mix(in srgb, ${look.color} 35%, transparent)`,
          background: `color-mix(in srgb, ${look.color} 8%, transparent)`,
        }}
      >
        <span className="flex items-center gap-2 text-sm leading-5 font-medium">
          <span
            aria-hidden
            className={`size-2 rounded-full ${state === 'connected' ? 'animate-breathe' : ''}`}
            style={{ background: look.color }}
          />
          <Icon className={`size-4 ${look.spin ? 'animate-spin' : ''}`} aria-hidden />
          <span data-testid="connection-state">{look.text}</span>
        </span>
        {(vehicleLine || showAdapter) && (
          <span className="flex items-center gap-1.5 text-xs">
            {vehicleLine && (
              <span data-testid="connection-vehicle" className="max-w-44 truncate text-gray-300">
                {vehicleLine}
              </span>
            )}
            {showAdapter && (
              <span className="flex items-center gap-1.5 font-mono text-gray-400">
                {vehicleLine && <span aria-hidden>·</span>}
                <span data-testid="connection-voltage">{adapterInfo.voltage.toFixed(1)}V</span>
                <span aria-hidden>·</span>
                <button
                  type="button"
                  onClick={switchBus}
                  title={`Click to switch to ${otherBus}`}
                  data-testid="connection-bus"
                  className="rounded px-1 font-semibold hover:bg-white/10"
                  style={{ color: bus === 'MS-CAN' ? 'var(--color-gold)' : 'var(--color-ford-blue-text)' }}
                >
                  {bus}
                </button>
              </span>
            )}
          </span>
        )}
        {state === 'lost' && (
          <span
            data-testid="connection-lost"
            className="max-w-64 truncate text-xs"
            title={lostReasonText(connectionService.getLinkState()?.lostReason)}
          >
            Waiting for the adapter to come back
          </span>
        )}
        {state === 'error' && lastError && (
          <span data-testid="connection-error" className="max-w-64 truncate text-xs" title={lastError}>
            {lastError}
          </span>
        )}
      </div>
    </div>
  );
}

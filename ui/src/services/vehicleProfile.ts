// What the Dashboard and the Vehicle Profile both need: the connection as a screen follows it,
// the models the application is built for, the battery thresholds and the typed-VIN clean-up.

import { useEffect, useState } from 'react';
import {
  connectionService,
  type AdapterDetails,
  type ConnectionState,
  type VehicleRecord,
} from './connectionService';

/** The models every supported-vehicle claim is made for. */
export const SUPPORTED_MODELS = ['F-150', 'Bronco', 'Maverick', 'Explorer', 'Ranger'] as const;

export function isSupportedModel(model: string): boolean {
  return (SUPPORTED_MODELS as readonly string[]).includes(model);
}

export const VIN_LENGTH = 17;

/** A typed VIN as the field keeps it: upper case, letters and digits only, at most 17. */
export function cleanVinInput(text: string): string {
  return text
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '')
    .slice(0, VIN_LENGTH);
}

export const CRITICAL_VOLTAGE = 11.0;
export const LOW_VOLTAGE = 11.8;

export interface VoltageWarning {
  level: 'critical' | 'low';
  text: string;
}

/** The battery warning for an adapter's supply voltage, or null when it is fine for programming. */
export function voltageWarning(voltage: number): VoltageWarning | null {
  if (!Number.isFinite(voltage)) return null;
  if (voltage < CRITICAL_VOLTAGE) {
    return { level: 'critical', text: 'Critical battery voltage! Engine may be off. Start vehicle before programming.' };
  }
  if (voltage < LOW_VOLTAGE) {
    return { level: 'low', text: 'Low battery voltage detected. Consider starting engine for stable operation.' };
  }
  return null;
}

/** Volts with one decimal, as the screens show them. */
export const formatVoltage = (voltage: number) => `${voltage.toFixed(1)}V`;

export interface ConnectionSnapshot {
  state: ConnectionState;
  vehicle: VehicleRecord | null;
}

/**
 * The connection state and the vehicle record, read again on every notice of the service
 * (a late online VIN decoding notifies without a new state).
 */
export function useConnectionSnapshot(): ConnectionSnapshot {
  const read = (): ConnectionSnapshot => ({
    state: connectionService.getState(),
    vehicle: connectionService.getVehicleInfo(),
  });
  const [snapshot, setSnapshot] = useState(read);
  useEffect(() => {
    let live = true;
    // A change between the first draw and this listener would otherwise be missed.
    setSnapshot(read());
    // The service tells its listeners as the state changes and may finish its update after that
    // (a disconnect forgets the vehicle once "disconnected" is told): read when it has.
    const off = connectionService.onStateChange(() =>
      queueMicrotask(() => {
        if (live) setSnapshot(read());
      }),
    );
    return () => {
      live = false;
      off();
    };
  }, []);
  return snapshot;
}

/**
 * Adapter information, asked afresh when the screen opens and on every notice of the connection
 * service while it is operational (a bus switch notifies without a new state); the cached figures
 * meanwhile, and none while not operational.
 */
export function useAdapterDetails(): AdapterDetails | null {
  const [details, setDetails] = useState<AdapterDetails | null>(() =>
    connectionService.isOperational() ? connectionService.getAdapterInfoCached() : null,
  );
  useEffect(() => {
    let live = true;
    let asked = 0;
    const refresh = () => {
      if (!connectionService.isOperational()) {
        asked += 1; // an answer still on its way belongs to the connection that ended
        setDetails(null);
        return;
      }
      const ticket = ++asked;
      setDetails(connectionService.getAdapterInfoCached());
      connectionService.getAdapterInfo().then(
        (info) => live && ticket === asked && setDetails(info),
        (e: unknown) => console.error('Failed to get adapter info:', e),
      );
    };
    refresh();
    const off = connectionService.onStateChange(refresh);
    return () => {
      live = false;
      off();
    };
  }, []);
  return details;
}

import { useEffect } from 'react';
import { connectionService, type AdapterEntry } from '../services/connectionService';
import type { ToastApi } from './toast';

export const AUTO_CONNECT_DELAY_MS = 500;

let started = false;

/** For tests: allow another automatic connection in the same page. */
export function resetAutoConnectForTests(): void {
  started = false;
}

function messageOf(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : fallback;
}

/** Connects to the first adapter found, once per start of the interface. */
export async function autoConnect(showToast: ToastApi['showToast']): Promise<void> {
  let adapters: AdapterEntry[] = [];
  try {
    adapters = await connectionService.detectAdapters();
  } catch {
    // none listed
  }
  const first = adapters[0];
  if (!first) {
    // The adapter in use may be unplugged while the core waits for it to come back.
    await connectionService.adoptCoreConnection();
    return;
  }
  try {
    await connectionService.connect(first);
  } catch (e) {
    showToast('error', messageOf(e, 'Failed to connect to adapter'));
    return;
  }
  // A connection taken over while its adapter is lost: the header says so, and it is no success yet.
  if (!connectionService.isOperational()) return;
  const vehicle = connectionService.getVehicleInfo();
  const text = vehicle
    ? `Connected: ${[vehicle.year, vehicle.make, vehicle.model].filter(Boolean).join(' ')}`
    : `Connected to ${first.name.split('\n')[0]}`;
  showToast('success', text);
}

export function useAutoConnect(showToast: ToastApi['showToast']): void {
  useEffect(() => {
    if (started) return;
    const timer = setTimeout(() => {
      if (started) return;
      started = true;
      void autoConnect(showToast);
    }, AUTO_CONNECT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [showToast]);
}

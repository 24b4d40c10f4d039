import { useEffect } from 'react';
import { connectionService } from '../services/connectionService';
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
  let adapters;
  try {
    adapters = await connectionService.detectAdapters();
  } catch {
    return;
  }
  const first = adapters[0];
  if (!first) return;
  try {
    await connectionService.connect(first);
  } catch (e) {
    showToast('error', messageOf(e, 'Failed to connect to adapter'));
    return;
  }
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

/**
 * Diagnostics service: the one path from the diagnostics tabs to the core's diagnostic commands.
 * Use the shared instance `diagnosticsService`.
 *
 *   scanModules(): Promise<ECUModule[]>
 *   readDTCs(address) / readPendingDTCs(address) / readPermanentDTCs(address): Promise<DTCResult>
 *   clearDTCs(address): Promise<boolean>        true only when the module gave its positive answer
 *   readFreezeFrame(code): Promise<FreezeFrameData>
 *   readLiveData(): Promise<LiveData>
 *   readVehicleInfo(): Promise<VehicleInfoData>
 *   readIMReadiness(): Promise<IMReadinessData>
 *   readFordExtendedData(): Promise<FordExtendedData>
 *
 * Inside the desktop shell each operation is one command and its failure reaches the caller.
 * In a plain browser the command cannot be sent, so the operation answers the demo data set after a
 * delay like the vehicle's, which keeps spinners and progress bars honest in the demo.
 */

import {
  desktopInvoke,
  isDesktopShell,
  type DTCResult,
  type ECUModule,
  type FordExtendedData,
  type FreezeFrameData,
  type IMReadinessData,
  type LiveData,
  type VehicleInfoData,
} from '../bridge';
import { demoData, type DemoData } from '../bridge/demo';
import { CLEAR_DTCS_CONFIRMATION } from './constants';

export interface DiagnosticsServiceDeps {
  isDesktop: () => boolean;
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  demo: DemoData;
  sleep: (ms: number) => Promise<void>;
  random: () => number;
}

const defaultDeps: DiagnosticsServiceDeps = {
  isDesktop: isDesktopShell,
  invoke: desktopInvoke,
  demo: demoData,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  random: Math.random,
};

/** Demo delay: a fixed part plus a random part up to `spread`. */
interface Delay {
  base: number;
  spread?: number;
}

export class DiagnosticsService {
  private readonly deps: DiagnosticsServiceDeps;

  constructor(deps: Partial<DiagnosticsServiceDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  private async call<T>(cmd: string, args: Record<string, unknown>, delay: Delay | null, demo: () => T): Promise<T> {
    if (this.deps.isDesktop()) return this.deps.invoke<T>(cmd, args);
    if (delay) await this.deps.sleep(delay.base + (delay.spread ? this.deps.random() * delay.spread : 0));
    return demo();
  }

  scanModules(): Promise<ECUModule[]> {
    return this.call('scan_modules', {}, { base: 1500, spread: 1000 }, () => this.deps.demo.modules());
  }

  readDTCs(address: string): Promise<DTCResult> {
    return this.call('read_dtcs', { moduleAddress: address }, { base: 500, spread: 300 }, () =>
      this.deps.demo.storedDtcs(address),
    );
  }

  readPendingDTCs(address: string): Promise<DTCResult> {
    return this.call('read_pending_dtcs', { moduleAddress: address }, { base: 400 }, () =>
      this.deps.demo.pendingDtcs(address),
    );
  }

  /** Permanent codes (service 0A); the demo vehicle holds none. */
  readPermanentDTCs(address: string): Promise<DTCResult> {
    return this.call('read_permanent_dtcs', { moduleAddress: address }, { base: 400 }, () => ({
      ...this.deps.demo.storedDtcs(address),
      dtcs: [],
    }));
  }

  clearDTCs(address: string): Promise<boolean> {
    return this.call(
      'clear_dtcs',
      { moduleAddress: address, confirmationToken: CLEAR_DTCS_CONFIRMATION },
      { base: 1000 },
      () => true,
    );
  }

  readFreezeFrame(code: string): Promise<FreezeFrameData> {
    return this.call('read_freeze_frame', { dtcCode: code }, { base: 500 }, () => this.deps.demo.freezeFrame(code));
  }

  readLiveData(): Promise<LiveData> {
    return this.call('read_live_data', {}, null, () => this.deps.demo.liveData());
  }

  readVehicleInfo(): Promise<VehicleInfoData> {
    return this.call('read_vehicle_info', {}, { base: 800 }, () => this.deps.demo.vehicleInfo());
  }

  readIMReadiness(): Promise<IMReadinessData> {
    return this.call('read_im_readiness', {}, { base: 700, spread: 400 }, () => this.deps.demo.readiness());
  }

  readFordExtendedData(): Promise<FordExtendedData> {
    return this.call('read_ford_extended', {}, null, () => this.deps.demo.fordExtended());
  }
}

export const diagnosticsService = new DiagnosticsService();

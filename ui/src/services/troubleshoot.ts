/**
 * Quick troubleshoot: battery check, the shared module scan (both networks, the same result the
 * scanner and the vehicle information show), and a plain-language summary of it.
 *
 *   runQuickTroubleshoot(onStep, deps?): Promise<TroubleshootResult>   never rejects
 *   troubleshootResult(scan, battery, timestamp): TroubleshootResult   the result of a scan
 *   voltageLine(volts): string | null
 *   moduleSummary(modules): string[]
 *   commonDtcName(code): string
 */

import { desktopInvoke, errorMessage, type CANBus } from '../bridge';
import { dtcLibrary, lookupDtc } from '../data/dtcLibrary';
import { networkOf } from '../data/moduleDirectory';
import { connectionService } from './connectionService';
import { answeringNetworks, listedCodes, scanStore, type ScanSnapshot } from './scanStore';

export interface TroubleshootCode {
  code: string;
  description: string;
}

export interface TroubleshootModule {
  address: string;
  name: string;
  /** The network the module answered on. */
  network: CANBus;
  status: 'ok' | 'fault';
  dtcCount: number;
  dtcs: TroubleshootCode[];
}

export interface TroubleshootResult {
  modules: TroubleshootModule[];
  /** Networks the adapter reached: not MS-CAN when HS-CAN modules answered and none of MS-CAN did. */
  probedNetworks: CANBus[];
  timestamp: Date;
  summary: string[];
}

export interface TroubleshootDeps {
  readVoltage: () => Promise<number>;
  /** Supply voltage as the connection service knows it, the fallback of readVoltage. */
  adapterVoltage: () => Promise<number>;
  /** The shared module scan (a running one is joined), with its progress from 0 to 100. */
  scan: (onProgress: (progress: number) => void) => Promise<ScanSnapshot>;
  now: () => Date;
}

const NETWORK_ORDER: readonly CANBus[] = ['HS-CAN', 'MS-CAN'];

const UNKNOWN_CODE_NAME = 'Unknown — check manufacturer-specific DTC database';

export const commonDtcNames: Readonly<Record<string, string>> = {
  P0300: 'Random/Multiple Cylinder Misfire Detected',
  P0301: 'Cylinder 1 Misfire Detected',
  P0302: 'Cylinder 2 Misfire Detected',
  P0303: 'Cylinder 3 Misfire Detected',
  P0304: 'Cylinder 4 Misfire Detected',
  P0305: 'Cylinder 5 Misfire Detected',
  P0306: 'Cylinder 6 Misfire Detected',
  P0171: 'System Too Lean (Bank 1)',
  P0174: 'System Too Lean (Bank 2)',
  P0172: 'System Too Rich (Bank 1)',
  P0175: 'System Too Rich (Bank 2)',
  P0420: 'Catalyst System Efficiency Below Threshold (Bank 1)',
  P0430: 'Catalyst System Efficiency Below Threshold (Bank 2)',
  P0128: 'Coolant Thermostat — Below Regulating Temperature',
  P0401: 'Exhaust Gas Recirculation Flow Insufficient',
  P0455: 'EVAP System Leak Detected (Large Leak)',
  P0456: 'EVAP System Leak Detected (Small Leak)',
  P0442: 'EVAP System Leak Detected (Small Leak)',
  P0440: 'EVAP System Malfunction',
  P0507: 'Idle Control System RPM Higher Than Expected',
  P2096: 'Post Catalyst Fuel Trim System Too Lean (Bank 1)',
  P2098: 'Post Catalyst Fuel Trim System Too Lean (Bank 2)',
  P0102: 'Mass Air Flow Circuit Low',
  P0113: 'Intake Air Temperature Circuit High',
  P0340: 'Camshaft Position Sensor Circuit Malfunction',
  P0335: 'Crankshaft Position Sensor Circuit Malfunction',
  U0100: 'Lost Communication With ECM/PCM',
  U0101: 'Lost Communication With TCM',
  U0121: 'Lost Communication With ABS',
  U0155: 'Lost Communication With Instrument Panel Cluster',
  U0164: 'Lost Communication With HVAC',
  U0401: 'Invalid Data Received From ECM/PCM',
  B1342: 'ECU Internal Fault',
  B1681: 'Battery Voltage Out of Range',
  B2477: 'Module Configuration Failure',
  C1145: 'Steering Angle Sensor — Speed Sensor Fault',
};

// The body-module codes the troubleshoot finds are mostly not in the common list above; the
// trouble-code library knows many of them.
const libraryCodes = new Set(dtcLibrary.map((e) => e.code));

export function commonDtcName(code: string): string {
  const wanted = code.toUpperCase();
  const common = commonDtcNames[wanted];
  if (common) return common;
  return libraryCodes.has(wanted) ? lookupDtc(wanted).description : UNKNOWN_CODE_NAME;
}

export const MS_CAN_SKIPPED =
  'ℹ️ MS-CAN scan skipped — adapter may not support protocol B. Flip physical switch to MS and try again.';
const NO_MODULES = '⚠️ No modules responded. Check adapter connection and CAN bus switch position.';

/** The battery line of the summary; none when no voltage could be read. */
export function voltageLine(volts: number): string | null {
  if (!(volts > 0)) return null;
  const value = volts.toFixed(1);
  if (volts < 11.5) {
    return `⚠️ Battery voltage is low (${value}V). Start the engine or connect a charger before programming.`;
  }
  if (volts < 12.4) return `🔋 Battery voltage is ${value}V — OK for reading, but start engine for writes.`;
  return `✅ Battery voltage is ${value}V — good.`;
}

const plural = (n: number, word: string) => `${word}${n > 1 ? 's' : ''}`;

/** Summary lines of the modules found: all healthy, or the codes module by module. */
export function moduleSummary(modules: readonly TroubleshootModule[]): string[] {
  if (modules.length === 0) return [NO_MODULES];
  const total = modules.reduce((sum, m) => sum + m.dtcs.length, 0);
  const faulty = modules.filter((m) => m.status === 'fault');
  const healthy = modules.filter((m) => m.status === 'ok');
  if (total === 0) {
    return healthy.length > 0 ? [`✅ All ${healthy.length} modules healthy — no trouble codes found.`] : [];
  }
  return [
    `🔴 Found ${total} ${plural(total, 'trouble code')} across ${faulty.length} ${plural(faulty.length, 'module')}.`,
    ...faulty.flatMap((m) => m.dtcs.map((d) => `   • ${d.code} (${m.name}): ${d.description}`)),
  ];
}

async function readVoltage(deps: TroubleshootDeps): Promise<number> {
  for (const read of [deps.readVoltage, deps.adapterVoltage]) {
    try {
      const volts = await read();
      if (Number.isFinite(volts)) return volts;
    } catch {
      // next source
    }
  }
  return 0;
}

/** The modules of a scan that answered, with their listed codes named. */
export function troubleshootModules(scan: Pick<ScanSnapshot, 'modules' | 'results'>): TroubleshootModule[] {
  return (scan.modules ?? [])
    .filter((m) => m.status !== 'noresponse')
    .map((m) => {
      const dtcs = listedCodes(scan.results, m.address).map((d) => ({
        code: d.code,
        description: d.description || commonDtcName(d.code),
      }));
      return {
        address: m.address,
        name: m.name,
        network: m.network ?? networkOf(m.address),
        status: dtcs.length > 0 ? 'fault' : 'ok',
        dtcCount: dtcs.length,
        dtcs,
      };
    });
}

/**
 * The troubleshoot's reading of a scan. When the engine's network answered but no module of
 * MS-CAN did, the adapter is taken not to reach MS-CAN, and the summary says so.
 */
export function troubleshootResult(
  scan: Pick<ScanSnapshot, 'modules' | 'results'>,
  battery: string | null,
  timestamp: Date,
): TroubleshootResult {
  const modules = troubleshootModules(scan);
  const reached = answeringNetworks(scan.modules ?? []);
  const skipped = reached.has('HS-CAN') && !reached.has('MS-CAN');
  const probedNetworks: CANBus[] = skipped ? ['HS-CAN'] : [...NETWORK_ORDER];
  const summary = [...(battery ? [battery] : []), ...(skipped ? [MS_CAN_SKIPPED] : []), ...moduleSummary(modules)];
  return { modules, probedNetworks, timestamp, summary };
}

/** The whole check. Failures of single steps are absorbed; anything else becomes the one "❌" line. */
export async function runQuickTroubleshoot(
  onStep: (text: string) => void,
  deps: TroubleshootDeps = defaultTroubleshootDeps,
): Promise<TroubleshootResult> {
  try {
    onStep('Checking battery voltage...');
    const battery = voltageLine(await readVoltage(deps));
    onStep(SCANNING_STEP);
    const scan = await deps.scan((progress) => onStep(`${SCANNING_STEP} ${Math.round(progress)}%`));
    if (scan.error !== null) throw new Error(scan.error);
    return troubleshootResult(scan, battery, deps.now());
  } catch (e) {
    return {
      modules: [],
      probedNetworks: [],
      timestamp: deps.now(),
      summary: [`❌ Scan failed: ${errorMessage(e) || 'Unknown error'}`],
    };
  }
}

/** The step shown while the shared scan runs, followed by its progress. */
export const SCANNING_STEP = 'Scanning modules on HS-CAN and MS-CAN...';

/** Joins a scan already running (the scanner's, the vehicle information's) instead of starting another. */
function sharedScan(onProgress: (progress: number) => void): Promise<ScanSnapshot> {
  const off = scanStore.subscribe(() => {
    const now = scanStore.getSnapshot();
    if (now.scanning) onProgress(now.progress);
  });
  return scanStore.scan('stored').finally(off);
}

export const defaultTroubleshootDeps: TroubleshootDeps = {
  readVoltage: () => desktopInvoke<number>('read_voltage_cmd'),
  adapterVoltage: async () => (await connectionService.getAdapterInfo()).voltage,
  scan: sharedScan,
  now: () => new Date(),
};

/**
 * Quick troubleshoot: battery check, a probe of the usual modules on both networks, their trouble
 * codes, and a plain-language summary. The core puts the adapter on each module's network for the
 * command that talks to it; the probes go out network by network, as the steps tell.
 *
 *   runQuickTroubleshoot(onStep, deps?): Promise<TroubleshootResult>   never rejects
 *   voltageLine(volts): string | null
 *   moduleSummary(modules): string[]
 *   commonDtcName(code): string
 *   TROUBLESHOOT_MODULES: the modules probed, in order, with their network
 */

import { desktopInvoke, errorKind, errorMessage, type CANBus, type DTCResult } from '../bridge';
import { dtcLibrary, lookupDtc } from '../data/dtcLibrary';
import { moduleDisplayName, networkOf } from '../data/moduleDirectory';
import { connectionService } from './connectionService';
import { diagnosticsService } from './diagnosticsService';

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
  /** Any request the module must answer; a refusal still proves it is there. */
  probe: (address: string) => Promise<unknown>;
  readDtcs: (address: string) => Promise<DTCResult>;
  now: () => Date;
}

// The modules probed, in order; their names and networks are the module table's.
export const TROUBLESHOOT_MODULES: readonly { address: string; name: string; network: CANBus }[] = [
  '7E0', '7E1', '760', '7D0', '737', '7E2', '726', '720', '727', '740', '741', '7A5',
].map((address) => ({ address, name: moduleDisplayName(address), network: networkOf(address) }));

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

// The body-module codes the troubleshoot now finds are mostly not in the common list above; the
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

// A module's negative response ("7F"). Body and cluster modules refuse the OBD-II service the
// probe uses, but a refusal is an answer: the module is there.
function answered(error: unknown): boolean {
  return errorKind(error) === 'ModuleError';
}

async function probeModule(
  deps: TroubleshootDeps,
  module: (typeof TROUBLESHOOT_MODULES)[number],
): Promise<TroubleshootModule | null> {
  try {
    await deps.probe(module.address);
  } catch (e) {
    if (!answered(e)) return null;
  }
  let dtcs: TroubleshootCode[] = [];
  try {
    const result = await deps.readDtcs(module.address);
    dtcs = result.dtcs.map((d) => ({ code: d.code, description: d.description || commonDtcName(d.code) }));
  } catch {
    // A module that will not give its codes is listed without any.
  }
  return { ...module, status: dtcs.length > 0 ? 'fault' : 'ok', dtcCount: dtcs.length, dtcs };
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

interface NetworkScan {
  modules: TroubleshootModule[];
  probed: CANBus[];
  notes: string[];
}

/**
 * Probes the modules network by network. When the engine's network answers but no module of
 * MS-CAN does, the adapter is taken not to reach MS-CAN, and the summary says so.
 */
async function scanNetworks(deps: TroubleshootDeps, onStep: (text: string) => void): Promise<NetworkScan> {
  const scan: NetworkScan = { modules: [], probed: [], notes: [] };
  const answered = new Set<CANBus>();
  for (const network of NETWORK_ORDER) {
    onStep(`Scanning ${network} modules...`);
    for (const module of TROUBLESHOOT_MODULES.filter((m) => m.network === network)) {
      onStep(`Checking ${module.name}...`);
      const found = await probeModule(deps, module);
      if (!found) continue;
      scan.modules.push(found);
      answered.add(network);
    }
  }
  if (answered.has('HS-CAN') && !answered.has('MS-CAN')) {
    scan.probed.push('HS-CAN');
    scan.notes.push(MS_CAN_SKIPPED);
  } else {
    scan.probed.push(...NETWORK_ORDER);
  }
  return scan;
}

/** The whole check. Failures of single steps are absorbed; anything else becomes the one "❌" line. */
export async function runQuickTroubleshoot(
  onStep: (text: string) => void,
  deps: TroubleshootDeps = defaultTroubleshootDeps,
): Promise<TroubleshootResult> {
  try {
    onStep('Checking battery voltage...');
    const battery = voltageLine(await readVoltage(deps));
    const scan = await scanNetworks(deps, onStep);
    const summary = [...(battery ? [battery] : []), ...scan.notes, ...moduleSummary(scan.modules)];
    return { modules: scan.modules, probedNetworks: scan.probed, timestamp: deps.now(), summary };
  } catch (e) {
    return {
      modules: [],
      probedNetworks: [],
      timestamp: deps.now(),
      summary: [`❌ Scan failed: ${errorMessage(e) || 'Unknown error'}`],
    };
  }
}

export const defaultTroubleshootDeps: TroubleshootDeps = {
  readVoltage: () => desktopInvoke<number>('read_voltage_cmd'),
  adapterVoltage: async () => (await connectionService.getAdapterInfo()).voltage,
  probe: (address) => desktopInvoke<string[]>('send_can_frame', { moduleId: address, data: '0100' }),
  readDtcs: (address) => diagnosticsService.readDTCs(address),
  now: () => new Date(),
};

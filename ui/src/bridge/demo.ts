// Demo data: what the interface shows when it runs in a plain browser, without the core.
// Values that move (live data, Ford extended data) follow random walks that continue from
// reading to reading for as long as the page is open.

import { moduleDisplayName } from '../data/moduleDirectory';
import type {
  DTCResult,
  ECUModule,
  FordExtendedData,
  FreezeFrameData,
  IMReadinessData,
  LiveData,
  ModuleData,
  MonitorTestResults,
  ObdVehicleInformation,
  PidReading,
  PidReadings,
  PidValue,
  SupportedPids,
  ReadinessMonitor,
  VehicleInfoData,
} from './types';
import { CommandError } from './index';

export type RandomSource = () => number;

/** The demo's failures, as the core would answer them: with their kinds, hints and flags. */
export const demoFailures = {
  /** A module that is not there, or not on the network the adapter is on. */
  noData: (command: string, module: string) =>
    new CommandError(command, {
      kind: 'NoData',
      message: `No data received from module ${module}`,
      hint: `Module ${module} may not be present in your vehicle, or ignition needs to be ON.`,
      recoverable: true,
      needsHardwareCheck: false,
    }),
  /** One demo connection attempt in ten. */
  connectionRefused: () =>
    new CommandError('connect_adapter', {
      kind: 'ConnectionFailed',
      message: 'Connection refused (demo mode)',
      hint: 'Try connecting again.',
      recoverable: false,
      needsHardwareCheck: false,
    }),
};

/** A value that moves by up to ±step per call and never leaves [min, max]. */
export class RandomWalk {
  private current: number;

  constructor(
    start: number,
    private readonly step: number,
    private readonly min: number,
    private readonly max: number,
  ) {
    this.current = start;
  }

  get value(): number {
    return this.current;
  }

  next(random: RandomSource): number {
    const moved = this.current + (random() * 2 - 1) * this.step;
    this.current = Math.min(this.max, Math.max(this.min, moved));
    return this.current;
  }
}

const ZERO_BLOCK = '0000000000000000';

// Same sample blocks as the core answers while no adapter is connected.
const SAMPLE_BLOCKS: Record<string, string[]> = {
  '726': ['7D0D000003010341', ZERO_BLOCK, ZERO_BLOCK, '01C0000000000000', ZERO_BLOCK],
  '7E0': [ZERO_BLOCK, ZERO_BLOCK],
  '720': [ZERO_BLOCK, ZERO_BLOCK, ZERO_BLOCK],
};

/** Sample As-Built blocks of a module; `module_id` is the address as given. */
export function sampleModuleData(address: string): ModuleData {
  const blocks = SAMPLE_BLOCKS[address.toUpperCase()] ?? [ZERO_BLOCK];
  return { module_id: address, blocks: blocks.map((data, i) => ({ block_number: i + 1, data })) };
}

export const SAMPLE_MODULES: readonly ECUModule[] = (
  [
    ['7E0', 'fault', 2, 'KL3T-14C204-AUF'],
    ['7E1', 'ok', 0, 'KL3P-14C336-AD'],
    ['726', 'fault', 1, 'NL3T-14G370-BE'],
    ['760', 'ok', 0, 'ML3C-2C219-AJ'],
    ['720', 'ok', 0, 'NL3T-14C026-CC'],
    ['737', 'ok', 0, 'ML3T-14B321-AJ'],
    ['727', 'ok', 0, 'NL3T-18C868-GE'],
    ['7D0', 'fault', 1, 'NL3T-14G371-BF'],
    ['730', 'ok', 0, 'ML3C-3F818-AK'],
    ['764', 'ok', 0, 'ML3C-3D070-AH'],
  ] as const
).map(([address, status, dtc_count, firmware_version]) => ({
  address,
  name: moduleDisplayName(address),
  protocol: 'ISO 15765-4 CAN',
  status,
  dtc_count,
  firmware_version,
}));

const STORED_CODES: Record<string, string[]> = {
  '7E0': ['P0300', 'P0174'],
  '726': ['B1081'],
  '7D0': ['U0100'],
};

const PENDING_CODES: Record<string, string[]> = {
  '7E0': ['P0175'],
  '726': ['B279B'],
};

const UNKNOWN_MODULE = 'Unknown Module';

function moduleName(address: string): string {
  return SAMPLE_MODULES.find((m) => m.address === address)?.name ?? UNKNOWN_MODULE;
}

function monitor(
  name: string,
  key: string,
  status: ReadinessMonitor['status'],
  description: string,
): ReadinessMonitor {
  return { name, key, status, description };
}

const round = (value: number, decimals: number) => {
  const f = 10 ** decimals;
  return Math.round(value * f) / f;
};

type DemoPidValue = readonly [name: string, unit: string, read: (t: number, random: RandomSource) => PidValue['value']];

const wave = (base: number, amplitude: number, speed: number, decimals: number) => (t: number) =>
  round(base + amplitude * Math.sin(speed * t), decimals);

/** The demo engine module's standard values beyond the live reading: name and values of each PID. */
const DEMO_PIDS: Record<string, readonly [string, readonly DemoPidValue[]]> = {
  '03': ['Fuel system status', [['Fuel system 1', '', () => 'closed loop'], ['Fuel system 2', '', () => 'not present']]],
  '04': ['Calculated engine load', [['Calculated engine load', '%', wave(22, 3, 0.3, 1)]]],
  '05': ['Engine coolant temperature', [['Engine coolant temperature', '°C', wave(90, 2, 0.1, 0)]]],
  '0C': ['Engine speed', [['Engine speed', 'rpm', wave(750, 20, 0.7, 0)]]],
  '0D': ['Vehicle speed', [['Vehicle speed', 'km/h', () => 0]]],
  '0F': ['Intake air temperature', [['Intake air temperature', '°C', wave(32, 1.5, 0.1, 0)]]],
  '11': ['Throttle position', [['Throttle position', '%', wave(15, 2, 0.3, 1)]]],
  '14': [
    'Oxygen sensor bank 1 sensor 1',
    [
      ['Voltage', 'V', (t) => round(0.45 + 0.4 * Math.sin(2.1 * t), 3)],
      ['Short term fuel trim', '%', wave(1.6, 2, 0.7, 1)],
    ],
  ],
  '15': [
    'Oxygen sensor bank 1 sensor 2',
    [
      ['Voltage', 'V', wave(0.68, 0.03, 0.2, 3)],
      ['Short term fuel trim', '%', () => null],
    ],
  ],
  '1F': ['Run time since engine start', [['Run time since engine start', 's', (t) => Math.floor(t % 100000)]]],
  '24': [
    'Oxygen sensor 1 (wide band, voltage)',
    [
      ['Equivalence ratio', 'ratio', wave(1.0, 0.02, 0.9, 3)],
      ['Voltage', 'V', wave(3.3, 0.1, 0.9, 2)],
    ],
  ],
  '2F': ['Fuel tank level', [['Fuel tank level', '%', () => 62.7]]],
  '30': ['Warm-ups since trouble codes cleared', [['Warm-ups since trouble codes cleared', 'count', () => 14]]],
  '33': ['Absolute barometric pressure', [['Absolute barometric pressure', 'kPa', () => 101]]],
  '3C': ['Catalyst temperature, bank 1 sensor 1', [['Catalyst temperature, bank 1 sensor 1', '°C', wave(540, 15, 0.05, 1)]]],
  '42': ['Control module voltage', [['Control module voltage', 'V', wave(14.2, 0.1, 0.1, 2)]]],
  '46': ['Ambient air temperature', [['Ambient air temperature', '°C', () => 18]]],
  '5C': ['Engine oil temperature', [['Engine oil temperature', '°C', wave(96, 1, 0.05, 0)]]],
};

function demoUnit(values: readonly DemoPidValue[]): string | null {
  const units = [...new Set(values.map(([, unit]) => unit).filter((u) => u !== ''))];
  return units.length > 0 ? units.join(', ') : null;
}

export function createDemoData(random: RandomSource = Math.random) {
  // Idling engine.
  const rpmBase = new RandomWalk(750, 15, 650, 850);
  const throttleBase = new RandomWalk(15, 0.5, 12, 20);
  const loadBase = new RandomWalk(22, 0.5, 18, 28);
  // Ford extended readings.
  const transTemp = new RandomWalk(82, 0.15, 78, 88);
  const boost = new RandomWalk(101.3, 0.4, 98, 108);
  const soc = new RandomWalk(67, 0.05, 40, 80);
  const torque = new RandomWalk(380, 2.5, 300, 450);
  const rearAxleTemp = new RandomWalk(55, 0.1, 50, 65);

  return {
    modules(): ECUModule[] {
      return SAMPLE_MODULES.map((m) => ({ ...m }));
    },

    storedDtcs(address: string): DTCResult {
      // A module the demo vehicle lacks gives no answer, as on a real vehicle.
      if (!SAMPLE_MODULES.some((m) => m.address === address.toUpperCase())) {
        throw new Error(`No data received from module ${address}`);
      }
      const codes = STORED_CODES[address.toUpperCase()];
      return {
        module_address: address,
        module_name: codes ? moduleName(address.toUpperCase()) : UNKNOWN_MODULE,
        dtcs: (codes ?? []).map((code) => ({ code, status: 'stored', description: null })),
      };
    },

    pendingDtcs(address: string): DTCResult {
      const key = address.toUpperCase();
      const named = key in STORED_CODES; // 7E0, 726 and 7D0
      return {
        module_address: address,
        module_name: named ? moduleName(key) : UNKNOWN_MODULE,
        dtcs: (PENDING_CODES[key] ?? []).map((code) => ({ code, status: 'pending', description: null })),
      };
    },

    freezeFrame(code: string): FreezeFrameData {
      return {
        dtc_code: code,
        rpm: 2450,
        speed: 65,
        coolant_temp: 92,
        engine_load: 45,
        fuel_trim_short: 3.1,
        fuel_trim_long: 7.8,
        intake_pressure: 35,
        timing_advance: 14.5,
        intake_temp: 28,
        maf_rate: 12.4,
        throttle_position: 32,
      };
    },

    liveData(now: number = Date.now()): LiveData {
      const t = now / 1000;
      const rpm = rpmBase.next(random);
      const throttle = throttleBase.next(random);
      const load = loadBase.next(random);
      return {
        rpm: rpm + 15 * Math.sin(0.7 * t),
        speed: 0,
        coolant_temp: 90 + 2 * Math.sin(0.1 * t),
        intake_temp: 32 + 1.5 * Math.sin(0.1 * t),
        throttle_position: throttle + 2 * Math.sin(0.3 * t),
        engine_load: load + 3 * Math.sin(0.3 * t),
        timing_advance: 12 + 2 * Math.sin(0.7 * t),
        maf_rate: 4.5 + 0.5 * Math.sin(0.3 * t),
        fuel_trim_short_1: 1.2 + 1.5 * Math.sin(0.7 * t),
        fuel_trim_long_1: 3.5 + 0.8 * Math.sin(0.1 * t),
        battery_voltage: 14.2 + 0.1 * Math.sin(0.1 * t),
        intake_pressure: 33 + 2 * Math.sin(0.3 * t),
        timestamp_ms: now,
      };
    },

    vehicleInfo(): VehicleInfoData {
      return {
        vin: '1FTFW1E50PFA12345',
        calibration_ids: ['NL3T-14C204-AUF', 'NL3P-14C336-AD', 'NL3T-14G370-BE'],
        ecu_name: 'Ford Motor Company - PCM',
        vin_decoded: {
          year: 2023,
          make: 'Ford',
          model: 'F-150',
          engine: '3.5L PowerBoost Hybrid',
          plant: 'Dearborn, MI',
        },
      };
    },

    readiness(now: number = Date.now()): IMReadinessData {
      const notEquipped = 'Not equipped on this vehicle';
      return {
        mil_on: true,
        dtc_count: 3,
        continuous_monitors: [
          monitor('Misfire Monitor', 'misfire', 'complete', 'Detects engine misfires that could damage catalytic converter'),
          monitor('Fuel System Monitor', 'fuel_system', 'complete', 'Monitors fuel delivery, injectors, and closed-loop fuel trim'),
          monitor('Comprehensive Component Monitor', 'ccm', 'complete', 'Monitors all emission-related sensors and actuators for rationality'),
        ],
        non_continuous_monitors: [
          monitor('Catalyst Monitor', 'catalyst', 'incomplete', 'Evaluates catalytic converter efficiency — requires highway drive cycle'),
          monitor('Heated Catalyst', 'heated_catalyst', 'not_applicable', notEquipped),
          monitor('EVAP System', 'evap', 'incomplete', 'Checks fuel vapor capture and purge — requires cold start + idle period'),
          monitor('Secondary Air', 'secondary_air', 'not_applicable', notEquipped),
          monitor('A/C Refrigerant', 'ac_refrigerant', 'not_applicable', 'Not monitored on this vehicle configuration'),
          monitor('O2 Sensor Monitor', 'o2_sensor', 'complete', 'Verifies oxygen sensor switching speed and response time'),
          monitor('O2 Sensor Heater', 'o2_heater', 'complete', 'Tests heated oxygen sensor circuit and warm-up current draw'),
          monitor('EGR / VVT System', 'egr_vvt', 'incomplete', 'Variable Valve Timing monitor — requires multiple cold/hot drive cycles'),
        ],
        timestamp_ms: now,
      };
    },

    fordExtended(now: number = Date.now()): FordExtendedData {
      const t = now / 1000;
      const trans = round(transTemp.next(random), 1);
      const kpa = boost.next(random);
      const charge = soc.next(random);
      const nm = torque.next(random);
      return {
        trans_fluid_temp: trans,
        trans_fluid_temp_raw: trans,
        torque_actual: round(nm, 0),
        torque_request: round(nm + (random() * 2 - 1) * 10, 0),
        transfer_case_mode: '4A',
        boost_pressure_kpa: round(kpa, 1),
        boost_pressure_psi: round(Math.max(0, (kpa - 101.325) * 0.14504), 2),
        hv_battery_soc: round(charge, 1),
        hv_battery_temp: round(28 + 1.5 * Math.sin(0.1 * t), 1),
        hv_battery_voltage: round(400 + (charge - 50) * 1.2 + 2 * Math.sin(0.2 * t), 1),
        exhaust_valve_state: 'CLOSED',
        rear_axle_temp: round(rearAxleTemp.next(random), 1),
        timestamp_ms: now,
      };
    },

    supportedPids(address: string): SupportedPids {
      return {
        module_address: address,
        pids: Object.entries(DEMO_PIDS).map(([pid, [name, values]]) => ({
          pid,
          name,
          unit: demoUnit(values),
          value_count: values.length,
        })),
      };
    },

    readPids(address: string, pids: readonly string[], now: number = Date.now()): PidReadings {
      const t = now / 1000;
      const read = (pid: string): PidReading => {
        const known = DEMO_PIDS[pid.toUpperCase()];
        if (!known) return { pid, name: null, status: 'not_supported', reason: null, values: [] };
        const [name, values] = known;
        return {
          pid: pid.toUpperCase(),
          name,
          status: 'ok',
          reason: null,
          values: values.map(([valueName, unit, value]) => ({ name: valueName, unit, value: value(t, random) })),
        };
      };
      return { module_address: address, pids: pids.map(read), timestamp_ms: now };
    },

    monitorTests(address: string): MonitorTestResults {
      return {
        module_address: address,
        monitors: [
          {
            mid: '01',
            name: 'Oxygen sensor monitor bank 1 sensor 1',
            reason: null,
            tests: [
              { tid: '01', name: 'Rich to lean sensor threshold voltage', uasid: '0A', value: 0.45, min: 0.4, max: 0.5, unit: 'V', passed: true },
              { tid: '02', name: 'Lean to rich sensor threshold voltage', uasid: '0A', value: 0.44, min: 0.4, max: 0.5, unit: 'V', passed: true },
            ],
          },
          {
            mid: '21',
            name: 'Catalyst monitor bank 1',
            reason: null,
            tests: [{ tid: '80', name: null, uasid: '20', value: 0.89, min: 0, max: 0.5, unit: 'ratio', passed: false }],
          },
        ],
      };
    },

    vehicleInformation(address: string): ObdVehicleInformation {
      const counter = (key: string, name: string, value: number) => ({ key, name, value });
      return {
        module_address: address,
        supported: ['02', '04', '06', '08', '0A'],
        vin: '1FTFW1E50PFA12345',
        calibration_ids: ['NL3A-14C204-AUF', 'NL3P-14C336-AD'],
        cvns: ['1A2B3C4D', '5E6F7081'],
        ecu_name: 'ECM-EngineControl',
        performance_tracking: {
          kind: 'spark',
          counters: [
            counter('OBDCOND', 'OBD monitoring conditions encountered', 52),
            counter('IGNCNTR', 'Ignition cycles', 310),
            counter('CATCOMP1', 'Catalyst monitor completions, bank 1', 45),
            counter('CATCOND1', 'Catalyst monitor conditions encountered, bank 1', 52),
            counter('O2SCOMP1', 'Oxygen sensor monitor completions, bank 1', 48),
            counter('O2SCOND1', 'Oxygen sensor monitor conditions encountered, bank 1', 52),
          ],
        },
      };
    },

    /** Current positions of the walks, for tests and inspection. */
    walks: { rpmBase, throttleBase, loadBase, transTemp, boost, soc, torque, rearAxleTemp },
  };
}

export type DemoData = ReturnType<typeof createDemoData>;

/** The page's demo data set; its walks live as long as the page. */
export const demoData: DemoData = createDemoData();

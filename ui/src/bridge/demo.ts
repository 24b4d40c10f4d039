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

    /** Current positions of the walks, for tests and inspection. */
    walks: { rpmBase, throttleBase, loadBase, transTemp, boost, soc, torque, rearAxleTemp },
  };
}

export type DemoData = ReturnType<typeof createDemoData>;

/** The page's demo data set; its walks live as long as the page. */
export const demoData: DemoData = createDemoData();

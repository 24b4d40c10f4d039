// Records as the core answers them (JSON keys exactly as sent by the core).

export type CANBus = 'HS-CAN' | 'MS-CAN';

export const CAN_BUSES: readonly CANBus[] = ['HS-CAN', 'MS-CAN'];

/** "lost": the adapter went away; the core has closed the port and reconnects by itself. */
export type ConnectionStatus = 'disconnected' | 'connecting' | 'connected' | 'error' | 'lost';

/**
 * The kind of a failure, as the core names it: the adapter's, the vehicle's and the coding layer's
 * kinds first (its error table, in its order), then the kinds of failures that are none of those.
 */
export type ErrorKind =
  | 'AdapterNotFound'
  | 'PortOpenFailed'
  | 'ConnectionFailed'
  | 'AdapterNotConnected'
  | 'AdapterDisconnected'
  | 'Timeout'
  | 'NoData'
  | 'InvalidResponse'
  | 'CommandFailed'
  | 'ModuleNotResponding'
  | 'ModuleError'
  | 'VehicleNotDetected'
  | 'IgnitionState'
  | 'CanBusError'
  | 'InvalidVin'
  | 'ParseError'
  | 'ProtocolError'
  | 'BackupRequired'
  | 'WriteFailed'
  | 'VerificationFailed'
  | 'SecurityAccessDenied'
  | 'ReadOnlyMode'
  | 'IoError'
  | 'SerializationError'
  | 'SerialPortError'
  | 'ConnectionError'
  // None of the table's: a call's arguments, a missing command, a missing backup file or record,
  // a service this build does not offer, an update, a defect.
  | 'InvalidArguments'
  | 'UnknownCommand'
  | 'NotFound'
  | 'NotAvailable'
  | 'UpdateFailed'
  | 'Internal';

/** A failed command as the core answers it. */
export interface CoreError {
  kind: ErrorKind;
  /** What the user reads. */
  message: string;
  /** What the user can do about it. */
  hint: string;
  /** Trying the same again may well work. */
  recoverable: boolean;
  /** The adapter, its cable or the vehicle should be looked at. */
  needsHardwareCheck: boolean;
}

/** Answer of get_link_state. */
export interface LinkState {
  status: ConnectionStatus;
  port: string | null;
  bus: CANBus | null;
  /** Why the link was lost, as the core words it; null when it is not lost. */
  lostReason: string | null;
  /** Automatic reconnections since the core started: a change tells that one happened. */
  reconnects: number;
}

/** The kind of link behind a listed port. */
export type PortKind = 'usb' | 'bluetooth' | 'wifi' | 'serial' | 'pty';

/** One serial port as listed by list_ports. */
export interface PortInfo {
  port_name: string;
  manufacturer: string | null;
  product: string | null;
  serial_number: string | null;
  /** What the core adds: the kind of link, its name as a user knows it, and whether this user may open it. */
  kind?: PortKind;
  label?: string;
  accessible?: boolean;
}

/** Answer of connect_adapter and get_adapter_info. */
export interface AdapterInfo {
  version: string;
  protocol: string;
  voltage: number;
}

/** One As-Built block: block number and its bytes as upper-case hex without spaces. */
export interface BlockData {
  block_number: number;
  data: string;
}

export interface ModuleData {
  module_id: string;
  blocks: BlockData[];
}

/** Block list as write_module takes it: [block number, hex text]. */
export type BlockList = [number, string][];

export interface BackupMetadata {
  vin: string | null;
  adapter_info: string | null;
  user_notes: string | null;
}

export interface BackupData {
  timestamp: string;
  module_id: string;
  data: ModuleData;
  metadata: BackupMetadata;
}

export interface WriteResult {
  success: boolean;
  backup_created: boolean;
  backup_path: string | null;
  verification_passed: boolean;
  errors: string[];
  /** Beside each entry of `errors`, in the same order: its kind, and the block it concerns (null for none). */
  error_details: WriteErrorDetail[];
  /** Set when a lost link cut the write off before it ended; the core keeps it until restored or dismissed. */
  interrupted?: InterruptedWrite | null;
}

/** One failure of a write, beside its text in WriteResult.errors. */
export interface WriteErrorDetail {
  block: number | null;
  kind: ErrorKind;
  message: string;
}

/** A write or restore the lost link cut off, as get_interrupted_writes lists it. */
export interface InterruptedWrite {
  id: string;
  moduleId: string;
  operation: 'write' | 'restore';
  blocksWritten: number[];
  blocksNotWritten: number[];
  /** The backup made before the write, from which restore_interrupted_write puts the blocks back. */
  backupPath: string | null;
  /** ISO-8601. */
  at: string;
}

export type ModuleStatus = 'ok' | 'fault' | 'noresponse' | 'unknown';

export interface ECUModule {
  address: string;
  name: string;
  protocol: string;
  status: ModuleStatus;
  dtc_count: number;
  firmware_version: string | null;
}

export type DTCStatus = 'stored' | 'pending' | 'permanent';

export interface DTC {
  code: string;
  status: DTCStatus;
  description: string | null;
}

export interface DTCResult {
  module_address: string;
  module_name: string;
  dtcs: DTC[];
}

export interface FreezeFrameData {
  dtc_code: string;
  rpm: number | null;
  speed: number | null;
  coolant_temp: number | null;
  engine_load: number | null;
  fuel_trim_short: number | null;
  fuel_trim_long: number | null;
  intake_pressure: number | null;
  timing_advance: number | null;
  intake_temp: number | null;
  maf_rate: number | null;
  throttle_position: number | null;
}

export interface LiveData {
  rpm: number | null;
  speed: number | null;
  coolant_temp: number | null;
  intake_temp: number | null;
  throttle_position: number | null;
  engine_load: number | null;
  timing_advance: number | null;
  maf_rate: number | null;
  fuel_trim_short_1: number | null;
  fuel_trim_long_1: number | null;
  battery_voltage: number | null;
  intake_pressure: number | null;
  timestamp_ms: number;
}

export interface VINDecoded {
  year: number;
  make: string;
  model: string;
  engine: string;
  plant: string;
}

export interface VehicleInfoData {
  vin: string;
  calibration_ids: string[];
  ecu_name: string | null;
  vin_decoded: VINDecoded | null;
}

export type ReadinessStatus = 'complete' | 'incomplete' | 'not_applicable' | 'not_supported';

export interface ReadinessMonitor {
  name: string;
  key: string;
  status: ReadinessStatus;
  description: string;
}

export interface IMReadinessData {
  mil_on: boolean;
  dtc_count: number;
  continuous_monitors: ReadinessMonitor[];
  non_continuous_monitors: ReadinessMonitor[];
  timestamp_ms: number;
}

export type TransferCaseMode = '2H' | '4A' | '4H' | '4L' | 'NEUTRAL' | 'UNKNOWN';
export type ExhaustValveState = 'OPEN' | 'CLOSED' | 'UNKNOWN';

export interface FordExtendedData {
  trans_fluid_temp: number | null;
  trans_fluid_temp_raw: number | null;
  torque_actual: number | null;
  torque_request: number | null;
  transfer_case_mode: TransferCaseMode;
  boost_pressure_kpa: number | null;
  boost_pressure_psi: number | null;
  hv_battery_soc: number | null;
  hv_battery_temp: number | null;
  hv_battery_voltage: number | null;
  exhaust_valve_state: ExhaustValveState;
  rear_axle_temp: number | null;
  timestamp_ms: number;
}

/** One standard value (service 01 PID) the engine module says it supports, as supported_pids answers it. */
export interface SupportedPid {
  /** Two hex digits, upper case. */
  pid: string;
  /** Null for a PID the core's table does not know. */
  name: string | null;
  /** The distinct units of its values, joined by ", ". */
  unit: string | null;
  value_count: number;
}

export interface SupportedPids {
  module_address: string;
  pids: SupportedPid[];
}

export type PidValueData = number | boolean | string | null;

/** One value of a PID; a PID may carry several (an oxygen sensor: voltage and trim). */
export interface PidValue {
  name: string;
  unit: string;
  value: PidValueData;
}

export type PidReadStatus = 'ok' | 'not_supported' | 'not_answered' | 'cut' | 'unreadable' | 'failed';

export interface PidReading {
  pid: string;
  name: string | null;
  status: PidReadStatus;
  reason: string | null;
  values: PidValue[];
}

/** Answer of read_pids (up to six PIDs a request). */
export interface PidReadings {
  module_address: string;
  pids: PidReading[];
  timestamp_ms: number;
}

/** One on-board test result (service 06). */
export interface MonitorTest {
  tid: string;
  name: string | null;
  uasid: string;
  value: number;
  min: number;
  max: number;
  unit: string;
  passed: boolean;
}

export interface MonitorResult {
  mid: string;
  name: string;
  reason: string | null;
  tests: MonitorTest[];
}

/** Answer of read_monitor_tests. */
export interface MonitorTestResults {
  module_address: string;
  monitors: MonitorResult[];
}

export interface PerformanceCounter {
  key: string;
  name: string;
  value: number;
}

/** Answer of read_vehicle_information (service 09). */
export interface ObdVehicleInformation {
  module_address: string;
  supported: string[];
  vin: string | null;
  calibration_ids: string[];
  cvns: string[];
  ecu_name: string | null;
  performance_tracking: { kind: 'spark' | 'compression'; counters: PerformanceCounter[] } | null;
}

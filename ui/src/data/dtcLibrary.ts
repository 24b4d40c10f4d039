// The interface's own reference of trouble codes: what the scanner shows for each code it reads, and what
// the code reference tab lists and searches. Rows are grouped by system in the order they were collected in
// (Interior has a second run further down). A few codes appear twice (a generic meaning and a Ford-model-specific one); both
// rows are listed, and the later one is what a look-up by code answers.

export type DtcSeverity = 'critical' | 'warning' | 'info';

export interface DtcEntry {
  code: string;
  description: string;
  severity: DtcSeverity;
  system: string;
}

type Row = readonly [code: string, description: string, severity: 'C' | 'W' | 'I'];

const SEVERITY: Record<Row[2], DtcSeverity> = { C: 'critical', W: 'warning', I: 'info' };

const GROUPS: readonly (readonly [system: string, rows: readonly Row[]])[] = [
  [
    'Engine',
    [
      ['P0010', 'Intake Camshaft Position Actuator Circuit (Bank 1)', 'W'],
      ['P0011', 'Intake Camshaft Timing Over-Advanced (Bank 1)', 'W'],
      ['P0012', 'Intake Camshaft Timing Over-Retarded (Bank 1)', 'W'],
      ['P0016', 'Crankshaft/Camshaft Position Correlation (Bank 1 Sensor A)', 'C'],
      ['P0017', 'Crankshaft/Camshaft Position Correlation (Bank 1 Sensor B)', 'C'],
      ['P0100', 'Mass Air Flow Circuit Malfunction', 'W'],
      ['P0101', 'Mass Air Flow Circuit Range/Performance', 'W'],
      ['P0102', 'Mass Air Flow Circuit Low Input', 'W'],
      ['P0103', 'Mass Air Flow Circuit High Input', 'W'],
      ['P0106', 'Manifold Absolute Pressure Circuit Range/Performance', 'W'],
      ['P0107', 'Manifold Absolute Pressure Circuit Low Input', 'W'],
      ['P0108', 'Manifold Absolute Pressure Circuit High Input', 'W'],
      ['P0112', 'Intake Air Temperature Sensor Circuit Low', 'I'],
      ['P0113', 'Intake Air Temperature Sensor Circuit High', 'I'],
      ['P0121', 'Throttle Position Sensor A Circuit Range/Performance', 'W'],
      ['P0122', 'Throttle Position Sensor A Circuit Low', 'W'],
      ['P0123', 'Throttle Position Sensor A Circuit High', 'W'],
      ['P0219', 'Engine Overspeed Condition', 'C'],
      ['P0340', 'Camshaft Position Sensor A Circuit (Bank 1)', 'C'],
      ['P0345', 'Camshaft Position Sensor A Circuit (Bank 2)', 'C'],
      ['P0505', 'Idle Air Control System Malfunction', 'W'],
      ['P0506', 'Idle Control System RPM Lower Than Expected', 'I'],
      ['P0507', 'Idle Control System RPM Higher Than Expected', 'I'],
      ['P2100', 'Throttle Actuator Control Motor Circuit/Open', 'C'],
      ['P2104', 'Throttle Actuator Control System — Forced Idle', 'C'],
      ['P2106', 'Throttle Actuator Control System — Forced Limited Power', 'C'],
      ['P2111', 'Throttle Actuator Control System — Stuck Open', 'C'],
      ['P2112', 'Throttle Actuator Control System — Stuck Closed', 'C'],
    ],
  ],
  [
    'Fuel System',
    [
      ['P0087', 'Fuel Rail/System Pressure Too Low', 'C'],
      ['P0088', 'Fuel Rail/System Pressure Too High', 'C'],
      ['P0171', 'System Too Lean (Bank 1)', 'W'],
      ['P0172', 'System Too Rich (Bank 1)', 'W'],
      ['P0174', 'System Too Lean (Bank 2)', 'W'],
      ['P0175', 'System Too Rich (Bank 2)', 'W'],
      ['P0191', 'Fuel Rail Pressure Sensor Circuit Range/Performance', 'W'],
      ['P0193', 'Fuel Rail Pressure Sensor Circuit High', 'W'],
      ['P0230', 'Fuel Pump Primary Circuit Malfunction', 'C'],
      ['P0460', 'Fuel Level Sensor A Circuit Malfunction', 'I'],
      ['P0463', 'Fuel Level Sensor A Circuit High', 'I'],
      ['P0461', 'Fuel Level Sensor A Circuit Range/Performance', 'I'],
      ['P1450', 'Unable to Bleed Up Fuel Tank Vacuum', 'I'],
      ['P1451', 'EVAP Canister Vent Solenoid Circuit Malfunction', 'I'],
      ['P0148', 'Fuel Delivery Error', 'W'],
      ['P2264', 'Water in Fuel Sensor Circuit', 'I'],
    ],
  ],
  [
    'Cooling',
    [
      ['P0116', 'Engine Coolant Temperature Circuit Range/Performance', 'W'],
      ['P0117', 'Engine Coolant Temperature Circuit Low', 'W'],
      ['P0118', 'Engine Coolant Temperature Circuit High', 'W'],
      ['P0128', 'Coolant Thermostat — Temperature Below Regulating Temperature', 'I'],
      ['P0217', 'Engine Coolant Over Temperature Condition', 'C'],
    ],
  ],
  [
    'Emissions',
    [
      ['P0131', 'O2 Sensor Circuit Low Voltage (Bank 1 Sensor 1)', 'W'],
      ['P0133', 'O2 Sensor Circuit Slow Response (Bank 1 Sensor 1)', 'W'],
      ['P0135', 'O2 Sensor Heater Circuit Malfunction (Bank 1 Sensor 1)', 'W'],
      ['P0141', 'O2 Sensor Heater Circuit Malfunction (Bank 1 Sensor 2)', 'W'],
      ['P0151', 'O2 Sensor Circuit Low Voltage (Bank 2 Sensor 1)', 'W'],
      ['P0155', 'O2 Sensor Heater Circuit Malfunction (Bank 2 Sensor 1)', 'W'],
      ['P0401', 'EGR System Insufficient Flow', 'W'],
      ['P0402', 'EGR System Excessive Flow', 'W'],
      ['P0411', 'Secondary Air Injection System Incorrect Flow Detected', 'I'],
      ['P0420', 'Catalyst System Efficiency Below Threshold (Bank 1)', 'W'],
      ['P0430', 'Catalyst System Efficiency Below Threshold (Bank 2)', 'W'],
      ['P0442', 'EVAP System Small Leak Detected', 'I'],
      ['P0443', 'EVAP Purge Control Valve Circuit Malfunction', 'I'],
      ['P0446', 'EVAP Vent Control Circuit Malfunction', 'I'],
      ['P0455', 'EVAP System Large Leak Detected', 'W'],
      ['P0456', 'EVAP System Very Small Leak Detected', 'I'],
      ['P0457', 'EVAP System Leak Detected (Fuel Cap Loose/Off)', 'I'],
      ['P2096', 'Post Catalyst Fuel Trim System Too Lean (Bank 1)', 'W'],
      ['P2097', 'Post Catalyst Fuel Trim System Too Rich (Bank 1)', 'W'],
      ['P2195', 'O2 Sensor Signal Stuck Lean (Bank 1 Sensor 1)', 'W'],
      ['P2196', 'O2 Sensor Signal Stuck Rich (Bank 1 Sensor 1)', 'W'],
      ['P2197', 'O2 Sensor Signal Stuck Lean (Bank 2 Sensor 1)', 'W'],
      ['P2BAD', 'NOx Exceedance — Bank 1', 'W'],
    ],
  ],
  [
    'Turbo/Supercharger',
    [
      ['P0234', 'Turbocharger/Supercharger Overboost Condition', 'C'],
      ['P0299', 'Turbocharger/Supercharger Underboost', 'W'],
    ],
  ],
  [
    'Ignition',
    [
      ['P0300', 'Random/Multiple Cylinder Misfire Detected', 'C'],
      ['P0301', 'Cylinder 1 Misfire Detected', 'C'],
      ['P0302', 'Cylinder 2 Misfire Detected', 'C'],
      ['P0303', 'Cylinder 3 Misfire Detected', 'C'],
      ['P0304', 'Cylinder 4 Misfire Detected', 'C'],
      ['P0305', 'Cylinder 5 Misfire Detected', 'C'],
      ['P0306', 'Cylinder 6 Misfire Detected', 'C'],
      ['P0316', 'Misfire Detected on Startup (First 1000 Revolutions)', 'W'],
    ],
  ],
  ['Drivetrain', [['P0500', 'Vehicle Speed Sensor A Malfunction', 'W']]],
  [
    'Electrical',
    [
      ['P0562', 'System Voltage Low', 'W'],
      ['P0563', 'System Voltage High', 'W'],
      ['B1317', 'Battery Voltage High', 'W'],
      ['B1318', 'Battery Voltage Low', 'W'],
      ['B1359', 'Ignition Run/Acc Circuit Failure', 'W'],
      ['B1676', 'Battery Pack Voltage Out of Range', 'C'],
    ],
  ],
  [
    'PCM',
    [
      ['P0601', 'Internal Control Module Memory Checksum Error', 'C'],
      ['P0602', 'Control Module Programming Error', 'C'],
      ['P0606', 'ECM/PCM Processor Fault', 'C'],
    ],
  ],
  [
    'Transmission',
    [
      ['P0700', 'Transmission Control System Malfunction', 'W'],
      ['P0715', 'Input/Turbine Speed Sensor Circuit Malfunction', 'W'],
      ['P0720', 'Output Speed Sensor Circuit Malfunction', 'W'],
      ['P0741', 'Torque Converter Clutch Circuit Performance or Stuck Off', 'W'],
      ['P0750', 'Shift Solenoid A Malfunction', 'W'],
      ['P0755', 'Shift Solenoid B Malfunction', 'W'],
      ['P0760', 'Shift Solenoid C Malfunction', 'W'],
      ['P0731', 'Gear 1 Incorrect Ratio', 'W'],
      ['P0732', 'Gear 2 Incorrect Ratio', 'W'],
      ['P0733', 'Gear 3 Incorrect Ratio', 'W'],
      ['P0734', 'Gear 4 Incorrect Ratio', 'W'],
      ['P0735', 'Gear 5 Incorrect Ratio', 'W'],
      ['P0736', 'Reverse Incorrect Ratio', 'W'],
      ['P0770', 'Shift Solenoid E Malfunction', 'W'],
      ['P0775', 'Pressure Control Solenoid B Malfunction', 'W'],
      ['P0780', 'Shift Malfunction', 'W'],
      ['P0796', 'Pressure Control Solenoid C Performance or Stuck Off', 'W'],
      ['P07CB', 'Clutch Pressure Control Performance — 10R80', 'W'],
      ['P07CC', 'Clutch Pressure Control Stuck On — 10R80', 'W'],
      ['P07E7', 'Clutch A Stuck On — 10R80', 'C'],
      ['P07E8', 'Clutch B Stuck On — 10R80', 'C'],
      ['P07E9', 'Clutch C Stuck On — 10R80', 'C'],
      ['P07EA', 'Clutch D Stuck On — 10R80', 'C'],
    ],
  ],
  [
    'Body',
    [
      ['B1081', 'Door Ajar Circuit Failure', 'I'],
      ['B1342', 'ECU Is Defective', 'C'],
      ['B1441', 'Wiper Mode Select Switch Circuit Failure', 'I'],
      ['B2477', 'Module Configuration Failure', 'W'],
      ['B1082', 'Door Ajar Circuit Short to Ground', 'I'],
      ['B1167', 'Liftgate Ajar Switch Circuit Failure', 'I'],
      ['B1168', 'Liftgate Ajar Switch Circuit Short to Ground', 'I'],
      ['B2450', 'Power Running Board Motor Circuit Failure', 'W'],
    ],
  ],
  [
    'HVAC',
    [
      ['B1200', 'Climate Control Push Button Circuit Failure', 'I'],
      ['B1200', 'Climate Control Push Button Circuit Failure', 'I'],
    ],
  ],
  ['Fuel', [['B1201', 'Fuel Sender Circuit Failure', 'I']]],
  [
    'Security',
    [
      ['B1213', 'Anti-Theft Number of Programmed Keys Is Below Minimum', 'W'],
      ['B1352', 'Ignition Key-In Circuit Failure', 'I'],
      ['B1601', 'PATS Received Incorrect Key-Code from Ignition Key Transponder', 'W'],
      ['B1602', 'PATS Received Invalid Format of Key-Code from Ignition Key Transponder', 'W'],
      ['B1681', 'PATS Transceiver Signal Not Received', 'W'],
      ['B1050', 'Perimeter Alarm Sensor Circuit Failure', 'W'],
      ['B2290', 'Keyless Entry Keypad Circuit Failure', 'I'],
    ],
  ],
  ['Audio', [['B1232', 'Audio Amplifier Output Circuit Failure', 'I']]],
  [
    'Interior',
    [
      ['B1462', 'Seat Heater Element Circuit Failure', 'I'],
      ['B2431', 'Memory Seat Position Sensor Circuit Failure', 'I'],
    ],
  ],
  ['Safety', [['B1485', 'Restraint System Warning Lamp Circuit Failure', 'W']]],
  [
    'Lighting',
    [
      ['B1590', 'Headlamp Auto-On Light Sensor Circuit Failure', 'I'],
      ['B1163', 'Ambient Lighting Module Fault', 'I'],
      ['B1164', 'Puddle Lamp Circuit Failure', 'I'],
    ],
  ],
  [
    'ABS',
    [
      ['C0021', 'ABS Pump Motor Circuit Performance', 'W'],
      ['C0022', 'ABS Pump Motor Circuit Open', 'W'],
      ['C0025', 'Brake Pressure Sensor Circuit Range/Performance', 'W'],
      ['C0026', 'Brake Pressure Sensor Circuit Low', 'W'],
      ['C0031', 'Left Front Wheel Speed Sensor Circuit', 'W'],
      ['C0034', 'Right Front Wheel Speed Sensor Circuit', 'W'],
      ['C0041', 'Rear Wheel Speed Sensor Signal Erratic', 'W'],
      ['C0044', 'Rear Wheel Speed Sensor Circuit Open', 'W'],
      ['C0051', 'Steering Wheel Position Sensor Circuit', 'C'],
      ['C0061', 'Lateral Acceleration Sensor Circuit', 'C'],
      ['C0071', 'Yaw Rate Sensor Circuit', 'C'],
      ['C0081', 'Longitudinal Acceleration Sensor Circuit', 'C'],
      ['C0265', 'ABS Pump Motor Relay Circuit', 'C'],
      ['C1095', 'ABS Hydraulic Pump Motor Circuit Failure', 'C'],
      ['C1145', 'Speed Wheel Sensor RF Input Circuit Failure', 'W'],
      ['C1155', 'Speed Wheel Sensor LF Input Circuit Failure', 'W'],
      ['C1233', 'Speed Wheel LF Input Signal Missing', 'W'],
      ['C1234', 'Speed Wheel RF Input Signal Missing', 'W'],
    ],
  ],
  [
    'Network',
    [
      ['U0001', 'High Speed CAN Communication Bus', 'C'],
      ['U0002', 'High Speed CAN Communication Bus Performance', 'C'],
      ['U0073', 'Control Module Communication Bus A Off', 'C'],
      ['U0100', 'Lost Communication with ECM/PCM', 'C'],
      ['U0101', 'Lost Communication with TCM', 'C'],
      ['U0121', 'Lost Communication with ABS Control Module', 'C'],
      ['U0131', 'Lost Communication with Power Steering Control Module', 'W'],
      ['U0140', 'Lost Communication with Body Control Module', 'W'],
      ['U0151', 'Lost Communication with Restraints Control Module', 'C'],
      ['U0155', 'Lost Communication with Instrument Panel Cluster', 'W'],
      ['U0164', 'Lost Communication with HVAC Module', 'I'],
      ['U0184', 'Lost Communication with Radio', 'I'],
      ['U0199', 'Lost Communication with Door Control Module A', 'I'],
      ['U0232', 'Lost Communication with Side Obstacle Detection Module — Left', 'W'],
      ['U0235', 'Lost Communication with Front Distance Range Sensor', 'W'],
      ['U0293', 'Lost Communication with Hybrid Powertrain Control Module', 'C'],
      ['U0300', 'Internal Control Module Software Incompatibility', 'C'],
      ['U0401', 'Invalid Data Received from ECM/PCM', 'W'],
      ['U0415', 'Invalid Data Received from ABS Control Module', 'W'],
      ['U1900', 'CAN Communication Bus Fault — Receive Error', 'C'],
      ['U2023', 'Fault Received from External Module', 'W'],
      ['U2516', 'Configuration Data Mismatch', 'W'],
      ['U3000', 'Control Module Internal Failure', 'C'],
      ['U3003', 'Battery Voltage Out of Range', 'I'],
      ['U0164', 'Lost Communication with HVAC Module', 'I'],
    ],
  ],
  [
    'Hybrid/EV',
    [
      ['P0A0F', 'Engine Failed to Start', 'C'],
      ['P0A80', 'Replace Hybrid Battery Pack', 'C'],
      ['P0A7F', 'Hybrid Battery Pack Deterioration', 'W'],
      ['P0A94', 'DC/DC Converter Performance', 'C'],
      ['P0AFA', 'Hybrid Battery System Voltage Low', 'W'],
      ['P1DA3', 'Traction Motor Inverter Over Temperature', 'C'],
      ['P1DA4', 'Generator Inverter Over Temperature', 'C'],
      ['P1DA7', 'Motor Electronics Coolant Pump Performance', 'W'],
      ['P1DD1', 'PowerBoost HVB Contactor Stuck Open', 'C'],
      ['P1DD2', 'PowerBoost HVB Contactor Stuck Closed', 'C'],
      ['P1E00', 'High Voltage Isolation Fault Detected', 'C'],
      ['P1E02', 'High Voltage Battery Cooling Performance', 'W'],
      ['P1E10', 'High Voltage Interlock Loop Open', 'C'],
    ],
  ],
  [
    'EcoBoost',
    [
      ['P0244', 'Turbocharger Wastegate Solenoid A Range/Performance', 'W'],
      ['P0245', 'Turbocharger Wastegate Solenoid A Low', 'W'],
      ['P0246', 'Turbocharger Wastegate Solenoid A High', 'W'],
      ['P025A', 'Fuel Pump Module A Control Circuit/Open', 'C'],
      ['P0251', 'High Pressure Fuel Pump Metering Control A Malfunction', 'C'],
      ['P0252', 'High Pressure Fuel Pump Metering Control A Range/Performance', 'C'],
      ['P0326', 'Knock Sensor 1 Circuit Range/Performance (Bank 1)', 'W'],
      ['P0327', 'Knock Sensor 1 Circuit Low (Bank 1)', 'W'],
      ['P0328', 'Knock Sensor 1 Circuit High (Bank 1)', 'W'],
      ['P0332', 'Knock Sensor 2 Circuit Low (Bank 2)', 'W'],
      ['P0333', 'Knock Sensor 2 Circuit High (Bank 2)', 'W'],
      ['P0401', 'EGR System Insufficient Flow (EcoBoost Port Deactivation)', 'W'],
      ['P2263', 'Turbocharger/Supercharger Boost System Performance', 'W'],
    ],
  ],
  [
    'ADAS',
    [
      ['B1158', 'Blind Spot Sensor Fault — Left', 'W'],
      ['B1159', 'Blind Spot Sensor Fault — Right', 'W'],
      ['B1160', 'BLIS Module Communication Fault', 'W'],
      ['C1E00', 'Front Camera Module Not Calibrated', 'W'],
      ['C1E01', 'Front Camera View Obstructed', 'W'],
      ['C1E04', 'Forward Radar Sensor Misaligned', 'W'],
      ['C1E08', 'Forward Radar Sensor Blocked', 'I'],
      ['C1E0C', 'Adaptive Cruise Control Temporarily Unavailable', 'I'],
      ['U2300', 'Central Configuration Data Missing — ADAS', 'W'],
      ['U2301', 'Invalid Central Configuration Data — ADAS', 'W'],
      ['U2302', 'Software Incompatible with Vehicle Configuration — ADAS', 'W'],
      ['U3100', 'Image Processing Module Communication Fault', 'W'],
    ],
  ],
  // The seat and steering-wheel modules came with later models, after the driver-assist rows: B1160 is
  // shared with the blind-spot module, and a look-up answers the seat module's meaning.
  [
    'Interior',
    [
      ['B115E', 'Heated Seat Module Fault — Driver', 'I'],
      ['B115F', 'Heated Seat Module Fault — Passenger', 'I'],
      ['B1160', 'Cooled Seat Module Fault', 'I'],
      ['B1161', 'Heated Steering Wheel Module Fault', 'I'],
    ],
  ],
  [
    'Trailer',
    [
      ['B1255', 'Trailer Brake Controller Output Circuit Failure', 'W'],
      ['B1260', 'Trailer Not Connected', 'I'],
      ['B1261', 'Trailer Lamp Circuit Failure', 'W'],
    ],
  ],
  [
    'Powertrain',
    [
      ['B279B', 'Auto Start-Stop Disabled — Battery Condition', 'W'],
      ['B279C', 'Auto Start-Stop Inhibited — Temperature', 'I'],
    ],
  ],
  [
    'Infotainment',
    [
      ['B2800', 'SYNC Module Fault', 'W'],
      ['B2801', 'Display Unit Communication Degraded', 'I'],
    ],
  ],
  [
    'PowerBoost',
    [
      ['B2900', 'Pro Power Onboard — Inverter Over Temperature', 'W'],
      ['B2901', 'Pro Power Onboard — Output Overload', 'W'],
      ['B2902', 'Pro Power Onboard — Output Not Available', 'C'],
    ],
  ],
  [
    '4WD',
    [
      // Not a code a module sends: the library's general entry for the 4WD system.
      ['P4WD', 'Four Wheel Drive System Fault', 'W'],
      ['C1900', 'Transfer Case Shift Motor Circuit Failure', 'W'],
      ['C1901', 'Transfer Case Position Encoder Circuit Failure', 'W'],
      ['C1902', '4WD Mode Select Switch Circuit Failure', 'W'],
      ['C1904', 'Front Axle Disconnect Circuit Failure', 'W'],
      ['C1905', 'Transfer Case Shift Timeout', 'W'],
      ['C1929', 'Rear Locking Differential Circuit Failure', 'W'],
      ['C1930', 'Front Locking Differential Circuit Failure', 'W'],
      ['U0235', 'Lost Communication with Transfer Case Control Module', 'W'],
    ],
  ],
  [
    'Coyote V8',
    [
      ['P0014', 'Exhaust Camshaft Timing Over-Advanced (Bank 1)', 'W'],
      ['P0015', 'Exhaust Camshaft Timing Over-Retarded (Bank 1)', 'W'],
      ['P0018', 'Crankshaft/Camshaft Position Correlation (Bank 2 Sensor A)', 'C'],
      ['P0019', 'Crankshaft/Camshaft Position Correlation (Bank 2 Sensor B)', 'C'],
      ['P0020', 'Intake Camshaft Position Actuator Circuit (Bank 2)', 'W'],
      ['P0022', 'Intake Camshaft Timing Over-Retarded (Bank 2)', 'W'],
      ['P0024', 'Exhaust Camshaft Timing Over-Advanced (Bank 2)', 'W'],
      ['P0025', 'Exhaust Camshaft Timing Over-Retarded (Bank 2)', 'W'],
      ['P0307', 'Cylinder 7 Misfire Detected', 'C'],
      ['P0308', 'Cylinder 8 Misfire Detected', 'C'],
      ['P1270', 'Engine RPM or Vehicle Speed Limiter Reached', 'I'],
      ['P1285', 'Cylinder Head Over Temperature Sensed', 'C'],
      ['P1299', 'Cylinder Head Over Temperature Protection Active', 'C'],
      ['P1633', 'Keep Alive Power Voltage Too Low', 'W'],
      ['P2008', 'Intake Manifold Runner Control Circuit/Open (Bank 1)', 'W'],
      ['P2009', 'Intake Manifold Runner Control Circuit Low (Bank 1)', 'W'],
      ['P2014', 'Intake Manifold Runner Position Sensor Circuit (Bank 1)', 'W'],
      ['P2015', 'Intake Manifold Runner Position Sensor Circuit Range/Performance (Bank 1)', 'W'],
      ['P2196', 'O2 Sensor Signal Biased/Stuck Rich (Bank 1 Sensor 1)', 'W'],
      ['P2198', 'O2 Sensor Signal Biased/Stuck Rich (Bank 2 Sensor 1)', 'W'],
    ],
  ],
  [
    'Bronco 4WD',
    [
      ['C1906', 'Rear Locker Engagement Fault', 'W'],
      ['C1907', 'Front Locker Engagement Fault', 'W'],
      ['C1908', 'Stabilizer Bar Disconnect Engagement Fault', 'W'],
      ['C1909', 'Stabilizer Bar Disconnect Circuit Failure', 'W'],
      ['C1910', 'G.O.A.T. Mode Selector Circuit Failure', 'W'],
      ['C1911', 'Trail Turn Assist Unavailable', 'I'],
      ['C1912', 'Trail One-Pedal Drive Unavailable', 'I'],
    ],
  ],
  [
    'Bronco Body',
    [
      ['B1170', 'Removable Door Not Detected', 'I'],
      ['B1171', 'Removable Roof Panel Not Secured', 'I'],
    ],
  ],
  [
    'Maverick Hybrid',
    [
      ['P0A7E', 'Hybrid Battery Pack Over Temperature', 'C'],
      ['P0AE1', 'Hybrid Battery Precharge Contactor Circuit Stuck Closed', 'W'],
      ['P0AE6', 'Hybrid Battery Precharge Contactor Control Circuit Low', 'W'],
      ['P0C73', 'Motor Electronics Coolant Pump A Control Performance', 'C'],
      ['P0C7B', 'Drive Motor Inverter Performance', 'C'],
      ['P0D01', 'Hybrid Powertrain Shutdown — High Voltage System Fault', 'C'],
      ['P26B7', 'Auxiliary Coolant Pump Control Circuit/Open', 'W'],
      ['P26B8', 'Auxiliary Coolant Pump Control Performance', 'W'],
    ],
  ],
  [
    'Ranger 4WD',
    [
      ['C1913', 'Terrain Management Switch Circuit Failure', 'W'],
      ['C1914', 'Trail Control — Brake Temperature Limit Reached', 'W'],
    ],
  ],
];

export const dtcLibrary: readonly DtcEntry[] = GROUPS.flatMap(([system, rows]) =>
  rows.map(([code, description, severity]) => ({ code, description, severity: SEVERITY[severity], system })),
);

// Built once; a code listed twice keeps its later row.
const byCode: ReadonlyMap<string, DtcEntry> = new Map(dtcLibrary.map((entry) => [entry.code, entry]));

/** What a code that the library does not hold is called, by the letter of its family. */
const FAMILIES: Record<string, { description: string; system: string }> = {
  P: { description: 'Powertrain Diagnostic Trouble Code', system: 'Powertrain' },
  B: { description: 'Body Diagnostic Trouble Code', system: 'Body' },
  C: { description: 'Chassis Diagnostic Trouble Code', system: 'Chassis' },
  U: { description: 'Network/Communication Diagnostic Trouble Code', system: 'Network' },
};
const UNKNOWN_FAMILY = { description: 'Unknown Diagnostic Trouble Code', system: 'Unknown' };

/** The library's entry for a code, in any letter case, or the general entry of its family. */
export function lookupDtc(code: string): DtcEntry {
  const upper = code.toUpperCase();
  const known = byCode.get(upper);
  if (known) return known;
  const family = FAMILIES[upper.charAt(0)] ?? UNKNOWN_FAMILY;
  // A lost network message leaves the vehicle without a module, so an unknown U code counts as critical.
  return { code: upper, ...family, severity: upper.startsWith('U') ? 'critical' : 'warning' };
}

export const getDtcDescription = (code: string): string => lookupDtc(code).description;
export const getDtcSeverity = (code: string): DtcSeverity => lookupDtc(code).severity;
export const getDtcSystem = (code: string): string => lookupDtc(code).system;

export interface DtcFilters {
  severity?: DtcSeverity | 'all';
  system?: string;
}

/**
 * Entries in table order whose code, description or system contains the query (any case; a blank query
 * keeps every entry), then only those of the chosen system and severity ("all" or none keeps every one).
 */
export function searchDtcLibrary(query: string, filters: DtcFilters = {}): DtcEntry[] {
  const needle = query.trim().toLowerCase();
  const { system = 'all', severity = 'all' } = filters;
  return dtcLibrary.filter(
    (entry) =>
      (needle === '' ||
        entry.code.toLowerCase().includes(needle) ||
        entry.description.toLowerCase().includes(needle) ||
        entry.system.toLowerCase().includes(needle)) &&
      (system === 'all' || entry.system === system) &&
      (severity === 'all' || entry.severity === severity),
  );
}

/** How many entries each system has, for the reference's filter choices. */
export function dtcSystemCounts(): ReadonlyMap<string, number> {
  const counts = new Map<string, number>();
  for (const entry of dtcLibrary) counts.set(entry.system, (counts.get(entry.system) ?? 0) + 1);
  return counts;
}

export interface SeverityStyle {
  label: string;
  color: string;
}

const SEVERITY_STYLES: Record<DtcSeverity, SeverityStyle> = {
  critical: { label: 'Critical', color: '#EF4444' },
  warning: { label: 'Warning', color: '#EAB308' },
  info: { label: 'Info', color: '#3B82F6' },
};

/** Label and colour of a severity; anything unrecognised is shown as info. */
export function severityStyle(severity: string): SeverityStyle {
  return severity === 'critical' || severity === 'warning' ? SEVERITY_STYLES[severity] : SEVERITY_STYLES.info;
}

export interface StatusBadge {
  label: string;
  color: string;
}

/** Badge of a code's status; anything but pending or permanent reads as stored. */
export function statusBadge(status: string): StatusBadge {
  if (status === 'pending') return { label: 'PENDING', color: '#F97316' };
  if (status === 'permanent') return { label: 'PERMANENT', color: '#A855F7' };
  return { label: 'STORED', color: '#9CA3AF' };
}

import { describe, expect, it } from 'vitest';
import { dtcLibrary, dtcSystemCounts, lookupDtc, searchDtcLibrary, severityStyle, statusBadge } from './dtcLibrary';

const count = (keep: (e: (typeof dtcLibrary)[number]) => boolean) => dtcLibrary.filter(keep).length;

describe('dtcLibrary table', () => {
  it('holds 283 entries with the expected spread of severities and code families', () => {
    expect(dtcLibrary).toHaveLength(283);
    expect(['critical', 'warning', 'info'].map((s) => count((e) => e.severity === s))).toEqual([71, 160, 52]);
    expect(['P', 'B', 'C', 'U'].map((l) => count((e) => e.code.startsWith(l)))).toEqual([166, 48, 39, 30]);
  });

  it('runs system by system, only Interior coming back after the driver-assist rows', () => {
    const runs = dtcLibrary.map((e) => e.system).filter((s, i, all) => i === 0 || all[i - 1] !== s);
    expect(runs.filter((s, i) => runs.indexOf(s) !== i)).toEqual(['Interior']);
    expect(runs.slice(runs.indexOf('ADAS'), runs.indexOf('ADAS') + 2)).toEqual(['ADAS', 'Interior']);
    expect(runs.slice(0, 4)).toEqual(['Engine', 'Fuel System', 'Cooling', 'Emissions']);
    expect(runs.at(-1)).toBe('Ranger 4WD');
    expect(Object.fromEntries(dtcSystemCounts())).toMatchObject({ Engine: 28, Network: 25, 'Coyote V8': 20, '4WD': 9 });
  });

  it('lists exactly six codes twice, each with both of its rows', () => {
    const seen = new Map<string, string[]>();
    for (const e of dtcLibrary) seen.set(e.code, [...(seen.get(e.code) ?? []), `${e.description} | ${e.system} | ${e.severity}`]);
    const twice = Object.fromEntries([...seen].filter(([, rows]) => rows.length > 1));
    expect(twice).toEqual({
      P0401: [
        'EGR System Insufficient Flow | Emissions | warning',
        'EGR System Insufficient Flow (EcoBoost Port Deactivation) | EcoBoost | warning',
      ],
      P2196: [
        'O2 Sensor Signal Stuck Rich (Bank 1 Sensor 1) | Emissions | warning',
        'O2 Sensor Signal Biased/Stuck Rich (Bank 1 Sensor 1) | Coyote V8 | warning',
      ],
      B1200: Array(2).fill('Climate Control Push Button Circuit Failure | HVAC | info'),
      U0164: Array(2).fill('Lost Communication with HVAC Module | Network | info'),
      U0235: [
        'Lost Communication with Front Distance Range Sensor | Network | warning',
        'Lost Communication with Transfer Case Control Module | 4WD | warning',
      ],
      B1160: ['BLIS Module Communication Fault | ADAS | warning', 'Cooled Seat Module Fault | Interior | info'],
    });
  });

  it('carries the reference rows as they are known', () => {
    const rows = ['P0300', 'U0100', 'B1081', 'P07E7', 'P0A80', 'P1DD1', 'B2902', 'P4WD', 'P2BAD', 'C1914'].map((code) =>
      dtcLibrary.find((e) => e.code === code),
    );
    expect(rows.map((e) => [e?.description, e?.system, e?.severity])).toEqual([
      ['Random/Multiple Cylinder Misfire Detected', 'Ignition', 'critical'],
      ['Lost Communication with ECM/PCM', 'Network', 'critical'],
      ['Door Ajar Circuit Failure', 'Body', 'info'],
      ['Clutch A Stuck On — 10R80', 'Transmission', 'critical'],
      ['Replace Hybrid Battery Pack', 'Hybrid/EV', 'critical'],
      ['PowerBoost HVB Contactor Stuck Open', 'Hybrid/EV', 'critical'],
      ['Pro Power Onboard — Output Not Available', 'PowerBoost', 'critical'],
      ['Four Wheel Drive System Fault', '4WD', 'warning'],
      ['NOx Exceedance — Bank 1', 'Emissions', 'warning'],
      ['Trail Control — Brake Temperature Limit Reached', 'Ranger 4WD', 'warning'],
    ]);
  });
});

describe('lookupDtc', () => {
  it.each([
    ['p0300', 'Random/Multiple Cylinder Misfire Detected', 'critical', 'Ignition'],
    ['B1160', 'Cooled Seat Module Fault', 'info', 'Interior'],
    ['u0235', 'Lost Communication with Transfer Case Control Module', 'warning', '4WD'],
    ['P2196', 'O2 Sensor Signal Biased/Stuck Rich (Bank 1 Sensor 1)', 'warning', 'Coyote V8'],
    ['U0999', 'Network/Communication Diagnostic Trouble Code', 'critical', 'Network'],
    ['P0999', 'Powertrain Diagnostic Trouble Code', 'warning', 'Powertrain'],
    ['b2999', 'Body Diagnostic Trouble Code', 'warning', 'Body'],
    ['C0999', 'Chassis Diagnostic Trouble Code', 'warning', 'Chassis'],
    ['X1234', 'Unknown Diagnostic Trouble Code', 'warning', 'Unknown'],
    ['', 'Unknown Diagnostic Trouble Code', 'warning', 'Unknown'],
  ])('%s → %s, %s, %s', (code, description, severity, system) => {
    expect(lookupDtc(code)).toMatchObject({ description, severity, system });
  });
});

describe('searchDtcLibrary', () => {
  it('finds every misfire by description, in table order', () => {
    expect(searchDtcLibrary('Misfire').map((e) => e.code)).toEqual([
      'P0300', 'P0301', 'P0302', 'P0303', 'P0304', 'P0305', 'P0306', 'P0316', 'P0307', 'P0308',
    ]);
  });

  it('matches code and system text in any case, trimmed', () => {
    expect(searchDtcLibrary('  p07e ').map((e) => e.code)).toEqual(['P07E7', 'P07E8', 'P07E9', 'P07EA']);
    expect(searchDtcLibrary('ecoboost')).toHaveLength(13);
    // Systems without a filter choice of their own are reached by their name.
    expect(searchDtcLibrary('bronco').map((e) => e.system)).toEqual([...Array(7).fill('Bronco 4WD'), 'Bronco Body', 'Bronco Body']);
  });

  it('answers a fresh copy of the whole table for a blank query', () => {
    const all = searchDtcLibrary(' ');
    expect(all).toEqual(dtcLibrary);
    expect(all).not.toBe(dtcLibrary);
  });

  it('narrows by exact system and by severity, after the query', () => {
    expect(searchDtcLibrary('', { system: '4WD' })).toHaveLength(9);
    expect(searchDtcLibrary('', { system: '4WD', severity: 'info' })).toEqual([]);
    expect(searchDtcLibrary('', { severity: 'critical' })).toHaveLength(71);
    expect(searchDtcLibrary('hvac', { system: 'Network', severity: 'all' }).map((e) => e.code)).toEqual(['U0164', 'U0164']);
    expect(searchDtcLibrary('misfire', { severity: 'warning' }).map((e) => e.code)).toEqual(['P0316']);
  });
});

describe('styles', () => {
  it.each([
    ['critical', 'Critical', '#EF4444'],
    ['warning', 'Warning', '#EAB308'],
    ['info', 'Info', '#3B82F6'],
    ['bogus', 'Info', '#3B82F6'],
  ])('severity %s', (severity, label, color) => expect(severityStyle(severity)).toEqual({ label, color }));

  it.each([
    ['pending', 'PENDING', '#F97316'],
    ['permanent', 'PERMANENT', '#A855F7'],
    ['stored', 'STORED', '#9CA3AF'],
    ['other', 'STORED', '#9CA3AF'],
  ])('status %s', (status, label, color) => expect(statusBadge(status)).toEqual({ label, color }));
});

/// <reference types="vite/client" />
// VIN decoding for the interface: offline from Ford code tables, online through the NHTSA vPIC service.

export interface DecodedVehicle {
  year: string;
  make: string;
  model: string;
  trim: string;
  engine?: string;
  drivetrain?: string;
  cabStyle?: string;
}

const UNKNOWN = 'Unknown';

/** Model year by the 10th character. */
export const vinYearCodes: Readonly<Record<string, string>> = {
  M: '2021',
  N: '2022',
  P: '2023',
  R: '2024',
  S: '2025',
  T: '2026',
  V: '2027',
  W: '2028',
  X: '2029',
  Y: '2030',
};

/** F-150 cab style by the 5th character. */
export const cabStyleCodes: Readonly<Record<string, string>> = {
  W: 'SuperCrew',
  X: 'SuperCab',
  Y: 'Regular Cab',
};

/** F-150 engine by the 6th and 7th characters. */
export const engineCodes: Readonly<Record<string, string>> = {
  '1C': '2.7L EcoBoost V6',
  '1D': '3.3L Ti-VCT V6',
  '1E': '3.5L EcoBoost V6',
  '1F': '5.0L Ti-VCT V8',
  '5L': '3.0L Power Stroke Diesel',
  '3G': '3.5L EcoBoost High-Output V6 (Raptor)',
};

interface ModelRule {
  prefixes: readonly string[];
  codes: readonly string[];
  decode: (vin: string, code: string) => { model: string; trim: string } | 'F-150';
}

const fixed = (model: string, trim = 'Standard') => () => ({ model, trim });

// First matching rule wins.
const MODEL_RULES: readonly ModelRule[] = [
  { prefixes: ['1FT'], codes: ['FW', 'EW', 'FX'], decode: () => 'F-150' },
  { prefixes: ['1FT'], codes: ['RW'], decode: fixed('F-150 Raptor', 'Raptor') },
  { prefixes: ['1FT'], codes: ['FE'], decode: fixed('F-150 Lightning', 'Lightning') },
  {
    prefixes: ['1FT', '1FD'],
    codes: ['8W', '8X'],
    decode: (_vin, code) => ({ model: code === '8W' ? 'F-250' : 'F-350', trim: 'Super Duty' }),
  },
  {
    prefixes: ['1FA', '3FA'],
    codes: ['6P'],
    decode: (vin) => (vin[5] === '8' ? { model: 'Mustang GT', trim: 'GT' } : { model: 'Mustang', trim: 'Standard' }),
  },
  { prefixes: ['3FM', '1FM'], codes: ['TK'], decode: fixed('Mustang Mach-E') },
  { prefixes: ['1FM'], codes: ['DE', 'EE'], decode: fixed('Bronco') },
  { prefixes: ['3FM', '1FM'], codes: ['CJ'], decode: fixed('Bronco Sport') },
  { prefixes: ['1FM'], codes: ['5K', 'SK'], decode: fixed('Explorer') },
  { prefixes: ['1FT'], codes: ['ER', 'CR'], decode: fixed('Ranger') },
  { prefixes: ['3FA', '3FM'], codes: ['TT'], decode: fixed('Maverick') },
  { prefixes: ['1FM'], codes: ['JU', 'JK'], decode: fixed('Expedition') },
  { prefixes: ['1FM', '3FM'], codes: ['CU'], decode: fixed('Escape') },
  { prefixes: ['2FM'], codes: ['DK', 'TK'], decode: fixed('Edge') },
  {
    prefixes: ['1FT'],
    codes: ['BW', 'VW'],
    decode: (_vin, code) => ({ model: code === 'BW' ? 'Transit' : 'Transit Connect', trim: 'Standard' }),
  },
];

function decodeF150(vin: string): DecodedVehicle {
  const vehicle: DecodedVehicle = { year: UNKNOWN, make: 'Ford', model: 'F-150', trim: '' };
  const cab = cabStyleCodes[vin[4]];
  if (cab) vehicle.cabStyle = cab;
  const engineCode = vin.slice(5, 7);
  const engine = engineCodes[engineCode];
  if (engine) {
    if (vin[7] === '5' && engineCode === '1E') {
      vehicle.engine = '3.5L PowerBoost Hybrid';
      vehicle.trim = 'PowerBoost';
    } else {
      vehicle.engine = engine;
    }
  }
  // No drive type: which character of a Ford VIN carries it is not settled, and a guess would
  // show a 4x4 as 2WD. The online decoding names it from the register.
  if (!vehicle.trim) {
    vehicle.trim = engineCode === '3G' ? 'Raptor' : engineCode === '5L' ? 'Power Stroke Diesel' : 'Standard';
  }
  return vehicle;
}

/** Offline decoding from the Ford tables above. Never fails. */
export function decodeVIN(vin: string | null | undefined): DecodedVehicle {
  if (!vin || vin.length !== 17) return { year: UNKNOWN, make: 'Ford', model: UNKNOWN, trim: UNKNOWN };
  const upper = vin.toUpperCase();
  const prefix = upper.slice(0, 3);
  const code = upper.slice(3, 5);
  const year = vinYearCodes[upper[9]] ?? UNKNOWN;
  const rule = MODEL_RULES.find((r) => r.prefixes.includes(prefix) && r.codes.includes(code));
  if (!rule) return { year, make: 'Ford', model: UNKNOWN, trim: UNKNOWN };
  const decoded = rule.decode(upper, code);
  if (decoded === 'F-150') return { ...decodeF150(upper), year };
  return { year, make: 'Ford', ...decoded };
}

/** Format check of a typed VIN: 17 characters, digits and letters without I, O and Q. */
export function isValidVIN(vin: string | null | undefined): boolean {
  return typeof vin === 'string' && /^[A-HJ-NPR-Z0-9]{17}$/i.test(vin);
}

const DEFAULT_VIN_SERVICE = 'https://vpic.nhtsa.dot.gov';
export const VIN_SERVICE_TIMEOUT_MS = 5000;

/** Address of the online VIN service; a build setting (VITE_VIN_SERVICE). */
export function vinServiceAddress(): string {
  const configured = import.meta.env.VITE_VIN_SERVICE as string | undefined;
  return (configured || DEFAULT_VIN_SERVICE).replace(/\/+$/, '');
}

type NhtsaResult = Record<string, string | null | undefined>;

const text = (value: string | null | undefined): string => (typeof value === 'string' ? value.trim() : '');

function applyNhtsa(r: NhtsaResult, fallback: DecodedVehicle): DecodedVehicle {
  const model = text(r.Model) || fallback.model;
  const vehicle: DecodedVehicle = {
    year: text(r.ModelYear) || fallback.year,
    make: text(r.Make) || 'Ford',
    model,
    trim: fallback.trim,
  };

  const litres = Number.parseFloat(text(r.DisplacementL));
  const displacement = Number.isFinite(litres) ? `${litres.toFixed(1)}L` : '';
  const cylinders = text(r.EngineCylinders) ? `V${text(r.EngineCylinders)}` : '';
  let engine = fallback.engine;
  if (displacement && cylinders) engine = `${displacement} ${cylinders}`;

  const electrification = text(r.ElectrificationLevel).toLowerCase();
  const hybrid = electrification.includes('hev') || electrification.includes('hybrid');
  if (hybrid && model.includes('F-150')) {
    engine = `${displacement} PowerBoost ${cylinders}`.trim();
  } else if (!hybrid && text(r.FuelInjectionType).toLowerCase().includes('turbo')) {
    engine = `${displacement} EcoBoost ${cylinders}`.trim();
  }
  if (engine) vehicle.engine = engine;

  vehicle.trim = hybrid ? 'PowerBoost' : text(r.Trim) || text(r.Series) || fallback.trim;

  const body = text(r.BodyClass);
  const cab = body.includes('Crew') ? 'SuperCrew' : body.includes('Extended') ? 'SuperCab' : fallback.cabStyle;
  if (cab) vehicle.cabStyle = cab;

  // vPIC writes two-wheel drive as "4x2"; that one must not count as four-wheel drive.
  const driveType = text(r.DriveType);
  const drive = /4x2/i.test(driveType)
    ? '2WD'
    : driveType.includes('4')
      ? '4WD'
      : driveType.includes('2')
        ? '2WD'
        : fallback.drivetrain;
  if (drive) vehicle.drivetrain = drive;
  return vehicle;
}

/**
 * Online decoding through the NHTSA vPIC service, with the offline decoding as fall-back for any
 * failure (no network, the 5 s limit, an unreadable answer). Never fails.
 */
export async function decodeVinNHTSA(vin: string): Promise<DecodedVehicle> {
  const fallback = decodeVIN(vin);
  // Only a well-formed VIN goes out to the public service.
  if (typeof vin !== 'string' || !/^[A-Za-z0-9]{17}$/.test(vin)) return fallback;

  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), VIN_SERVICE_TIMEOUT_MS);
  try {
    const url = `${vinServiceAddress()}/api/vehicles/DecodeVinValues/${encodeURIComponent(vin)}?format=json`;
    const response = await fetch(url, { signal: controller.signal });
    if (!response.ok) return fallback;
    const body = (await response.json()) as { Results?: unknown };
    const first = Array.isArray(body?.Results) ? (body.Results[0] as unknown) : undefined;
    if (first === null || typeof first !== 'object') return fallback;
    return applyNhtsa(first as NhtsaResult, fallback);
  } catch {
    return fallback;
  } finally {
    clearTimeout(timer);
  }
}

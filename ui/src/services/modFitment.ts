// Which catalogue mods are made for the connected vehicle: its model and model year, as the VIN
// decoding names them, against the models and generations each record is written for. Pure rules;
// the catalogue service applies them to the vehicle the connection service holds.

import { FORD_MODELS, type FordModel, type Generation, type ModRecord } from '../data/modTypes';

/** The vehicle as the fitting sees it; a part the decoding could not name is null. */
export interface VehicleFit {
  vin: string;
  model: FordModel | null;
  year: number | null;
}

interface GenerationSpan {
  /** The model the span is of; absent where the generation's name carries its years. */
  model?: FordModel;
  from: number;
  to: number;
}

const OPEN = 9999;

// The F-150 generation names carry their years and are used by the variants of other models too;
// the others are one model's generation.
const GENERATION_SPANS: Readonly<Record<Generation, readonly GenerationSpan[]>> = {
  '12th-gen-2009-2014': [{ from: 2009, to: 2014 }],
  '13th-gen-2015-2020': [{ from: 2015, to: 2020 }],
  '14th-gen-2021-2023': [{ from: 2021, to: 2023 }],
  '14th-gen-2024-plus': [{ from: 2024, to: OPEN }],
  S550: [{ model: 'Mustang', from: 2015, to: 2023 }],
  '6th-gen': [
    { model: 'Bronco', from: 2021, to: OPEN },
    { model: 'Explorer', from: 2020, to: OPEN },
  ],
  '1st-gen': [{ model: 'Maverick', from: 2022, to: OPEN }],
};

const simplified = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, '');

// Decoded names of variants that take their model's coding; "Bronco Sport" and "Mustang Mach-E"
// are other vehicles and stay unknown.
const MODEL_ALIASES: Readonly<Record<string, FordModel>> = {
  f150raptor: 'F-150',
  f150lightning: 'F-150',
};

/** The catalogue's model for a decoded model name ("F150", "F-150 Raptor" → "F-150"), or null. */
export function catalogueModel(name: string | undefined): FordModel | null {
  if (!name) return null;
  const wanted = simplified(name);
  return FORD_MODELS.find((m) => simplified(m) === wanted) ?? MODEL_ALIASES[wanted] ?? null;
}

/** The fitting's view of a vehicle record; null when no vehicle is known. */
export function vehicleFitOf(vehicle: { vin: string; model?: string; year?: string } | null | undefined): VehicleFit | null {
  if (!vehicle) return null;
  const year = vehicle.year && /^\d{4}$/.test(vehicle.year) ? Number(vehicle.year) : null;
  return { vin: vehicle.vin, model: catalogueModel(vehicle.model), year };
}

/**
 * Whether a record is made for the vehicle: its models include the vehicle's, and one of its
 * generations spans the model year. What the decoding could not name does not exclude a mod, and
 * with no vehicle every mod fits.
 */
export function modFitsVehicle(record: Pick<ModRecord, 'models' | 'supportedGenerations'>, fit: VehicleFit | null): boolean {
  if (!fit) return true;
  const { model, year } = fit;
  if (model !== null && !record.models.includes(model)) return false;
  if (year === null) return true;
  return record.supportedGenerations.some((g) =>
    GENERATION_SPANS[g].some(
      (span) =>
        (span.model === undefined || model === null || span.model === model) && year >= span.from && year <= span.to,
    ),
  );
}

/** "2023 F-150", "F-150", "2023 vehicle": how the screens name the vehicle the list is fitted to. */
export function vehicleFitLabel(fit: VehicleFit): string {
  return [fit.year ?? '', fit.model ?? 'vehicle'].join(' ').trim();
}

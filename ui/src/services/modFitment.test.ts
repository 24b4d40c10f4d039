import { describe, expect, it } from 'vitest';
import type { FordModel, Generation } from '../data/modTypes';
import { modFitsVehicle, vehicleFitOf, type VehicleFit } from './modFitment';

const fit = (model: FordModel | null, year: number | null): VehicleFit => ({ vin: 'VIN', model, year });
const mod = (models: FordModel[], supportedGenerations: Generation[]) => ({ models, supportedGenerations });

const F150_NEW = mod(['F-150'], ['13th-gen-2015-2020', '14th-gen-2021-2023', '14th-gen-2024-plus']);
const BRONCO = mod(['Bronco'], ['6th-gen']);
const EXPLORER = mod(['Explorer'], ['6th-gen']);
const RANGER = mod(['Ranger'], ['13th-gen-2015-2020', '14th-gen-2021-2023']);
const MUSTANG_SPLASH = mod(['F-150', 'Mustang'], ['S550', '14th-gen-2021-2023', '14th-gen-2024-plus']);
const OLD_KEY = mod(['F-150'], ['12th-gen-2009-2014', '13th-gen-2015-2020']);

describe('fitting a mod to the vehicle', () => {
  it.each([
    ['F-150 mod on a 2023 F-150', F150_NEW, fit('F-150', 2023), true],
    ['F-150 mod on a 2014 F-150', F150_NEW, fit('F-150', 2014), false],
    ['F-150 mod on a 2026 F-150 (open-ended generation)', F150_NEW, fit('F-150', 2026), true],
    ['Bronco variant on an F-150', BRONCO, fit('F-150', 2023), false],
    ['Bronco variant on a 2022 Bronco', BRONCO, fit('Bronco', 2022), true],
    ['Bronco variant on a 2020 Bronco (before its 6th generation)', BRONCO, fit('Bronco', 2020), false],
    ['Explorer variant on a 2020 Explorer', EXPLORER, fit('Explorer', 2020), true],
    ['Ranger variant on an F-150', RANGER, fit('F-150', 2021), false],
    ['Ranger variant on a 2019 Ranger', RANGER, fit('Ranger', 2019), true],
    ['S550 generation on a 2018 Mustang', MUSTANG_SPLASH, fit('Mustang', 2018), true],
    ['S550 generation does not make a 2018 F-150 fit', MUSTANG_SPLASH, fit('F-150', 2018), false],
    ['old-key mod on a 2023 F-150', OLD_KEY, fit('F-150', 2023), false],
    ['year unknown: the model decides', OLD_KEY, fit('F-150', null), true],
    ['model unknown: the year decides', BRONCO, fit(null, 2023), true],
    ['model unknown, year outside every generation', OLD_KEY, fit(null, 2023), false],
    ['no vehicle known: every mod', BRONCO, null, true],
  ] as const)('%s → %s', (_case, record, vehicle, fits) => {
    expect(modFitsVehicle(record, vehicle)).toBe(fits);
  });

  it.each([
    [{ vin: 'V', model: 'F-150', year: '2023' }, fit('F-150', 2023)],
    [{ vin: 'V', model: 'F150', year: '2023' }, fit('F-150', 2023)],
    [{ vin: 'V', model: 'F-150 Raptor', year: '2022' }, fit('F-150', 2022)],
    [{ vin: 'V', model: 'Bronco Sport', year: 'Unknown' }, fit(null, null)],
    [{ vin: 'V', model: 'Unknown', year: '2021' }, fit(null, 2021)],
  ])('reads %j from the VIN decoding', (vehicle, expected) => {
    expect(vehicleFitOf(vehicle)).toEqual({ ...expected, vin: 'V' });
  });
});

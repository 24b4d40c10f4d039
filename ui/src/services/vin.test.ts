import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { decodeVIN, decodeVinNHTSA, isValidVIN, VIN_SERVICE_TIMEOUT_MS } from './vin';

describe('decodeVIN', () => {
  it.each([
    [
      'F-150 PowerBoost (8th character 5 with engine 1E)',
      '1FTFW1E50PFA12345',
      {
        year: '2023',
        make: 'Ford',
        model: 'F-150',
        trim: 'PowerBoost',
        engine: '3.5L PowerBoost Hybrid',
        cabStyle: 'SuperCrew',
      },
    ],
    [
      '1FT with a model code outside the table',
      '1FTEX1E84NFA12345',
      {
        year: '2022',
        make: 'Ford',
        model: 'Unknown',
        trim: 'Unknown',
      },
    ],
    [
      'F-150 in lower case, SuperCrew 5.0',
      '1ftew1f84rfa12345',
      {
        year: '2024',
        make: 'Ford',
        model: 'F-150',
        trim: 'Standard',
        engine: '5.0L Ti-VCT V8',
        cabStyle: 'SuperCrew',
      },
    ],
    [
      'F-150 engine 3G is the Raptor engine whatever the 8th character',
      '1FTFW3G55PFA12345',
      {
        year: '2023',
        make: 'Ford',
        model: 'F-150',
        trim: 'Raptor',
        engine: '3.5L EcoBoost High-Output V6 (Raptor)',
        cabStyle: 'SuperCrew',
      },
    ],
    [
      'F-150 diesel SuperCab',
      '1FTFX5L12NFA12345',
      {
        year: '2022',
        make: 'Ford',
        model: 'F-150',
        trim: 'Power Stroke Diesel',
        engine: '3.0L Power Stroke Diesel',
        cabStyle: 'SuperCab',
      },
    ],
    [
      'F-150 with an engine code not in the table',
      '1FTFX9Z12SFA12345',
      { year: '2025', make: 'Ford', model: 'F-150', trim: 'Standard', cabStyle: 'SuperCab' },
    ],
    ['model year 2020 (L) is unknown', '1FTRW1E5XLFA12345', { year: 'Unknown', make: 'Ford', model: 'F-150 Raptor', trim: 'Raptor' }],
    ['Lightning', '1FTFE1E5XPFA12345', { year: '2023', make: 'Ford', model: 'F-150 Lightning', trim: 'Lightning' }],
    ['F-250 from 1FD', '1FD8W3F5XPEA12345', { year: '2023', make: 'Ford', model: 'F-250', trim: 'Super Duty' }],
    ['F-350', '1FT8X3F5XPEA12345', { year: '2023', make: 'Ford', model: 'F-350', trim: 'Super Duty' }],
    ['Mustang GT (6th character 8)', '1FA6P8CF5P5112345', { year: '2023', make: 'Ford', model: 'Mustang GT', trim: 'GT' }],
    ['Mustang', '3FA6P0H75R5112345', { year: '2024', make: 'Ford', model: 'Mustang', trim: 'Standard' }],
    ['Mach-E', '3FMTK3SU5NMA12345', { year: '2022', make: 'Ford', model: 'Mustang Mach-E', trim: 'Standard' }],
    ['Bronco', '1FMEE5DP5NLA12345', { year: '2022', make: 'Ford', model: 'Bronco', trim: 'Standard' }],
    ['Bronco Sport', '3FMCJ9B5XNRA12345', { year: '2022', make: 'Ford', model: 'Bronco Sport', trim: 'Standard' }],
    ['Explorer', '1FM5K8GC5NGA12345', { year: '2022', make: 'Ford', model: 'Explorer', trim: 'Standard' }],
    ['Ranger', '1FTER4FH5NLA12345', { year: '2022', make: 'Ford', model: 'Ranger', trim: 'Standard' }],
    ['unknown prefix keeps the year', '3FTTW8E35NRA12345', { year: '2022', make: 'Ford', model: 'Unknown', trim: 'Unknown' }],
    ['Maverick (3FA)', '3FATT8E35NRA12345', { year: '2022', make: 'Ford', model: 'Maverick', trim: 'Standard' }],
    ['Expedition', '1FMJU1J85NEA12345', { year: '2022', make: 'Ford', model: 'Expedition', trim: 'Standard' }],
    ['Escape', '1FMCU9G65NUA12345', { year: '2022', make: 'Ford', model: 'Escape', trim: 'Standard' }],
    ['Edge', '2FMDK4J95NBA12345', { year: '2022', make: 'Ford', model: 'Edge', trim: 'Standard' }],
    ['Transit', '1FTBW2CM5NKA12345', { year: '2022', make: 'Ford', model: 'Transit', trim: 'Standard' }],
    ['Transit Connect', '1FTVW2CM5NKA12345', { year: '2022', make: 'Ford', model: 'Transit Connect', trim: 'Standard' }],
    ['unknown maker prefix', 'WVWZZZ1JZ3W386752', { year: 'Unknown', make: 'Ford', model: 'Unknown', trim: 'Unknown' }],
    ['16 characters', '1FTFW1E50PFA1234', { year: 'Unknown', make: 'Ford', model: 'Unknown', trim: 'Unknown' }],
    ['empty', '', { year: 'Unknown', make: 'Ford', model: 'Unknown', trim: 'Unknown' }],
  ])('%s', (_name, vin, expected) => {
    // Strictly: a value the tables cannot tell (the drive type) is left out, not guessed.
    expect(decodeVIN(vin)).toStrictEqual(expected);
  });

  it('answers the unknown vehicle for a missing VIN', () => {
    expect(decodeVIN(undefined)).toEqual({ year: 'Unknown', make: 'Ford', model: 'Unknown', trim: 'Unknown' });
  });
});

describe('isValidVIN', () => {
  it.each([
    ['1FTFW1E50PFA12345', true],
    ['1ftfw1e50pfa12345', true],
    ['1FTFW1E50PFA1234', false],
    ['1FTFW1E50PFA123456', false],
    ['1FTFW1E50PFO12345', false],
    ['1FTFW1E50PFi12345', false],
    ['1FTFW1E50PFQ12345', false],
    ['1FTFW1E50-FA12345', false],
    ['1FTFW1E50 FA12345', false],
    ['', false],
  ])('%s → %s', (vin, valid) => {
    expect(isValidVIN(vin)).toBe(valid);
  });

  it('rejects a missing VIN', () => {
    expect(isValidVIN(null)).toBe(false);
  });
});

describe('decodeVinNHTSA', () => {
  const VIN = '1FTFW1E50PFA12345';
  const offline = decodeVIN(VIN);
  const answer = (results: object[], ok = true) =>
    ({ ok, json: () => Promise.resolve({ Results: results }) }) as unknown as Response;
  let fetchMock: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.unstubAllEnvs();
    vi.useRealTimers();
  });

  it('asks the configured service for the flat values of the VIN', async () => {
    vi.stubEnv('VITE_VIN_SERVICE', 'http://127.0.0.1:9/');
    fetchMock.mockResolvedValue(answer([{}]));
    await decodeVinNHTSA(VIN);
    expect(fetchMock.mock.calls[0][0]).toBe(`http://127.0.0.1:9/api/vehicles/DecodeVinValues/${VIN}?format=json`);
  });

  it('defaults to the public NHTSA address', async () => {
    fetchMock.mockResolvedValue(answer([{}]));
    await decodeVinNHTSA(VIN);
    expect(fetchMock.mock.calls[0][0]).toMatch(/^https:\/\/vpic\.nhtsa\.dot\.gov\/api\/vehicles\/DecodeVinValues\//);
  });

  it.each([
    [
      'hybrid F-150',
      {
        ModelYear: '2023',
        Make: 'FORD',
        Model: 'F-150',
        Trim: 'Lariat',
        DisplacementL: '3.5',
        EngineCylinders: '6',
        ElectrificationLevel: 'Strong HEV (Hybrid Electric Vehicle)',
        FuelInjectionType: 'Stoichiometric Gasoline Direct Injection (SGDI)',
        BodyClass: 'Pickup',
        DriveType: '4WD/4-Wheel Drive/4x4',
      },
      {
        year: '2023',
        make: 'FORD',
        model: 'F-150',
        trim: 'PowerBoost',
        engine: '3.5L PowerBoost V6',
        cabStyle: 'SuperCrew',
        drivetrain: '4WD',
      },
    ],
    [
      'turbo without electrification, crew cab, two-wheel drive',
      {
        ModelYear: '2021',
        Make: '',
        Model: 'F-150',
        Trim: '',
        Series: 'XLT',
        DisplacementL: '2.694',
        EngineCylinders: '6',
        ElectrificationLevel: '',
        FuelInjectionType: 'Direct Injection, Turbo',
        BodyClass: 'Pickup Crew Cab',
        DriveType: '4x2',
      },
      {
        year: '2021',
        make: 'Ford',
        model: 'F-150',
        trim: 'XLT',
        engine: '2.7L EcoBoost V6',
        cabStyle: 'SuperCrew',
        drivetrain: '2WD',
      },
    ],
    [
      'only some values: the offline ones fill the rest',
      { ModelYear: '', Model: '', DisplacementL: '5.0', EngineCylinders: '', BodyClass: 'Extended Cab', DriveType: 'RWD' },
      { ...offline, cabStyle: 'SuperCab' },
    ],
  ])('merges the answer: %s', async (_name, result, expected) => {
    fetchMock.mockResolvedValue(answer([result]));
    expect(await decodeVinNHTSA(VIN)).toEqual(expected);
  });

  it.each([
    ['a failed answer', () => Promise.resolve(answer([{ Model: 'Bogus' }], false))],
    ['no result entries', () => Promise.resolve(answer([]))],
    ['an unreadable body', () => Promise.resolve({ ok: true, json: () => Promise.reject(new SyntaxError('x')) })],
    ['no network', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('falls back to the offline decoding on %s', async (_name, reply) => {
    fetchMock.mockImplementation(reply);
    expect(await decodeVinNHTSA(VIN)).toEqual(offline);
  });

  it('gives up after 5 seconds and answers the offline decoding', async () => {
    vi.useFakeTimers();
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) => {
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    );
    let settled = false;
    const pending = decodeVinNHTSA(VIN).finally(() => (settled = true));
    await vi.advanceTimersByTimeAsync(VIN_SERVICE_TIMEOUT_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toEqual(offline);
  });

  it('sends nothing for a malformed VIN', async () => {
    expect(await decodeVinNHTSA('1FT/../x')).toEqual(decodeVIN('1FT/../x'));
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

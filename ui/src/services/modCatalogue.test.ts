import { afterEach, describe, expect, it, vi } from 'vitest';
import type { VehicleRecord } from './connectionService';
import { modCatalogue } from '../data/modCatalogue';
import type { RiskLevel } from '../data/modTypes';
import {
  AppliedModsStore,
  filterMods,
  getAppliedMods,
  getModById,
  getModRecord,
  getModSummaries,
  isModApplied,
  onModsChanged,
  searchMods,
  setModApplied,
} from './modCatalogue';

// The connected vehicle, as the connection service holds it; none unless a test connects one.
const connection = vi.hoisted(() => ({
  vehicle: null as VehicleRecord | null,
  listeners: new Set<() => void>(),
}));
vi.mock('./connectionService', () => ({
  connectionService: {
    getVehicleInfo: () => connection.vehicle,
    onStateChange: (listener: () => void) => {
      connection.listeners.add(listener);
      return () => connection.listeners.delete(listener);
    },
  },
}));

const F150 = { vin: '1FTFW1E50PFA12345', year: '2023', make: 'Ford', model: 'F-150', trim: 'Lariat' };
const OTHER_F150 = { ...F150, vin: '1FTEW1E26MKF54321', year: '2021' };

/** Connects a vehicle (or none) and tells the listeners as the service does. */
async function connect(vehicle: VehicleRecord | null) {
  connection.vehicle = vehicle;
  for (const l of [...connection.listeners]) l();
  await Promise.resolve();
}

const ids = (mods: { id: string }[]) => mods.map((m) => m.id);

afterEach(async () => {
  for (const vehicle of [F150, OTHER_F150, null]) {
    connection.vehicle = vehicle;
    for (const mod of getModSummaries()) setModApplied(mod.id, false);
  }
  await connect(null);
});

describe('summaries', () => {
  it('map risk and category, copy confirmation and the before-and-after texts', () => {
    const honk = getModById('double-honk-delete');
    expect(honk).toMatchObject({
      name: 'Double Honk Delete',
      category: 'comfort',
      riskLevel: 'low',
      modules: ['BCM'],
      applied: false,
      confirmed: true,
      beforeAfter: { before: 'Truck honks twice every time you lock it', after: 'Silent lock - no more annoying honks' },
    });
    expect(getModById('seatbelt-chime-disable')).toMatchObject({ riskLevel: 'medium', modules: ['BCM', 'IPC'] });
    expect(getModById('seatbelt-chime-disable')?.beforeAfter).toBeUndefined();
    expect(getModById('12-cluster-features')?.category).toBe('gauges');
    expect(getModById('nope')).toBeUndefined();
    expect(getModRecord('tire-size-calibration')?.parameters[0].afterValue).toBe('YYYY');
    expect(ids(getModSummaries())).toEqual(modCatalogue.map((r) => r.id));
  });
});

describe('search', () => {
  it('needs every term in the name or description', () => {
    // Bambi Mode mentions fog lights but not DRLs.
    expect(ids(searchMods('fog drl'))).toEqual(['fog-lights-as-drl']);
    expect(ids(searchMods('  FOG   DRL '))).toEqual(['fog-lights-as-drl']);
  });

  it.each(['', '   ', '\t\n'])('a blank query %j matches all 120', (query) => {
    expect(searchMods(query)).toHaveLength(120);
  });
});

describe('filter', () => {
  it.each<[string, string, RiskLevel | 'all']>([
    ['', 'lighting', 'all'],
    ['', 'all', 'medium'],
    ['disable', 'all', 'all'],
    ['', 'comfort', 'low'],
  ])('query %j, category %s, risk %s keeps matches in catalogue order', (query, category, risk) => {
    const found = filterMods(query, category, risk, false);
    const expected = modCatalogue.filter(
      (r) =>
        (category === 'all' || r.category.toLowerCase() === category) &&
        (risk === 'all' || { green: 'low', yellow: 'medium', red: 'high' }[r.riskLevel] === risk) &&
        `${r.name} ${r.description}`.toLowerCase().includes(query),
    );
    expect(found.length).toBeGreaterThan(0);
    expect(ids(found)).toEqual(expected.map((r) => r.id));
  });

  it('applied-only keeps the marked mods, in catalogue order whatever the order of marking', () => {
    setModApplied('explorer-police-interceptor-mode', true);
    setModApplied('double-honk-delete', true);
    const applied = filterMods('', 'all', 'all', true);
    expect(ids(applied)).toEqual(['double-honk-delete', 'explorer-police-interceptor-mode']);
    expect(applied.every((m) => m.applied)).toBe(true);
    expect(ids(getAppliedMods())).toEqual(ids(applied));
    expect(ids(filterMods('', 'performance', 'all', true))).toEqual(['explorer-police-interceptor-mode']);
  });
});

describe('applied marks', () => {
  it('are read afresh and tell every listener of a change, until it unsubscribes', () => {
    const first = vi.fn();
    const second = vi.fn();
    const offFirst = onModsChanged(first);
    const offSecond = onModsChanged(second);

    setModApplied('seatbelt-chime-disable', true);
    expect(isModApplied('seatbelt-chime-disable')).toBe(true);
    expect(getModById('seatbelt-chime-disable')?.applied).toBe(true);
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);

    setModApplied('seatbelt-chime-disable', true); // no change, no news
    offFirst();
    setModApplied('seatbelt-chime-disable', false);
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 2]);
    expect(getModById('seatbelt-chime-disable')?.applied).toBe(false);
    offSecond();
  });

  it('a failing listener does not keep the others from hearing', () => {
    const store = new AppliedModsStore();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const later = vi.fn();
    store.subscribe(() => {
      throw new Error('listener broke');
    });
    store.subscribe(later);
    store.set('VIN', 'seatbelt-chime-disable', true);
    expect(later).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });
});

describe('fitted to the connected vehicle', () => {
  const variants = ['bronco-double-honk-delete', 'ranger-double-honk-delete'];

  it('hides the mods for other models and years unless asked, and lists them all with no vehicle known', async () => {
    expect(filterMods('', 'all', 'all', false)).toHaveLength(120);
    expect(getModSummaries().every((m) => m.fitsVehicle)).toBe(true);

    await connect(F150);
    const fitted = ids(filterMods('', 'all', 'all', false));
    expect(fitted).toContain('double-honk-delete');
    for (const hidden of [...variants, 'mustang-line-lock-unlock', 'explorer-police-interceptor-mode', 'key-in-ignition-chime-disable']) {
      expect(fitted).not.toContain(hidden);
    }
    expect(ids(filterMods('honk', 'all', 'all', false, true))).toEqual(['double-honk-delete', ...variants]);
    expect(getModById('bronco-double-honk-delete')).toMatchObject({ fitsVehicle: false, models: ['Bronco'] });
  });

  it('keeps applied marks per VIN and mod id: a write to this truck marks nothing else, and the count is this truck\'s', async () => {
    const listener = vi.fn();
    const off = onModsChanged(listener);
    await connect(F150);
    expect(listener).toHaveBeenCalledTimes(1); // another vehicle: the screens redraw

    setModApplied('double-honk-delete', true);
    expect(ids(getAppliedMods())).toEqual(['double-honk-delete']);
    for (const id of variants) expect(getModById(id)?.applied).toBe(false);

    // A variant marked for this truck (an older detection) still never counts on it.
    setModApplied('bronco-double-honk-delete', true);
    expect(ids(getAppliedMods())).toEqual(['double-honk-delete']);
    expect(ids(filterMods('honk', 'all', 'all', true, true))).toEqual(['double-honk-delete']);

    await connect(OTHER_F150);
    expect(getAppliedMods()).toEqual([]);
    expect(isModApplied('double-honk-delete', F150.vin)).toBe(true);

    await connect(F150);
    setModApplied('double-honk-delete', false);
    expect(getAppliedMods()).toEqual([]);
    off();
  });

  it.each(['tyre', 'tire', 'Tyre size', 'TIRE'])('search %j finds the tyre-size calibration', (query) => {
    expect(ids(searchMods(query))).toContain('tire-size-calibration');
  });
});

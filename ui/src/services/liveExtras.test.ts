import { beforeEach, describe, expect, it } from 'vitest';
import type { LiveData, PidReadings, SupportedPid } from '../bridge';
import { createDemoData } from '../bridge/demo';
import { extraSamples, groupSupported, loadExtraPids, saveExtraPids, EXTRA_PIDS_KEY, type LiveRow } from './liveExtras';
import { CSV_HEADER, sessionToCsv } from './liveRecorder';

const pid = (id: string, name: string | null, unit: string | null = null): SupportedPid => ({
  pid: id, name, unit, value_count: name ? 1 : 0,
});

const SUPPORTED: SupportedPid[] = [
  pid('00', 'PIDs supported 01-20'),
  pid('03', 'Fuel system status'),
  pid('05', 'Engine coolant temperature', '°C'),
  pid('0C', 'Engine speed', 'rpm'),
  pid('11', 'Throttle position', '%'),
  pid('14', 'Oxygen sensor bank 1 sensor 1', 'V, %'),
  pid('30', 'Warm-ups since trouble codes cleared', 'count'),
  pid('3C', 'Catalyst temperature, bank 1 sensor 1', '°C'),
  pid('42', 'Control module voltage', 'V'),
  pid('A6', null),
];

describe('grouping the supported values', () => {
  it('puts each value in its group, in the groups fixed order, without the support bitmaps', () => {
    expect(groupSupported(SUPPORTED).map((g) => [g.group, g.pids.map((p) => p.pid)])).toEqual([
      ['Engine', ['0C']],
      ['Fuel & air', ['03', '11']],
      ['Oxygen sensors', ['14']],
      ['Emissions & monitors', ['30']],
      ['Temperatures', ['05', '3C']],
      ['Other', ['42', 'A6']],
    ]);
  });

  it.each([
    ['temperature', ['05', '3C']],
    ['  OXYGEN ', ['14']],
    ['a6', ['A6']],
    ['rpm', ['0C']],
    ['nothing like it', []],
  ])('search %j finds %j by name, PID or unit', (query, found) => {
    expect(groupSupported(SUPPORTED, query).flatMap((g) => g.pids.map((p) => p.pid))).toEqual(found);
  });
});

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (i) => [...items.keys()][i] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, value),
  };
}

describe('the kept choice', () => {
  let store: Storage;
  beforeEach(() => {
    store = memoryStorage();
  });

  it('comes back as saved, in its order', () => {
    saveExtraPids(['24', '03'], store);
    expect(loadExtraPids(store)).toEqual(['24', '03']);
    expect(loadExtraPids(null)).toEqual([]);
  });

  it.each([['not json'], ['{"a":1}'], ['["03", 7, "zz", "14"]']])('ignores what is not a list of PIDs: %s', (stored) => {
    store.setItem(EXTRA_PIDS_KEY, stored);
    expect(loadExtraPids(store)).toEqual(stored.startsWith('[') ? ['03', '14'] : []);
  });
});

const LIVE: LiveData = {
  rpm: 750, speed: 0, coolant_temp: 90, intake_temp: 30, throttle_position: 15, engine_load: 22, timing_advance: 12,
  maf_rate: 4.5, fuel_trim_short_1: 1, fuel_trim_long_1: 3, battery_voltage: 14.2, intake_pressure: 33, timestamp_ms: 0,
};

function answer(pids: PidReadings['pids']): PidReadings {
  return { module_address: '7E0', pids, timestamp_ms: 0 };
}

describe('recording the extra values as CSV', () => {
  it('keeps the default CSV exactly when no extra value is chosen', () => {
    const csv = sessionToCsv([LIVE, { ...LIVE, timestamp_ms: 500 }]).split('\n');
    expect(csv[0]).toBe(CSV_HEADER);
    expect(csv[1]).toBe('1970-01-01T00:00:00.000Z,750.0,0.0,90.0,30.0,15.0,22.0,12.0,4.50,1.0,3.0,14.20,33.0');
  });

  it('adds one column per chosen value, in the order chosen, a failed read as an empty field', () => {
    const read = (voltage: number | null) =>
      extraSamples(
        answer([
          { pid: '24', name: 'Oxygen sensor 1 (wide band, voltage)', status: 'ok', reason: null, values: [
            { name: 'Equivalence ratio', unit: 'ratio', value: 1.01 },
            { name: 'Voltage', unit: 'V', value: voltage },
          ] },
          { pid: '03', name: 'Fuel system status', status: 'ok', reason: null, values: [{ name: 'Fuel system 1', unit: '', value: 'closed loop, ok' }] },
        ]),
      );
    const failed = extraSamples(
      answer([{ pid: '24', name: null, status: 'not_answered', reason: null, values: [] }]),
    );
    const rows: LiveRow[] = [
      { ...LIVE, extras: read(3.3) },
      { ...LIVE, timestamp_ms: 500, extras: failed },
      { ...LIVE, timestamp_ms: 1000, extras: read(null) },
    ];
    const [header, ...lines] = sessionToCsv(rows).split('\n');
    expect(header).toBe(
      `${CSV_HEADER},"Oxygen sensor 1 (wide band, voltage): Equivalence ratio (ratio)","Oxygen sensor 1 (wide band, voltage): Voltage (V)",Fuel system status`,
    );
    expect(lines.map((l) => l.slice(l.indexOf(',33.0,') + 6))).toEqual(['1.01,3.3,"closed loop, ok"', ',,', '1.01,,"closed loop, ok"']);
    expect(failed[0].problem).toBe('No answer');
  });
});

describe('demo standard values', () => {
  it('reads every supported PID, one of them with several values, and answers an unknown one as not supported', () => {
    const demo = createDemoData(() => 0.5);
    const supported = demo.supportedPids('7E0').pids.map((p) => p.pid);
    const read = demo.readPids('7E0', [...supported, 'C4'], 1000);
    expect(read.pids.slice(0, -1).every((p) => p.status === 'ok' && p.values.length > 0)).toBe(true);
    expect(read.pids.some((p) => p.values.length > 1)).toBe(true);
    expect(read.pids.at(-1)).toMatchObject({ pid: 'C4', status: 'not_supported', values: [] });
    const failing = demo.monitorTests('7E0').monitors.flatMap((m) => m.tests).filter((t) => !t.passed);
    expect(failing).toHaveLength(1);
  });
});

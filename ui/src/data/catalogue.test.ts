// @vitest-environment node
import { modBeforeAfter, modCatalogue } from './modCatalogue';
import { moduleByAddress } from './moduleDirectory';
import type { ModRecord } from './modTypes';
import { quickPresets } from './quickPresets';

const ADDRESS = /^([0-9A-F]{3})-([0-9A-F]{2})-([0-9A-F]{2})$/;
const KEBAB = /^[a-z0-9]+(-[a-z0-9]+)*$/;
const parameters = modCatalogue.flatMap((mod) => mod.parameters.map((p) => ({ mod, ...p })));

function countBy<T>(items: readonly T[], key: (item: T) => string): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const item of items) counts[key(item)] = (counts[key(item)] ?? 0) + 1;
  return counts;
}

/** The pattern's two-character cells, one per byte, spaces removed. */
function cells(pattern: string): string[] {
  const digits = pattern.replace(/ /g, '');
  return digits.match(/../g) ?? [];
}

describe('mod catalogue', () => {
  it('holds 120 records with unique kebab-case ids, first and last as listed', () => {
    expect(modCatalogue).toHaveLength(120);
    const ids = modCatalogue.map((m) => m.id);
    expect(new Set(ids).size).toBe(120);
    for (const id of ids) expect(id).toMatch(KEBAB);
    expect(modCatalogue[0]).toMatchObject({ id: 'double-honk-delete', name: 'Double Honk Delete' });
    expect(modCatalogue[48]).toMatchObject({ id: '12-cluster-features', name: '12" Cluster Features' });
    expect(modCatalogue[119]).toMatchObject({ id: 'trailer-camera-auto-enable', name: 'Trailer Hitch Washer Enable' });
  });

  it('keeps the counts of categories, risks, complexities and optional fields', () => {
    expect(countBy(modCatalogue, (m) => m.category)).toEqual({
      Lighting: 19, Comfort: 18, Performance: 13, Camera: 11, Gauges: 10, Display: 9, Cosmetic: 8,
      Infotainment: 7, Mirrors: 6, Security: 5, Parking: 4, Calibration: 4, Retrofit: 3, HVAC: 2, Battery: 1,
    });
    expect(countBy(modCatalogue, (m) => m.riskLevel)).toEqual({ green: 93, yellow: 27 });
    expect(countBy(modCatalogue, (m) => m.complexity)).toEqual({ beginner: 78, intermediate: 35, advanced: 7 });
    const present = (field: keyof ModRecord) => modCatalogue.filter((m) => m[field] !== undefined).length;
    expect(present('prerequisites')).toBe(41);
    expect(present('warnings')).toBe(21);
    expect(present('conflictsWith')).toBe(1);
    expect(parameters.filter((p) => p.notes !== undefined)).toHaveLength(34);
    const wholeByte = parameters.filter((p) => /^[0-9A-F]{2}$/.test(p.beforeValue) && /^[0-9A-F]{2}$/.test(p.afterValue));
    expect(wholeByte).toHaveLength(110);
  });

  it('gives every record its texts, one or two parameters and no empty optional list', () => {
    for (const mod of modCatalogue) {
      expect(mod.name && mod.description && mod.longDescription, mod.id).toBeTruthy();
      expect(mod.parameters.length, mod.id).toBeGreaterThanOrEqual(1);
      expect(mod.parameters.length, mod.id).toBeLessThanOrEqual(2);
      expect(mod.reversible).toBe(true);
      expect(mod.modulesAffected.length, mod.id).toBeGreaterThan(0);
      expect(mod.supportedGenerations.length, mod.id).toBeGreaterThan(0);
      for (const g of mod.compatibleGenerations) expect(mod.supportedGenerations, mod.id).toContain(g);
      for (const tag of mod.tags) expect(tag).toMatch(KEBAB);
      for (const list of [mod.prerequisites, mod.warnings, mod.conflictsWith]) {
        if (list !== undefined) expect(list.length, mod.id).toBeGreaterThan(0);
      }
    }
  });

  it('writes addresses as MMM-BB-II on a directory module that the record names', () => {
    for (const p of parameters) {
      const match = ADDRESS.exec(p.address);
      expect(match, `${p.mod.id} ${p.address}`).not.toBeNull();
      const module = moduleByAddress(match![1]);
      expect(module, p.address).toBeDefined();
      expect(p.mod.modulesAffected, `${p.mod.id} ${p.address}`).toContain(module!.acronym);
    }
  });

  it('writes value patterns as byte cells of equal length, with the placeholders only where they belong', () => {
    for (const p of parameters) {
      const where = `${p.mod.id} ${p.address}`;
      for (const pattern of [p.beforeValue, p.afterValue]) {
        expect(pattern, where).toMatch(/^(\S{4} )*\S{1,4}$/); // spaces only group in fours
        expect(pattern.replace(/ /g, '').length % 2, where).toBe(0);
      }
      expect(p.beforeValue.replace(/ /g, '').length, where).toBe(p.afterValue.replace(/ /g, '').length);
      const placeholders = [...cells(p.beforeValue), ...cells(p.afterValue)].filter((c) => !/^[0-9A-Fx]{2}$/.test(c));
      if (placeholders.length === 0) continue;
      // Only the tyre circumference (XXXX to YYYY) and the chosen speedometer correction (XX).
      expect([p.beforeValue, p.afterValue], where).toEqual(
        p.mod.id === 'tire-size-calibration' ? ['XXXX', 'YYYY'] : ['00', 'XX'],
      );
      expect(['tire-size-calibration', 'speedometer-offset'], where).toContain(p.mod.id);
    }
  });

  it('names only real, other records as conflicts', () => {
    const ids = new Set(modCatalogue.map((m) => m.id));
    for (const mod of modCatalogue) {
      for (const other of mod.conflictsWith ?? []) {
        expect(ids.has(other), `${mod.id} -> ${other}`).toBe(true);
        expect(other).not.toBe(mod.id);
      }
    }
  });

  const telling: [string, string, string, string, string[], [string, string, string][]][] = [
    ['double-honk-delete', 'Comfort', 'green', 'beginner', ['BCM'], [['726-43-01', '01xx', '02xx']]],
    ['seatbelt-chime-disable', 'Comfort', 'yellow', 'beginner', ['BCM', 'IPC'], [['726-34-01', '01', '00']]],
    ['lincoln-auto-fold-mirrors', 'Comfort', 'yellow', 'intermediate', ['BCM', 'DDM', 'PDM'], [['726-39-01', '00', '01']]],
    ['auto-fold-mirrors-standard', 'Mirrors', 'green', 'beginner', ['DDM', 'PDM', 'BCM'], [['726-39-02', '00', '01']]],
    ['auto-high-beam-settings', 'Lighting', 'green', 'intermediate', ['BCM', 'FCIM'],
      [['726-71-01', 'x0xx', 'x1xx'], ['706-01-01', 'xxxx x4xx xxxx', 'xxxx x8xx xxxx']]],
    ['12-cluster-features', 'Gauges', 'green', 'intermediate', ['IPC'], [['720-07-01', 'xxAx xxxx xxxx', 'xx5x xxxx xxxx']]],
    ['reverse-mirror-tilt', 'Mirrors', 'green', 'beginner', ['DDM', 'PDM'],
      [['740-03-01', '0xxx', 'Fxxx'], ['741-03-01', '0xxx', 'Fxxx']]],
    ['unreal-engine-enable', 'Infotainment', 'green', 'intermediate', ['APIM'], [['7D0-02-03', 'xxxx xxx0 xx', 'xxxx xxx1 xx']]],
    ['tire-size-calibration', 'Calibration', 'green', 'intermediate', ['IPC', 'PCM'], [['720-51-01', 'XXXX', 'YYYY']]],
    ['speedometer-offset', 'Calibration', 'green', 'intermediate', ['IPC'], [['720-52-01', '00', 'XX']]],
    ['mustang-track-apps-unlock', 'Performance', 'yellow', 'intermediate', ['APIM', 'IPC'],
      [['7D0-01-08', '00', '01'], ['720-01-03', '00', '01']]],
    ['explorer-police-interceptor-mode', 'Performance', 'yellow', 'advanced', ['PCM', 'BCM'],
      [['7E0-09-07', '00', '01'], ['726-18-03', '00', '02']]],
  ];

  it.each(telling)('holds %s as published', (id, category, risk, complexity, modules, params) => {
    const mod = modCatalogue.find((m) => m.id === id)!;
    expect(mod).toMatchObject({ category, riskLevel: risk, complexity, modulesAffected: modules, confirmed: true });
    expect(mod.parameters.map((p) => [p.address, p.beforeValue, p.afterValue])).toEqual(params);
  });

  it('keeps the published extras and marks no other record confirmed', () => {
    expect(modCatalogue.find((m) => m.id === 'double-honk-delete')!.parameters[0].notes).toBe(
      'xx = preserve other settings in this byte',
    );
    expect(modCatalogue.find((m) => m.id === 'auto-fold-mirrors-standard')!.conflictsWith).toEqual([
      'lincoln-auto-fold-mirrors',
    ]);
    const confirmed = modCatalogue.filter((m) => m.confirmed).map((m) => m.id);
    expect(confirmed.sort()).toEqual(telling.map((t) => t[0]).sort());
  });

  it('has before-and-after texts for six records only', () => {
    expect(Object.keys(modBeforeAfter).sort()).toEqual(
      ['auto-start-stop-disable', 'bambi-mode', 'digital-speed-display', 'double-honk-delete', 'drl-full-brightness', 'global-windows'],
    );
    for (const id of Object.keys(modBeforeAfter)) expect(modCatalogue.some((m) => m.id === id), id).toBe(true);
    expect(modBeforeAfter['double-honk-delete']).toEqual({
      before: 'Truck honks twice every time you lock it',
      after: 'Silent lock - no more annoying honks',
    });
    expect(modBeforeAfter['global-windows'].after).toBe('Hold lock/unlock on key fob to control all windows');
  });
});

describe('quick presets', () => {
  it('holds 91 presets with unique kebab-case ids, first and last as listed', () => {
    expect(quickPresets).toHaveLength(91);
    expect(new Set(quickPresets.map((p) => p.id)).size).toBe(91);
    for (const p of quickPresets) expect(p.id).toMatch(KEBAB);
    expect(quickPresets[0]).toMatchObject({ id: 'auto-start-stop-disable', name: 'Auto Start/Stop OFF' });
    expect(quickPresets[90]).toMatchObject({ id: 'bed-light-with-reverse', name: 'Bed Lights on Reverse' });
  });

  it('keeps the counts of modules and risks', () => {
    expect(countBy(quickPresets, (p) => `${p.moduleId} ${p.moduleName}`)).toEqual({
      '726 BCM': 41, '7E0 PCM': 14, '720 IPC': 11, '7D0 APIM': 8, '760 ABS': 4, '764 IPMA': 4, '7E1 TCM': 2,
      '757 IPMB': 1, '727 ACM': 3, '7A7 PAM': 1, '740 DDM': 1, '736 PSCM': 1,
    });
    expect(countBy(quickPresets, (p) => p.risk)).toEqual({ low: 78, medium: 13 });
  });

  it('changes one byte of a directory module, with its texts filled in', () => {
    for (const p of quickPresets) {
      expect(moduleByAddress(p.moduleId), p.id).toBeDefined();
      expect(Number.isInteger(p.blockNum) && p.blockNum >= 1 && p.blockNum <= 255, p.id).toBe(true);
      expect(Number.isInteger(p.byteIndex) && p.byteIndex >= 0, p.id).toBe(true);
      expect(p.fromValue, p.id).toMatch(/^[0-9A-F]{2}$/);
      expect(p.toValue, p.id).toMatch(/^[0-9A-F]{2}$/);
      expect(p.toValue, p.id).not.toBe(p.fromValue);
      expect(p.emoji && p.tagline && p.before && p.after && p.vehicles, p.id).toBeTruthy();
    }
  });

  const telling: [string, string, string, number, number, string, string, string][] = [
    ['auto-start-stop-disable', '7E0', 'PCM', 0x01, 1, '00', '01', 'low'],
    ['global-windows', '726', 'BCM', 0x37, 1, '00', '01', 'low'],
    ['double-honk-delete', '726', 'BCM', 0x43, 1, '01', '02', 'low'],
    ['drl-full-brightness', '726', 'BCM', 0x02, 1, '50', 'FF', 'low'],
    ['trail-turn-assist', '760', 'ABS', 0x05, 0, '00', '01', 'medium'],
    ['adaptive-cruise-gap-memory', '7E0', 'PCM', 0x03, 6, '00', '01', 'low'],
    ['seatbelt-chime-disable', '720', 'IPC', 0x02, 0, '06', '3C', 'low'],
    ['oil-life-reset-reminder', '7E0', 'PCM', 0x03, 0, '00', '64', 'low'],
    ['remote-start-20min', '726', 'BCM', 0x02, 0, '0A', '14', 'low'],
  ];

  it.each(telling)('holds %s as published', (id, moduleId, moduleName, blockNum, byteIndex, fromValue, toValue, risk) => {
    expect(quickPresets.find((p) => p.id === id)).toMatchObject({
      moduleId, moduleName, blockNum, byteIndex, fromValue, toValue, risk, confirmed: true,
    });
  });

  it('marks no other preset confirmed', () => {
    const confirmed = quickPresets.filter((p) => p.confirmed).map((p) => p.id);
    expect(confirmed.sort()).toEqual(telling.map((t) => t[0]).sort());
  });
});

describe('one vehicle behind both tables', () => {
  it('gives every byte that two entries name the same "before" digits', () => {
    // Byte key "726-43-01" -> the concrete digits seen so far (an "x" or placeholder leaves a digit open).
    const seen = new Map<string, { digits: string; who: string }>();
    const note = (module: string, block: number, index: number, cell: string, who: string) => {
      const hex = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');
      const key = `${module}-${hex(block)}-${hex(index)}`;
      const known = seen.get(key);
      if (known) {
        for (let i = 0; i < 2; i++) {
          const a = known.digits[i];
          const b = cell[i];
          if (/[0-9A-F]/.test(a) && /[0-9A-F]/.test(b)) expect(b, `${key}: ${known.who} vs ${who}`).toBe(a);
        }
        const merged = [0, 1].map((i) => (/[0-9A-F]/.test(cell[i]) ? cell[i] : known.digits[i])).join('');
        seen.set(key, { digits: merged, who: `${known.who}, ${who}` });
      } else {
        seen.set(key, { digits: cell, who });
      }
    };
    for (const p of parameters) {
      const [, module, block, index] = ADDRESS.exec(p.address)!;
      cells(p.beforeValue).forEach((cell, i) => note(module, parseInt(block, 16), parseInt(index, 16) + i, cell, p.mod.id));
    }
    for (const p of quickPresets) note(p.moduleId, p.blockNum, p.byteIndex, p.fromValue, `preset ${p.id}`);
    // The fixture of the rule: the published double-honk record and preset share their byte.
    expect(seen.get('726-43-01')?.who).toContain('preset double-honk-delete');
  });
});

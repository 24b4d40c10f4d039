// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PresetHistoryEntry, QuickPreset } from '../data/modTypes';
import {
  loadPresetHistory,
  PRESET_HISTORY_KEY,
  historyAddress,
  presetAddress,
  recordPresetHistory,
  savePresetHistory,
} from './presetHistory';

const entry = (n: number): PresetHistoryEntry => ({
  id: `preset-${n}`,
  name: `Preset ${n}`,
  emoji: '🔧',
  appliedAt: new Date(Date.UTC(2024, 0, 1, 0, n)).toISOString(),
  address: '726-43-01',
  from: '01',
  to: '02',
  wasConnected: false,
});

const preset: QuickPreset = {
  id: 'double-honk-delete',
  name: 'Double-Honk Delete',
  emoji: '🔇',
  tagline: '',
  before: '',
  after: '',
  moduleId: '726',
  moduleName: 'BCM',
  blockNum: 67,
  byteIndex: 1,
  fromValue: '01',
  toValue: 'fe',
  risk: 'low',
  vehicles: '',
  confirmed: true,
};

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('preset history', () => {
  it('shows a preset as module-block-byte in upper-case hex, the byte counted from 1', () => {
    expect(presetAddress(preset)).toBe('726-43-02');
    expect(presetAddress({ ...preset, moduleId: '7E0', blockNum: 1, byteIndex: 10 })).toBe('7E0-01-0B');
  });

  it('stores the address counted from 0 as it always has, and shows stored entries counted from 1', () => {
    const [recorded] = recordPresetHistory(preset, false, new Date('2024-01-01T00:00:00Z'));
    expect(recorded.address).toBe('726-43-01');
    expect(historyAddress(recorded)).toBe('726-43-02');
    // a list saved by an earlier version reads the same
    localStorage.setItem(PRESET_HISTORY_KEY, JSON.stringify([{ ...recorded, address: '7E0-01-0A' }]));
    expect(loadPresetHistory().map(historyAddress)).toEqual(['7E0-01-0B']);
  });

  it('an eleventh entry pushes out the oldest', () => {
    const ten = Array.from({ length: 10 }, (_, i) => entry(10 - i)); // newest first
    savePresetHistory([entry(11), ...ten]);
    const loaded = loadPresetHistory();
    expect(loaded).toHaveLength(10);
    expect(loaded[0].id).toBe('preset-11');
    expect(loaded.map((e) => e.id)).not.toContain('preset-1');
  });

  it('keeps a preset once, at its newest place', () => {
    const first = recordPresetHistory(preset, false, new Date('2024-01-01T00:00:00Z'));
    expect(first).toEqual([
      {
        id: 'double-honk-delete',
        name: 'Double-Honk Delete',
        emoji: '🔇',
        appliedAt: '2024-01-01T00:00:00.000Z',
        address: '726-43-01',
        from: '01',
        to: 'FE',
        wasConnected: false,
      },
    ]);
    recordPresetHistory({ ...preset, id: 'other' }, false, new Date('2024-01-02T00:00:00Z'));
    recordPresetHistory(preset, true, new Date('2024-01-03T00:00:00Z'));
    const loaded = loadPresetHistory();
    expect(loaded.map((e) => [e.id, e.wasConnected])).toEqual([
      ['double-honk-delete', true],
      ['other', false],
    ]);
  });

  it.each([
    ['absent', null],
    ['not JSON', '{oops'],
    ['not a list', '{"id":"x"}'],
  ])('an unreadable store (%s) loads as empty', (_case, stored) => {
    if (stored !== null) localStorage.setItem(PRESET_HISTORY_KEY, stored);
    expect(loadPresetHistory()).toEqual([]);
  });

  it('drops malformed entries and ignores a storage that refuses to save', () => {
    localStorage.setItem(PRESET_HISTORY_KEY, JSON.stringify([entry(1), { id: 'half' }, 7]));
    expect(loadPresetHistory()).toEqual([entry(1)]);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => savePresetHistory([entry(2)])).not.toThrow();
    expect(loadPresetHistory()).toEqual([entry(1)]);
  });
});

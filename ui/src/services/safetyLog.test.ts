import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_SAFETY_LOG_ENTRIES, SAFETY_LOG_KEY, SafetyLog } from './safetyLog';

const VIN = '1FTFW1E50PFA12345';
const NOW = new Date('2025-01-31T14:05:09.123Z');

/** A local storage in memory; `failWrites` makes every write throw as a full store does. */
class MemoryStorage {
  items = new Map<string, string>();
  failWrites = false;
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.items.set(key, value);
  }
}

let storage: MemoryStorage;
const open = () => new SafetyLog({ storage: () => storage, now: () => NOW, random: () => 0.5 });

beforeEach(() => {
  storage = new MemoryStorage();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('SafetyLog', () => {
  it('completes an entry with id and time, stores it and reads it back after a restart', () => {
    const entry = open().log({ action: 'simulation_run', vin: VIN, modId: 'bambi-mode', success: true, message: 'Simulated Bambi Mode' });
    expect(entry.id).toBe(`log-${NOW.getTime()}-iiiiiiiii`);
    expect(entry.timestamp).toEqual(NOW);
    const stored = JSON.parse(storage.getItem(SAFETY_LOG_KEY)!);
    expect(stored[0].timestamp).toBe('2025-01-31T14:05:09.123Z');

    const reloaded = open().getEntries();
    expect(reloaded).toEqual([entry]);
    expect(reloaded[0].timestamp).toBeInstanceOf(Date);
  });

  it('writes the entries of each kind with their messages', () => {
    const log = open();
    const entries = [
      log.logBackupCreated(VIN, '726_20250131_140509', ['BCM', 'IPC'], { path: '/b/726_20250131_140509.json' }),
      log.logModApplied(VIN, 'double-honk-delete', 'Double Honk Delete', true),
      log.logModApplied(VIN, 'double-honk-delete', 'Double Honk Delete', false, 'Not connected to vehicle.'),
      log.logVerification(VIN, 'BCM', '726-43-01', '02 10', '02 10'),
      log.logEmergencyRestore(VIN, '726_20250131_140509', true),
      log.logEmergencyRestore('', '726_20250131_140509', false),
    ];
    expect(entries.map(({ id: _id, timestamp: _t, ...rest }) => rest)).toEqual([
      {
        action: 'backup_created',
        vin: VIN,
        success: true,
        message: 'Backup 726_20250131_140509 created for modules: BCM, IPC',
        metadata: { path: '/b/726_20250131_140509.json', backupId: '726_20250131_140509', modules: ['BCM', 'IPC'] },
      },
      {
        action: 'mod_applied',
        vin: VIN,
        modId: 'double-honk-delete',
        success: true,
        message: 'Successfully applied mod: Double Honk Delete',
      },
      {
        action: 'mod_applied',
        vin: VIN,
        modId: 'double-honk-delete',
        success: false,
        message: 'Failed to apply mod: Double Honk Delete',
        error: { code: 'MOD_APPLICATION_FAILED', message: 'Not connected to vehicle.' },
      },
      {
        action: 'verification_passed',
        vin: VIN,
        module: 'BCM',
        success: true,
        message: 'Verification passed for BCM:726-43-02',
        metadata: { address: '726-43-01', expectedValue: '02 10', actualValue: '02 10' },
      },
      {
        action: 'emergency_restore',
        vin: VIN,
        success: true,
        message: 'Emergency restore completed from backup 726_20250131_140509',
        metadata: { backupId: '726_20250131_140509' },
      },
      {
        action: 'emergency_restore',
        vin: '',
        success: false,
        message: 'Emergency restore FAILED',
        metadata: { backupId: '726_20250131_140509' },
      },
    ]);
  });

  it('drops the oldest entry when the 10001st arrives', () => {
    const full = Array.from({ length: MAX_SAFETY_LOG_ENTRIES }, (_, i) => ({
      id: `log-${i}`,
      timestamp: NOW.toISOString(),
      action: 'simulation_run',
      vin: VIN,
      success: true,
      message: `Simulated ${i}`,
    }));
    storage.setItem(SAFETY_LOG_KEY, JSON.stringify(full));
    const log = open();
    const added = log.log({ action: 'simulation_run', vin: VIN, success: true, message: 'Simulated last' });
    const entries = log.getEntries();
    expect(entries).toHaveLength(MAX_SAFETY_LOG_ENTRIES);
    expect(entries[0].id).toBe('log-1');
    expect(entries[entries.length - 1]).toEqual(added);
    expect(JSON.parse(storage.getItem(SAFETY_LOG_KEY)!)).toHaveLength(MAX_SAFETY_LOG_ENTRIES);
  });

  it.each(['not json', '{"entries": []}'])('starts empty from the unreadable store %j', (text) => {
    storage.setItem(SAFETY_LOG_KEY, text);
    expect(open().getEntries()).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Failed to load safety logs from storage:', expect.anything());
  });

  it('keeps the entry in memory when the store refuses it', () => {
    storage.failWrites = true;
    const log = open();
    log.log({ action: 'simulation_run', vin: VIN, success: true, message: 'Simulated Bambi Mode' });
    expect(log.getEntries()).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith('Failed to save safety logs to storage:', expect.any(Error));
  });

  it('tells its listeners of every new entry until they leave', () => {
    const log = open();
    const listener = vi.fn();
    const off = log.onChange(listener);
    log.logVerification(VIN, 'BCM', '726-43-01', '02', '02');
    off();
    log.logVerification(VIN, 'BCM', '726-43-01', '02', '02');
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

import { describe, expect, it, vi } from 'vitest';
import type { BackupData, BlockData, WriteResult } from '../../bridge';
import { SafetyLog } from '../../services/safetyLog';
import { emergencyRestore, loadBackup, planRestore, type RestoreDeps } from './restoreFlow';

const VIN = '1FTFW1E50PFA12345';
const BACKUP: BackupData = {
  timestamp: '2025-01-31T14:05:09Z',
  module_id: '7d0',
  data: { module_id: '7D0', blocks: [{ block_number: 1, data: '0102' }] },
  metadata: { vin: VIN, adapter_info: null, user_notes: null },
};

/** A truck behind the core, which reaches the module on its own network. */
function truck(result: WriteResult | Error) {
  const events: string[] = [];
  const log = new SafetyLog({ storage: () => null });
  const deps: RestoreDeps = {
    conn: {
      isOperational: () => true,
      getVehicleInfo: () => ({ vin: VIN }) as never,
      readBlocks: async (module): Promise<BlockData[]> => {
        events.push(`read ${module}`);
        return [{ block_number: 1, data: '0103' }];
      },
    },
    readBackup: async () => BACKUP,
    restoreBackup: vi.fn(async (backup: BackupData) => {
      events.push(`restore ${backup.module_id}`);
      if (result instanceof Error) throw result;
      return result;
    }),
    log,
    restored: (module) => events.push(`mods checked on ${module}`),
  };
  return { deps, events, log };
}

describe('restore flow', () => {
  it('reads the module once, shows its network from the module table, and writes with one call', async () => {
    const t = truck({ success: true, backup_created: false, backup_path: null, verification_passed: true, errors: [], error_details: [] });
    const plan = await planRestore(await loadBackup('7D0_20250131_140509.json', t.deps), t.deps);
    expect(plan).toMatchObject({ module: '7D0', label: 'APIM (7D0)', network: 'HS-CAN', vinQuestion: null });
    expect(plan.changes.map((c) => [c.address, c.currentValue, c.newValue])).toEqual([['7D0-01-02', '03', '02']]);
    await emergencyRestore(plan, t.deps);
    expect(t.events).toEqual(['read 7D0', 'restore 7d0', 'mods checked on 7D0']);
    expect(t.log.getEntries()).toEqual([
      expect.objectContaining({ action: 'emergency_restore', vin: VIN, success: true, metadata: { backupId: '7D0_20250131_140509.json' } }),
    ]);
  });

  it.each([
    ['an answer with errors', { success: false, backup_created: false, backup_path: null, verification_passed: false, errors: ['a', 'b'], error_details: [] }, 'Restore failed: a; b'],
    ['a failed command', new Error('Safety manager not initialized. Connect adapter first.'), 'Restore failed: Safety manager not initialized. Connect adapter first.'],
  ])('an emergency restore ending in %s is logged as failed and rejects with the reason', async (_, result, text) => {
    const t = truck(result);
    const plan = await planRestore(await loadBackup('7D0_20250131_140509.json', t.deps), t.deps);
    await expect(emergencyRestore(plan, t.deps)).rejects.toThrow(text);
    expect(t.log.getEntries()).toEqual([expect.objectContaining({ success: false, message: 'Emergency restore FAILED' })]);
  });
});

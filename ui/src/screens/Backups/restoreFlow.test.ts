import { describe, expect, it, vi } from 'vitest';
import type { BackupData, BlockData, CANBus, WriteResult } from '../../bridge';
import { SafetyLog } from '../../services/safetyLog';
import { emergencyRestore, loadBackup, planRestore, type RestoreDeps } from './restoreFlow';

const VIN = '1FTFW1E50PFA12345';
const BACKUP: BackupData = {
  timestamp: '2025-01-31T14:05:09Z',
  module_id: '7d0',
  data: { module_id: '7D0', blocks: [{ block_number: 1, data: '0102' }] },
  metadata: { vin: VIN, adapter_info: null, user_notes: null },
};

/** A truck whose 7D0 answers only on `answersOn`; the adapter starts on MS-CAN. */
function truck(answersOn: CANBus, result: WriteResult | Error) {
  const events: string[] = [];
  let bus: CANBus = 'MS-CAN';
  const log = new SafetyLog({ storage: () => null });
  const deps: RestoreDeps = {
    conn: {
      isOperational: () => true,
      getVehicleInfo: () => ({ vin: VIN }) as never,
      getAdapterInfoCached: () => ({ activeBus: bus, firmwareVersion: '', voltage: 12.5 }),
      switchBus: async (to) => {
        events.push(`switch ${to}`);
        bus = to;
      },
      readBlocks: async (module): Promise<BlockData[]> => {
        events.push(`read ${module} on ${bus}`);
        if (bus !== answersOn) throw new Error(`Failed to read module ${module}: No data received`);
        return [{ block_number: 1, data: '0103' }];
      },
      exclusive: (work) => work(),
    },
    readBackup: async () => BACKUP,
    restoreBackup: vi.fn(async () => {
      events.push(`restore on ${bus}`);
      if (result instanceof Error) throw result;
      return result;
    }),
    log,
    restored: (module) => events.push(`mods checked on ${module}`),
  };
  return { deps, events, log };
}

describe('restore flow', () => {
  it('reads where the module is expected, then on the other network, and writes where it answered', async () => {
    const t = truck('MS-CAN', { success: true, backup_created: false, backup_path: null, verification_passed: true, errors: [], error_details: [] });
    const plan = await planRestore(await loadBackup('7D0_20250131_140509.json', t.deps), t.deps);
    expect(plan).toMatchObject({ module: '7D0', label: 'APIM (7D0)', network: 'MS-CAN', vinQuestion: null });
    expect(plan.changes.map((c) => [c.address, c.currentValue, c.newValue])).toEqual([['7D0-01-01', '03', '02']]);
    await emergencyRestore(plan, t.deps);
    // The write asks for its network again: the cached one may lag behind the adapter.
    expect(t.events).toEqual([
      'switch HS-CAN',
      'read 7D0 on HS-CAN',
      'switch MS-CAN',
      'read 7D0 on MS-CAN',
      'switch MS-CAN',
      'restore on MS-CAN',
      'mods checked on 7D0',
    ]);
    expect(t.log.getEntries()).toEqual([
      expect.objectContaining({ action: 'emergency_restore', vin: VIN, success: true, metadata: { backupId: '7D0_20250131_140509.json' } }),
    ]);
  });

  it.each([
    ['an answer with errors', { success: false, backup_created: false, backup_path: null, verification_passed: false, errors: ['a', 'b'], error_details: [] }, 'Restore failed: a; b'],
    ['a failed command', new Error('Safety manager not initialized. Connect adapter first.'), 'Restore failed: Safety manager not initialized. Connect adapter first.'],
  ])('an emergency restore ending in %s is logged as failed and rejects with the reason', async (_, result, text) => {
    const t = truck('HS-CAN', result);
    const plan = await planRestore(await loadBackup('7D0_20250131_140509.json', t.deps), t.deps);
    await expect(emergencyRestore(plan, t.deps)).rejects.toThrow(text);
    expect(t.log.getEntries()).toEqual([expect.objectContaining({ success: false, message: 'Emergency restore FAILED' })]);
    // back on the network the adapter was on
    expect(t.events.slice(t.events.indexOf('restore on HS-CAN'))).toContain('switch MS-CAN');
  });
});

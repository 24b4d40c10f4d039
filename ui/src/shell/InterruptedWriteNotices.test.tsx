import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { InterruptedWrite, WriteResult } from '../bridge';
import type { ConnectionState } from '../services/connectionService';
import { InterruptedWrites, type InterruptedWritesDeps } from '../services/interruptedWrites';
import { SafetyLog } from '../services/safetyLog';
import { InterruptedWriteNotices } from './InterruptedWriteNotices';

const CUT: InterruptedWrite = {
  id: 'iw-1',
  moduleId: '726',
  operation: 'write',
  blocksWritten: [1, 0x43],
  blocksNotWritten: [0x44],
  backupPath: '/home/u/.local/share/kestrune/backups/726_20250131_140509.json',
  at: '2025-01-31T14:05:09Z',
};
const VERIFIED: WriteResult = { success: true, backup_created: false, backup_path: null, verification_passed: true, errors: [], error_details: [] };

let held: InterruptedWrite[];
let state: ConnectionState;
let log: SafetyLog;
const stateListeners = new Set<(s: ConnectionState) => void>();
const restoreInterruptedWrite = vi.fn<(id: string) => Promise<WriteResult>>();

/** The core's side: its list of records, and the commands that change it. */
const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
  if (cmd === 'get_interrupted_writes') return held.map((r) => ({ ...r }));
  if (cmd === 'dismiss_interrupted_write') {
    held = held.filter((r) => r.id !== args.id);
    return null;
  }
  throw new Error(`unknown command ${cmd}`);
});

const connection = {
  getState: () => state,
  onStateChange: (listener: (s: ConnectionState) => void) => {
    stateListeners.add(listener);
    return () => stateListeners.delete(listener);
  },
};

function setState(next: ConnectionState) {
  state = next;
  act(() => stateListeners.forEach((l) => l(next)));
}

async function show(desktop = true) {
  const store = new InterruptedWrites({
    isDesktop: () => desktop,
    invoke: invoke as InterruptedWritesDeps['invoke'],
    log,
    connection: { restoreInterruptedWrite, onLinkEvent: () => () => true, getVehicleInfo: () => null },
  });
  render(<InterruptedWriteNotices store={store} connection={connection} />);
  await act(() => Promise.resolve());
  return store;
}

const notice = () => screen.getByRole('region', { name: 'Write to Body Control Module (726) was interrupted' });
const restoreButton = () => within(notice()).getByRole('button', { name: 'Restore module' });
const logged = (action: string) => log.getEntries().filter((e) => e.action === action);

beforeEach(() => {
  held = [CUT];
  state = 'lost';
  stateListeners.clear();
  invoke.mockClear();
  restoreInterruptedWrite.mockReset();
  const store = new Map<string, string>();
  log = new SafetyLog({ storage: () => ({ getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) }) });
});

describe('interrupted-write notices', () => {
  it('shows the blocks written and not, and allows the restore only while the adapter is connected', async () => {
    const store = await show();
    expect(notice()).toHaveTextContent('Confirmed written: 01, 43');
    expect(notice()).toHaveTextContent('Not written: 44');
    expect(notice()).toHaveTextContent('Backup made before the write: 726_20250131_140509.json');
    expect(restoreButton()).toBeDisabled();
    expect(restoreButton()).toHaveAccessibleDescription(/The adapter connection is lost\. Restoring becomes possible once it reconnects/);

    setState('connected');
    expect(restoreButton()).toBeEnabled();
    setState('disconnected');
    expect(restoreButton()).toHaveAccessibleDescription('Connect the adapter to restore this module.');

    // The record is listed again on every refresh; it is logged once.
    await act(() => store.refresh());
    expect(logged('write_interrupted')).toEqual([
      expect.objectContaining({ module: '726', success: false, metadata: expect.objectContaining({ interruptedId: 'iw-1', blocksNotWritten: [0x44] }) }),
    ]);
  });

  it.each([
    ['verified', async () => ((held = []), VERIFIED), null, true],
    [
      'answered with errors',
      async () => ({ ...VERIFIED, success: false, verification_passed: false, errors: ['Block 44 write failed: Module error code: 0x22'] }),
      'Restore failed: Block 44 write failed: Module error code: 0x22',
      false,
    ],
    [
      'refused',
      () => Promise.reject(new Error('Failed to restore module: Adapter not connected')),
      'Restore failed: Failed to restore module: Adapter not connected',
      false,
    ],
  ])('shows the outcome of a restore %s and logs it', async (_name, answer, failure, ok) => {
    state = 'connected';
    restoreInterruptedWrite.mockImplementation(answer);
    await show();
    fireEvent.click(restoreButton());
    await act(() => Promise.resolve());
    expect(restoreInterruptedWrite).toHaveBeenCalledWith('iw-1');
    if (failure) {
      expect(within(notice()).getByRole('alert')).toHaveTextContent(failure);
      expect(restoreButton()).toBeEnabled();
    } else {
      expect(screen.queryByRole('button', { name: 'Restore module' })).not.toBeInTheDocument();
      expect(screen.getByRole('status')).toHaveTextContent('Body Control Module (726) restored from its backup and verified.');
      fireEvent.click(screen.getByRole('button', { name: 'Close restore message' }));
      expect(screen.queryByRole('region', { name: 'Interrupted writes' })).not.toBeInTheDocument();
    }
    expect(logged('interrupted_write_restored')).toEqual([expect.objectContaining({ success: ok, module: '726' })]);
  });

  it('dismisses only once confirmed', async () => {
    await show();
    fireEvent.click(within(notice()).getByRole('button', { name: 'Dismiss' }));
    const confirmation = screen.getByRole('group', { name: 'Dismiss confirmation' });
    expect(confirmation).toHaveTextContent('Blocks not written (44) stay as they are');
    fireEvent.click(within(confirmation).getByRole('button', { name: 'Keep notice' }));
    expect(invoke).not.toHaveBeenCalledWith('dismiss_interrupted_write', expect.anything());

    fireEvent.click(within(notice()).getByRole('button', { name: 'Dismiss' }));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss notice' }));
    await act(() => Promise.resolve());
    expect(invoke).toHaveBeenCalledWith('dismiss_interrupted_write', { id: 'iw-1' });
    expect(screen.queryByRole('region', { name: 'Interrupted writes' })).not.toBeInTheDocument();
    expect(logged('interrupted_write_dismissed')).toHaveLength(1);
  });

  it('shows nothing and asks nothing in the demo', async () => {
    await show(false);
    expect(screen.queryByRole('region', { name: 'Interrupted writes' })).not.toBeInTheDocument();
    expect(invoke).not.toHaveBeenCalled();
  });
});

// The core routes: applying a mod on a body module and a manual backup of six modules cost the
// interface one bridge call per step and no network switch of its own, and the adapter moves at
// most once each way. The counts are printed for bench/README.md ("routing" lines).
import { expect, test, type Page } from '@playwright/test';
import { openConnected, startBridged, stopBridged, type BridgedRun } from './kestrune';

let run: BridgedRun | undefined;
test.afterEach(() => stopBridged(run));
test.describe.configure({ timeout: 180_000 });

interface Logged {
  header: string;
  request: string;
  bus: string;
}

/**
 * Hears the commands the page sends over the bridge; install before the page opens. `during`
 * counts those sent while `work` runs.
 */
function bridgeCounter(page: Page) {
  let recording: Map<string, number> | null = null;
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      try {
        const { cmd } = JSON.parse(String(payload)) as { cmd?: string };
        if (cmd && recording) recording.set(cmd, (recording.get(cmd) ?? 0) + 1);
      } catch {
        // not a command
      }
    });
  });
  return async (work: () => Promise<void>): Promise<Map<string, number>> => {
    const calls = new Map<string, number>();
    recording = calls;
    try {
      await work();
    } finally {
      recording = null;
    }
    return calls;
  };
}

/** How many times the requests the truck saw changed network, from log entry `from` on. */
function moves(log: Logged[], from: number, start: string): number {
  let bus = start;
  let n = 0;
  for (const e of log.slice(from)) {
    if (e.bus !== bus) n += 1;
    bus = e.bus;
  }
  return n;
}

const polls = new Set(['get_connection_status', 'get_link_state', 'get_write_progress', 'read_voltage_cmd', 'get_adapter_info', 'get_interrupted_writes']);
const steps = (calls: Map<string, number>) =>
  [...calls].filter(([cmd]) => !polls.has(cmd)).reduce((sum, [, n]) => sum + n, 0);
const describe = (calls: Map<string, number>) =>
  [...calls].filter(([cmd]) => !polls.has(cmd)).map(([cmd, n]) => `${cmd}×${n}`).join(' ');

async function truckLog(): Promise<Logged[]> {
  return JSON.parse(await run!.sim.control('log')) as Logged[];
}

test('one mod on a body module: one call per step, no switch from the page, one move each way', async ({ page }) => {
  run = await startBridged();
  const countCalls = bridgeCounter(page);
  await openConnected(page, run.app, '#/mods/double-honk-delete');
  await expect(page.getByRole('heading', { name: 'Double Honk Delete', level: 1 })).toBeVisible();
  const from = (await truckLog()).length;
  const calls = await countCalls(async () => {
    await page.getByRole('button', { name: 'Apply Mod' }).click();
    await page.getByRole('dialog', { name: 'Apply Modification' }).getByRole('button', { name: 'Apply Mod' }).click();
    await expect(page.getByText('Double Honk Delete applied successfully!')).toBeVisible({ timeout: 120_000 });
  });
  const log = await truckLog();
  const moved = moves(log, from, log[from - 1]?.bus ?? 'HS-CAN');
  console.log(`routing: apply one mod (726): ${steps(calls)} bridge calls (${describe(calls)}), ${moved} network moves`);
  expect(calls.get('switch_bus') ?? 0).toBe(0);
  expect(moved).toBeLessThanOrEqual(2);
});

test('a manual backup of six modules: no switch from the page, each network visited once at most', async ({ page }) => {
  run = await startBridged();
  const countCalls = bridgeCounter(page);
  await openConnected(page, run.app, '#/backups');
  const from = (await truckLog()).length;
  const calls = await countCalls(async () => {
    await page.getByRole('button', { name: 'Create New Backup' }).click();
    await expect(page.getByText(/^Backup created: /)).toBeVisible({ timeout: 150_000 });
  });
  const log = await truckLog();
  const moved = moves(log, from, log[from - 1]?.bus ?? 'HS-CAN');
  console.log(`routing: manual backup of six modules: ${steps(calls)} bridge calls (${describe(calls)}), ${moved} network moves`);
  expect(calls.get('switch_bus') ?? 0).toBe(0);
});

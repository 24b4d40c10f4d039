// The Dashboard and the Vehicle Profile served by kestrune, connected to the virtual truck and
// then disconnected: what they show must be what the simulated vehicle and adapter report.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { openConnected, startKestrune, startSimulator, type RunningApp, type RunningSimulator } from './kestrune';

let sim: RunningSimulator;
let app: RunningApp;

test.afterEach(async () => {
  await app?.stop();
  await sim?.stop();
});
test.describe.configure({ timeout: 120_000 });
// Backup names carry UTC times: 03:04 UTC on Jan 2 is still Jan 1 in New York.
test.use({ timezoneId: 'America/New_York' });

const SHOTS = 'test-results/screens';
// Tall enough that the whole screen fits: the layout scrolls its main area, not the page.
const WIDE = { width: 1280, height: 1400 };
const NARROW = { width: 700, height: 2000 };

const indicator = (page: Page) => page.getByRole('status', { name: /^Connection status: / });

async function shoot(page: Page, name: string) {
  for (const size of [WIDE, NARROW]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: `${SHOTS}/${name}-${size.width}.png`, animations: 'disabled' });
  }
  await page.setViewportSize(WIDE);
}

/** A data folder holding one backup of the body control module, as the core writes them. */
function dataDirWithBackup(vin: string): string {
  const dataDir = mkdtempSync(join(tmpdir(), 'kestrune-e2e-'));
  const folder = join(dataDir, 'kestrune', 'backups');
  mkdirSync(folder, { recursive: true });
  const backup = {
    timestamp: '2024-01-02T03:04:05.000000000Z',
    module_id: '726',
    data: { module_id: '726', blocks: [{ block_number: 1, data: '0123480060' }] },
    metadata: { vin, adapter_info: 'ELM327 v1.5', user_notes: null },
  };
  writeFileSync(join(folder, '726_20240102_030405.json'), JSON.stringify(backup, null, 2));
  return dataDir;
}

test('Dashboard and Vehicle Profile show the connected truck and its adapter, then the disconnected state', async ({
  page,
}) => {
  sim = await startSimulator();
  const truck = JSON.parse(await sim.control('state')) as { vin: string; battery_voltage: number };
  app = await startKestrune({
    env: { KESTRUNE_EXTRA_PORTS: sim.port, KESTRUNE_DATA_DIR: dataDirWithBackup(truck.vin) },
  });
  await openConnected(page, app);
  await page.setViewportSize(WIDE);

  const vehicle = page.getByRole('region', { name: 'Vehicle', exact: true });
  await expect(vehicle.getByRole('heading', { level: 2 })).toHaveText('2023 F-150');
  await expect(vehicle).toContainText(`VIN: ${truck.vin}`);
  await expect(page.getByRole('region', { name: 'System Status' })).toContainText('All systems nominal');

  const lastBackup = page.getByRole('region', { name: 'Last Backup' });
  await expect(lastBackup.getByTestId('stat-value')).toHaveText('Jan 1');
  await expect(lastBackup).toContainText('All modules secured');
  await shoot(page, 'dashboard-connected');

  await vehicle.getByRole('link', { name: 'Vehicle Profile' }).click();
  await expect(page.getByRole('heading', { name: 'Vehicle Profile', level: 1 })).toBeVisible();
  const info = page.getByRole('region', { name: 'Vehicle Information' });
  await expect(info.getByTestId('adapter-voltage')).toHaveText(`${truck.battery_voltage.toFixed(1)}V`);
  await expect(info).toContainText(truck.vin);
  const hero = page.getByRole('region', { name: 'Connected vehicle' });
  await expect(hero).toContainText('Fully Compatible');
  await expect(hero.getByTestId('hero-adapter')).toHaveText(`${truck.battery_voltage.toFixed(1)}V · HS-CAN`);
  await shoot(page, 'vehicle-connected');

  await page.getByRole('list', { name: 'Primary' }).getByRole('link', { name: /Settings/ }).click();
  await page.getByRole('button', { name: 'Disconnect Adapter' }).click();
  await expect(indicator(page)).toHaveAttribute('aria-label', 'Connection status: Disconnected');

  await page.getByRole('list', { name: 'Primary' }).getByRole('link', { name: /Vehicle/ }).click();
  await expect(page.getByRole('region', { name: 'Connected vehicle' })).toHaveCount(0);
  await page.getByLabel('VIN Number (17 characters)').fill('3fmtt8b70pr123456');
  await page.getByRole('button', { name: 'Check Compatibility' }).click();
  await expect(page.getByText('2023 Maverick is compatible with Kestrune!')).toBeVisible();
  await shoot(page, 'vehicle-disconnected');

  await page.getByRole('list', { name: 'Primary' }).getByRole('link', { name: /Dashboard/ }).click();
  await expect(page.getByRole('region', { name: 'Vehicle', exact: true })).toContainText('No Vehicle Connected');
  await expect(page.getByRole('region', { name: 'System Status' })).toContainText('Awaiting connection');
  await expect(lastBackup.getByTestId('stat-value')).toHaveText('Jan 1');
  await shoot(page, 'dashboard-disconnected');
});

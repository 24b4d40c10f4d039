// The interface served by kestrune itself, connected through the bridge to the virtual adapter.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { openConnected as openAt, startBridged, stopBridged, type RunningApp, type RunningSimulator } from './kestrune';

// Each test gets its own adapter, core and empty data folder.
let sim: RunningSimulator;
let app: RunningApp;
test.beforeEach(async () => {
  ({ sim, app } = await startBridged());
});
test.afterEach(() => stopBridged({ sim, app }));
test.describe.configure({ timeout: 90_000 });

const indicator = (page: Page) => page.getByRole('status', { name: /^Connection status: / });

const openConnected = (page: Page, path = '') => openAt(page, app, path);

function backupModules(): string[] {
  try {
    return readdirSync(join(app.dataDir, 'kestrune', 'backups'))
      .filter((f) => f.endsWith('.json'))
      .map((f) => f.split('_')[0])
      .sort();
  } catch {
    return [];
  }
}

test('connects automatically, shows the vehicle and voltage, and backs up 726, 720 and 7D0', async ({ page }) => {
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await openConnected(page);
  await expect(page.getByText('Demo', { exact: true })).toHaveCount(0);
  await expect(page.getByText('Connected: 2023 Ford F-150')).toBeVisible();
  await expect(page.getByTestId('connection-vehicle')).toHaveText('2023 Ford F-150');
  await expect(page.getByTestId('connection-voltage')).toHaveText(/^1\d\.\dV$/);
  await page.screenshot({ path: 'test-results/screens/bridged-connected.png', animations: 'disabled' });
  // The first connection to a vehicle without backups saves these three modules.
  await expect.poll(backupModules, { timeout: 30_000 }).toEqual(['720', '726', '7D0']);
  expect(problems).toEqual([]);
});

test('the bus button switches the adapter to MS-CAN and back', async ({ page }) => {
  await openConnected(page);
  const bus = page.getByTestId('connection-bus');
  await expect(bus).toHaveText('HS-CAN');
  await bus.click();
  await expect(bus).toHaveText('MS-CAN');
  await expect(bus).toHaveAttribute('title', 'Click to switch to HS-CAN');
  // The 2-second refresh reads the adapter again and must agree.
  await page.waitForTimeout(2500);
  await expect(bus).toHaveText('MS-CAN');
  await bus.click();
  await expect(bus).toHaveText('HS-CAN');
});

test('settings disconnects and reconnects', async ({ page }) => {
  await openConnected(page, '#/settings');
  // The simulator's pseudo-terminal, named by its kind.
  const label = 'Virtual adapter (pseudo-terminal)';
  const adapter = `${label} — ${sim.port}`;
  await expect(page.getByTestId('settings-connected')).toHaveText(`Connected to ${label}`);
  await expect(page.getByRole('combobox', { name: 'Select Adapter' })).toBeDisabled();

  await page.getByRole('button', { name: 'Disconnect Adapter' }).click();
  await expect(page.getByText('Disconnected from adapter')).toBeVisible();
  await expect(indicator(page)).toHaveAttribute('aria-label', 'Connection status: Disconnected');
  await expect(page.getByTestId('connection-vehicle')).toHaveCount(0);

  await page.getByRole('combobox', { name: 'Select Adapter' }).selectOption({ label: adapter });
  await page.getByRole('button', { name: 'Connect to Adapter' }).click();
  await expect(indicator(page)).toHaveAttribute('aria-label', 'Connection status: Connected', { timeout: 60_000 });
  await expect(page.getByRole('status').filter({ hasText: `Connected to ${label}` })).toBeVisible();
  await expect(page.getByTestId('connection-vehicle')).toHaveText('2023 Ford F-150');
});

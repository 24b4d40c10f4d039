// The Diagnostics screen served by kestrune against the virtual truck, and in demo mode.
import { readFileSync } from 'node:fs';
import { expect, test, type Page } from '@playwright/test';
import { openConnected, startBridged, stopBridged, type RunningApp, type RunningSimulator } from './kestrune';

const SHOTS = 'test-results/screens';
const TABS = ['Troubleshoot', 'DTC Scanner', 'Code Lookup', 'Live Data', 'I/M Readiness', 'Vehicle Info'];

test.describe('against the simulated truck', () => {
  let sim: RunningSimulator;
  let app: RunningApp;
  test.beforeEach(async () => {
    ({ sim, app } = await startBridged());
  });
  test.afterEach(() => stopBridged({ sim, app }));
  test.describe.configure({ timeout: 150_000 });

  async function openTab(page: Page, tab: string) {
    await openConnected(page, app, '#/diagnostics');
    await page.getByRole('tab', { name: tab }).click();
  }

  /** Opens a row whose first button shows or hides its content, unless it is open already. */
  async function open(row: ReturnType<Page['getByTestId']>) {
    const head = row.getByRole('button').first();
    if ((await head.getAttribute('aria-expanded')) === 'false') await head.click();
  }

  const storedCodes = async (module: string) => {
    const state = JSON.parse(await sim.control('state')) as {
      modules: { address: string; dtcs?: { stored: string[] } }[];
    };
    return state.modules.find((m) => m.address === module)?.dtcs?.stored ?? [];
  };

  test('scans in each mode, opens a freeze frame and clears the PCM after typing CLEAR', async ({ page }) => {
    await openTab(page, 'DTC Scanner');
    const pcm = page.getByTestId('module-7E0');
    const bcm = page.getByTestId('module-726');

    await page.getByRole('button', { name: 'Scan Vehicle' }).click();
    await expect(pcm).toBeVisible({ timeout: 90_000 });
    await expect(page.getByRole('button', { name: 'Scan Vehicle' })).toBeEnabled({ timeout: 90_000 });
    // The body module refuses the OBD probe; its codes come from the diagnostic services (B1318
    // is stored with two failure types and counts once).
    await expect(bcm).toContainText('2 DTCs');
    await open(pcm);
    await expect(pcm).toContainText('P0300');
    await expect(pcm).not.toContainText('P0171');
    await page.screenshot({ path: `${SHOTS}/diagnostics-scanner.png`, animations: 'disabled' });

    await open(pcm.getByRole('listitem').filter({ hasText: 'P0300' }));
    await expect(pcm.getByText('Freeze Frame Data')).toBeVisible({ timeout: 30_000 });
    // P0300 set the truck's freeze frame: its values, not a spinner
    await expect(pcm.getByText('RPM', { exact: true })).toBeVisible({ timeout: 30_000 });

    await page.getByRole('radio', { name: 'Pending' }).check();
    await page.getByRole('button', { name: 'Scan Vehicle' }).click();
    await expect(page.getByRole('button', { name: 'Scan Vehicle' })).toBeEnabled({ timeout: 90_000 });
    await open(pcm);
    await expect(pcm).toContainText('P0171');

    await page.getByRole('radio', { name: 'All Codes' }).check();
    await page.getByRole('button', { name: 'Scan Vehicle' }).click();
    await expect(page.getByRole('button', { name: 'Scan Vehicle' })).toBeEnabled({ timeout: 90_000 });
    await open(pcm);
    await expect(pcm).toContainText('P0171');
    await expect(pcm).toContainText('P0174');

    expect(await storedCodes('7E0')).not.toEqual([]);
    await pcm.getByRole('button', { name: 'Clear Codes' }).click();
    const confirm = pcm.getByRole('alertdialog', { name: 'Clear all DTCs from this module?' });
    await expect(confirm.getByRole('button', { name: 'Clear' })).toBeDisabled();
    await confirm.getByRole('textbox', { name: 'Type CLEAR to confirm' }).fill('CLEAR');
    await confirm.getByRole('button', { name: 'Clear' }).click();
    await expect.poll(() => storedCodes('7E0'), { timeout: 30_000 }).toEqual([]);
    await expect(pcm).not.toContainText('P0300', { timeout: 30_000 });
  });

  test('a body code says its module keeps no freeze frame, and every tab shows the same scan', async ({ page }) => {
    await openTab(page, 'DTC Scanner');
    await page.getByRole('button', { name: 'Scan Vehicle' }).click();
    await expect(page.getByTestId('scan-summary')).toBeVisible({ timeout: 90_000 });
    const bcm = page.getByTestId('module-726');
    const pcm = page.getByTestId('module-7E0');

    // B1081 (door ajar) is the body module's: no engine freeze frame opens for it
    await open(bcm);
    await bcm.getByRole('button', { name: /B1081/ }).click();
    await expect(bcm.getByText(/The BCM keeps no freeze frame/)).toBeVisible();
    await expect(bcm.getByText('Loading freeze frame...')).toHaveCount(0);
    await expect(bcm.getByText('RPM', { exact: true })).toHaveCount(0);

    // an engine code that did not set the stored frame ends in words, not a spinner
    await open(pcm);
    await pcm.getByRole('button', { name: /P0174/ }).click();
    await expect(pcm.getByText(/No freeze frame stored for P0174/)).toBeVisible({ timeout: 30_000 });
    await page.screenshot({ path: `${SHOTS}/diagnostics-no-freeze-frame.png`, animations: 'disabled' });

    // the vehicle information lists the scanner's modules: the body module with its codes is FAULT
    await page.getByRole('tab', { name: 'Vehicle Info' }).click();
    await expect(page.getByText('1FTFW1E50PFA12345').first()).toBeVisible({ timeout: 30_000 });
    await expect(page.getByRole('row').filter({ hasText: '0x726' })).toContainText('FAULT');
    await expect(page.getByRole('progressbar', { name: 'Module scan progress' })).toHaveCount(0);
  });

  test('streams live data with its plot and exports the recording as CSV', async ({ page }) => {
    await openTab(page, 'Live Data');
    await page.getByRole('button', { name: 'Start Live Data' }).click();
    await page.getByRole('button', { name: 'Record' }).click();
    await expect(page.getByText(/Recording: [1-9]\d* samples/)).toBeVisible({ timeout: 30_000 });
    await expect(page.getByRole('region', { name: 'Plot' }).locator('canvas').first()).toBeVisible();
    await page.waitForTimeout(3000);
    await page.screenshot({ path: `${SHOTS}/diagnostics-live.png`, animations: 'disabled' });
    await page.getByRole('button', { name: 'Stop Recording' }).click();

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: /^Export CSV/ }).click(),
    ]);
    const lines = readFileSync((await download.path())!, 'utf8').trim().split('\n');
    expect(lines[0]).toMatch(/^Timestamp/);
    expect(lines.length).toBeGreaterThan(2);
  });

  test('picks two more standard values: their tiles, their plot lines and their CSV columns', async ({ page }) => {
    await openTab(page, 'Live Data');
    await page.getByRole('button', { name: 'Choose values' }).click();
    const picker = page.getByRole('region', { name: 'More values' });
    // the engine module's supported values, by group, with a search
    await expect(picker.getByRole('group', { name: 'Oxygen sensors' })).toBeVisible({ timeout: 30_000 });
    await picker.getByRole('searchbox', { name: 'Search values' }).fill('wide band');
    await picker.getByRole('checkbox', { name: /^Oxygen sensor 1 \(wide band, voltage\)/ }).check();
    await picker.getByRole('searchbox', { name: 'Search values' }).fill('tank');
    await picker.getByRole('checkbox', { name: /^Fuel tank level/ }).check();
    await expect(page.getByRole('button', { name: 'Choose values (2)' })).toBeVisible();

    await page.getByRole('button', { name: 'Start Live Data' }).click();
    const tiles = page.getByRole('list', { name: 'Chosen values' });
    for (const name of ['Oxygen sensor 1 (wide band, voltage): Equivalence ratio', 'Oxygen sensor 1 (wide band, voltage): Voltage', 'Fuel tank level']) {
      await expect(tiles.getByRole('listitem', { name })).toContainText(/\d/, { timeout: 30_000 });
      await expect(
        page.getByRole('group', { name: 'Values to plot' }).getByRole('button', { name, exact: true }),
      ).toHaveAttribute('aria-pressed', 'true');
    }
    await expect(page.getByRole('region', { name: 'Plot' }).locator('canvas').first()).toBeVisible();

    await page.getByRole('button', { name: 'Record' }).click();
    await expect(page.getByText(/Recording: ([3-9]|\d{2,}) samples/)).toBeVisible({ timeout: 30_000 });
    await page.screenshot({ path: `${SHOTS}/diagnostics-live-extras.png`, animations: 'disabled' });
    await page.getByRole('button', { name: 'Stop Recording' }).click();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: /^Export CSV/ }).click(),
    ]);
    const [header, ...rows] = readFileSync((await download.path())!, 'utf8').trim().split('\n');
    expect(header).toMatch(/^Timestamp,RPM,/);
    expect(header.endsWith(
      ',"Oxygen sensor 1 (wide band, voltage): Equivalence ratio (ratio)","Oxygen sensor 1 (wide band, voltage): Voltage (V)",Fuel tank level (%)',
    )).toBe(true);
    // every row carries the three values read in its cycle
    expect(rows.length).toBeGreaterThan(2);
    for (const row of rows) expect(row.split(',').slice(-3).every((v) => /^-?\d/.test(v))).toBe(true);

    // the choice is kept for the next run
    await page.reload();
    await page.getByRole('tab', { name: 'Live Data' }).click();
    await expect(page.getByRole('button', { name: 'Choose values (2)' })).toBeVisible();
  });

  test('readiness, the quick troubleshoot on both networks and the vehicle information', async ({ page }) => {
    await openTab(page, 'I/M Readiness');
    await page.getByRole('button', { name: 'Read Monitors' }).click();
    await expect(page.getByText(/Ready for Inspection/)).toBeVisible({ timeout: 60_000 });
    await page.screenshot({ path: `${SHOTS}/diagnostics-readiness.png`, animations: 'disabled' });

    await page.getByRole('tab', { name: 'Troubleshoot' }).click();
    await page.getByRole('button', { name: 'Run Full Scan' }).click();
    // A body module on MS-CAN, found although it refuses the OBD probe, with its code.
    await expect(page.getByText('0x726 · MS-CAN')).toBeVisible({ timeout: 120_000 });
    await expect(page.getByText('0x7E0 · HS-CAN')).toBeVisible();
    await page.getByText('0x726 · MS-CAN').click();
    await expect(page.getByText('B1081').first()).toBeVisible();
    await page.screenshot({ path: `${SHOTS}/diagnostics-troubleshoot.png`, animations: 'disabled' });

    await page.getByRole('tab', { name: 'Vehicle Info' }).click();
    await expect(page.getByText('1FTFW1E50PFA12345').first()).toBeVisible({ timeout: 60_000 });
    await page.screenshot({ path: `${SHOTS}/diagnostics-info.png`, animations: 'disabled' });
  });
});

test('demo mode: every diagnostics tab shows content', async ({ page }) => {
  test.setTimeout(90_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto('#/diagnostics');
  await expect(page.getByRole('status', { name: 'Connection status: Connected (Demo Mode)' })).toBeVisible({
    timeout: 30_000,
  });
  for (const tab of TABS) {
    await page.getByRole('tab', { name: tab }).click();
    const panel = page.getByRole('tabpanel');
    await expect(panel).toBeVisible();
    await expect(panel).not.toBeEmpty();
  }
  await page.getByRole('tab', { name: 'Code Lookup' }).click();
  await expect(page.getByText('Showing all 283 codes')).toBeVisible();
  await page.screenshot({ path: `${SHOTS}/diagnostics-reference.png`, animations: 'disabled' });
});

// The adapter unplugged under a running application, served by kestrune against the virtual truck:
// the header and the page say the connection is lost, the core reconnects by itself once the
// adapter is back, and a write the loss cut off is restored from its notice. Every journey checks
// the simulated module's bytes afterwards.
import { expect, test, type Page } from '@playwright/test';
import { openConnected, startBridged, stopBridged, withByte, type RunningApp, type RunningSimulator } from './kestrune';

let sim: RunningSimulator;
let app: RunningApp;
test.beforeEach(async () => {
  ({ sim, app } = await startBridged());
});
test.afterEach(() => stopBridged({ sim, app }));
test.describe.configure({ timeout: 150_000 });

const SHOTS = 'test-results/screens';
// The core looks at its link every couple of seconds and an exchange that fails marks it at once.
const NOTICED = { timeout: 10_000 };
// Coming back takes the core's reconnection: opening the port again and setting the adapter up.
const RECONNECTED = { timeout: 60_000 };

const indicator = (page: Page) => page.getByRole('status', { name: /^Connection status: / });
const status = (page: Page, text: string) =>
  expect(indicator(page)).toHaveAttribute('aria-label', `Connection status: ${text}`, text === 'Connected' ? RECONNECTED : NOTICED);

interface LogEntry {
  action: string;
  success: boolean;
  module?: string;
}
const safetyLog = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('kestrune_safety_log') ?? '[]') as LogEntry[]);

function watchPageErrors(page: Page): string[] {
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  return problems;
}

test('live data says the connection is lost while the adapter is unplugged, and goes on once it is back', async ({ page }) => {
  const problems = watchPageErrors(page);
  await openConnected(page, app, '#/diagnostics');
  await page.getByRole('tab', { name: 'Live Data' }).click();
  await page.getByRole('button', { name: 'Start Live Data' }).click();
  const counter = page.getByText(/^\d+ samples$/);
  const samples = async () => Number.parseInt((await counter.textContent()) ?? '0', 10);
  await expect.poll(samples, { timeout: 30_000 }).toBeGreaterThan(0);

  expect(await sim.control('unplug')).toBe('OK');
  await status(page, 'Connection lost');
  await expect(page.getByTestId('connection-lost')).toHaveText('Waiting for the adapter to come back');
  const panel = page.getByRole('tabpanel');
  await expect(panel.getByText('Connection lost', { exact: true })).toBeVisible();
  await expect(panel.getByText(/resumes by itself when the adapter is back/)).toBeVisible();
  // The page knows the adapter is gone: it does not blame the engine module.
  await expect(panel.getByText('No data from the engine module')).toHaveCount(0);
  await page.screenshot({ path: `${SHOTS}/live-connection-lost.png`, animations: 'disabled' });
  const whileLost = await samples();

  expect(await sim.control('plug')).toBe('OK');
  await status(page, 'Connected');
  await expect(panel.getByText('Connection lost', { exact: true })).toHaveCount(0);
  await expect.poll(samples, { timeout: 30_000 }).toBeGreaterThan(whileLost);
  await expect(page.getByTestId('live-value-rpm')).toBeVisible();
  expect(problems).toEqual([]);
});

test('a write cut off by unplugging leaves a notice until "Restore module" puts the module back', async ({ page }) => {
  const problems = watchPageErrors(page);
  const before = { DE01: (await sim.block('726', 'DE01'))!, DE03: (await sim.block('726', 'DE03'))! };
  await openConnected(page, app, '#/asbuilt');
  await page.getByRole('button', { name: /^Module/ }).click();
  await page.getByRole('combobox', { name: 'Search modules' }).fill('body');
  await page.getByRole('listbox', { name: 'Modules' }).getByRole('option', { name: /BCM/ }).click();
  await page.getByRole('button', { name: 'Read Module' }).click();
  await expect(page.getByText(/^Read \d+ blocks from /)).toBeVisible({ timeout: 60_000 });

  // One byte in block 01 and one in block 03: the adapter goes away once block 01 is answered.
  const other = (hex: string) => (hex.slice(2, 4) === '7E' ? '7F' : '7E');
  await page.getByRole('textbox', { name: 'Byte 726-01-02' }).fill(other(before.DE01));
  await page.getByRole('textbox', { name: 'Byte 726-03-02' }).fill(other(before.DE03));
  expect(await sim.control('after-write 726 1 unplug')).toBe('OK');
  await page.getByRole('button', { name: 'Write Changes' }).click();
  await page.getByRole('button', { name: 'Write to Module' }).click();

  const notice = page.getByRole('region', { name: 'Write to Body Control Module (726) was interrupted' });
  await expect(notice).toBeVisible({ timeout: 60_000 });
  await expect(notice).toContainText('Confirmed written: 01');
  await expect(notice).toContainText('Not written: 03');
  expect(await sim.block('726', 'DE01')).toBe(withByte(before.DE01, 1, other(before.DE01)));
  expect(await sim.block('726', 'DE03')).toBe(before.DE03);
  await status(page, 'Connection lost');
  const restore = notice.getByRole('button', { name: 'Restore module' });
  await expect(restore).toBeDisabled();
  await page.screenshot({ path: `${SHOTS}/interrupted-write-notice.png`, animations: 'disabled' });

  // The notice is the core's record, not the page's: it is there after a reload too.
  await page.reload();
  await expect(notice).toBeVisible({ timeout: 30_000 });

  expect(await sim.control('plug')).toBe('OK');
  await status(page, 'Connected');
  await expect(restore).toBeEnabled();
  await restore.click();
  await expect(
    page.getByRole('status').filter({ hasText: 'Body Control Module (726) restored from its backup and verified.' }),
  ).toBeVisible({ timeout: 60_000 });
  await expect(notice).toHaveCount(0);

  expect(await sim.block('726', 'DE01')).toBe(before.DE01);
  expect(await sim.block('726', 'DE03')).toBe(before.DE03);
  const log = await safetyLog(page);
  expect(log).toContainEqual(expect.objectContaining({ action: 'write_interrupted', success: false, module: '726' }));
  expect(log).toContainEqual(expect.objectContaining({ action: 'interrupted_write_restored', success: true, module: '726' }));
  expect(problems).toEqual([]);
});

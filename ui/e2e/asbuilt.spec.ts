// The As-Built editor served by kestrune against the virtual truck: each journey checks the
// bytes the simulated modules hold afterwards.
import { readFileSync } from 'node:fs';
import { expect, test, type Page } from '@playwright/test';
import { openConnected, startBridged, stopBridged, type RunningApp, type RunningSimulator, withByte } from './kestrune';

let sim: RunningSimulator;
let app: RunningApp;
test.beforeEach(async () => {
  ({ sim, app } = await startBridged());
});
test.afterEach(() => stopBridged({ sim, app }));
test.describe.configure({ timeout: 120_000 });

const SHOTS = 'test-results/screens';

const openEditor = (page: Page) => openConnected(page, app, '#/asbuilt');

async function readModule(page: Page, search: string, name: RegExp) {
  await page.getByRole('button', { name: /^Module/ }).click();
  await page.getByRole('combobox', { name: 'Search modules' }).fill(search);
  await page.getByRole('listbox', { name: 'Modules' }).getByRole('option', { name }).click();
  await page.getByRole('button', { name: 'Read Module' }).click();
  await expect(page.getByText(/^Read \d+ blocks from /)).toBeVisible({ timeout: 60_000 });
}

test('shows every block the BCM holds, block 43 among them, with the gaps, and exports them all', async ({ page }) => {
  const block43 = (await sim.block('726', 'DE43'))!;
  await openEditor(page);

  // Chosen from the keyboard: open, search, Enter.
  const picker = page.getByRole('button', { name: /^Module/ });
  await picker.focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.type('body');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('button', { name: 'Module: 726 BCM' })).toBeFocused();
  await page.getByRole('button', { name: 'Read Module' }).click();
  await expect(page.getByText(/^Read \d+ blocks from BCM \(726\)$/)).toBeVisible({ timeout: 60_000 });

  const region = page.getByRole('region', { name: 'Block 43' });
  await expect(region).toBeVisible();
  await expect(region.getByTestId('raw-data')).toHaveText(block43.toUpperCase());
  await expect(page.getByTestId('block-gap').first()).toHaveText(/^blocks? [0-9A-F]{2}(–[0-9A-F]{2})? not held by the module$/);
  await region.scrollIntoViewIfNeeded();
  await page.screenshot({ path: `${SHOTS}/asbuilt-block43.png`, animations: 'disabled' });

  // A block the module lacks is said plainly; bad input too.
  const field = page.getByRole('textbox', { name: 'Read block' });
  await field.fill('zz');
  await page.getByRole('button', { name: 'Read', exact: true }).click();
  await expect(page.getByRole('alert')).toHaveText('Enter a block number from 01 to FF (hex)');
  await field.fill('FE');
  await page.getByRole('button', { name: 'Read', exact: true }).click();
  await expect(page.getByRole('alert')).toHaveText('The BCM (726) does not hold block FE', { timeout: 30_000 });

  const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export' }).click()]);
  const exported = JSON.parse(readFileSync((await file.path())!, 'utf8')) as { blocks: { block: number; data: string }[] };
  expect(exported.blocks.find((b) => b.block === 0x43)?.data.replace(/ /g, '').toUpperCase()).toBe(block43.toUpperCase());
});

test('reads the BCM, changes one byte and writes it with its backup', async ({ page }) => {
  const original = (await sim.block('726', 'DE03'))!;
  await openEditor(page);
  await page.screenshot({ path: `${SHOTS}/asbuilt-empty.png`, animations: 'disabled' });
  await readModule(page, 'body', /BCM/);
  await page.screenshot({ path: `${SHOTS}/asbuilt-loaded.png`, animations: 'disabled' });

  const byte = page.getByRole('textbox', { name: 'Byte 726-03-02' });
  await byte.fill('7E');
  const block = page.getByRole('region', { name: 'Block 03' });
  await expect(block.getByText('MODIFIED')).toBeVisible();
  await expect(page.getByText('1 byte modified')).toBeVisible();

  await page.getByRole('button', { name: 'Write Changes' }).click();
  const changes = page.getByRole('table', { name: 'Changes to write' });
  await expect(changes).toContainText('726-03-02');
  await page.screenshot({ path: `${SHOTS}/asbuilt-confirm.png`, animations: 'disabled' });
  await page.getByRole('button', { name: 'Write to Module' }).click();
  await expect(page.getByText(/^Wrote 1 change\(s\) to BCM$/)).toBeVisible({ timeout: 60_000 });

  expect(await sim.block('726', 'DE03')).toBe(withByte(original, 1, '7E'));
  await expect(block.getByText('MODIFIED')).toHaveCount(0);
});

test('after a BCM read, live data shows engine values without a reconnect', async ({ page }) => {
  await openEditor(page);
  await readModule(page, 'body', /BCM/);
  // The core put the adapter on the body module's network; the header only tells it.
  const bus = page.getByTestId('connection-bus');
  await expect(bus).toHaveText('MS-CAN', { timeout: 10_000 });

  await page.getByRole('list', { name: 'Primary' }).getByRole('link', { name: /Diagnostics/ }).click();
  await page.getByRole('tab', { name: 'Live Data' }).click();
  await page.getByRole('button', { name: 'Start Live Data' }).click();
  const counter = page.getByText(/^\d+ samples$/);
  await expect.poll(async () => Number.parseInt((await counter.textContent()) ?? '0', 10), { timeout: 30_000 }).toBeGreaterThan(0);
  await expect(page.getByTestId('live-value-rpm')).toBeVisible();
  await expect(page.getByRole('tabpanel').getByText('No data from the engine module')).toHaveCount(0);
  await expect(bus).toHaveText('HS-CAN', { timeout: 10_000 });
  await expect(page.getByRole('status', { name: 'Connection status: Connected' })).toBeVisible();
});

test('stages the Double-Honk Delete preset on block 43 and writes it', async ({ page }) => {
  const original = (await sim.block('726', 'DE43'))!;
  await openEditor(page);
  const presets = page.getByRole('group', { name: 'Preset cards' });
  await presets.getByRole('button', { name: /Double-Honk Delete/ }).click();
  await page.getByRole('region', { name: 'Double-Honk Delete details' }).getByRole('button', { name: 'Apply Preset' }).click();
  await expect(page.getByText(/Preset "Double-Honk Delete" staged on real data/)).toBeVisible({ timeout: 60_000 });
  await expect(page.getByRole('table', { name: 'Changes to write' })).toContainText('726-43-02');

  await page.getByRole('button', { name: 'Write to Module' }).click();
  await expect(page.getByText(/^Wrote \d+ change\(s\) to BCM$/)).toBeVisible({ timeout: 60_000 });
  expect(await sim.block('726', 'DE43')).toBe(withByte(original, 1, '02'));
});

test('exports the cluster, imports the file again and compares two exports', async ({ page }) => {
  await openEditor(page);
  await readModule(page, '720', /IPC/);

  const download = async () => {
    const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export' }).click()]);
    expect(file.suggestedFilename()).toMatch(/^asbuilt-720-IPC-\d{4}-\d\d-\d\d\.json$/);
    return (await file.path())!;
  };
  const before = await download();
  const exported = JSON.parse(readFileSync(before, 'utf8')) as { module: string; blocks: { block: number; data: string }[] };
  expect(exported.module).toBe('720');
  expect(exported.blocks.find((b) => b.block === 2)?.data).toBe(await sim.block('720', 'DE02'));

  await page.getByLabel('Import As-Built file').setInputFiles(before);
  await expect(page.getByText(`Imported ${exported.blocks.length} blocks for IPC`)).toBeVisible();
  await expect(page.getByText(/byte(s)? modified/)).toHaveCount(0);

  await page.getByRole('textbox', { name: 'Byte 720-02-01' }).fill('3C');
  const after = await download();
  await page.getByLabel('File A').setInputFiles(before);
  await page.getByLabel('File B').setInputFiles(after);
  await expect(page.getByText('1 byte different')).toBeVisible();
  await page.getByText('As-Built Compare').scrollIntoViewIfNeeded();
  await page.screenshot({ path: `${SHOTS}/asbuilt-compare.png`, animations: 'disabled' });
});

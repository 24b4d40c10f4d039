// The Backup Manager and the emergency restore served by kestrune against the virtual truck: one
// truck and one application for the whole file, each journey going on from where the last ended,
// and every restore checked in the bytes the simulated body module holds afterwards.
import { existsSync, readdirSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { openConnected, startBridged, stopBridged, withByte, type BridgedRun } from './kestrune';

test.describe.configure({ mode: 'serial', timeout: 120_000 });

const SHOTS = 'test-results/screens';
const MANUAL_LABELS = 'BCM, IPC, ABS, APIM, DDM, PDM';
const MANUAL_MODULES = ['BCM (726)', 'IPC (720)', 'ABS (760)', 'APIM (7D0)', 'DDM (740)', 'PDM (741)'];

let run: BridgedRun;
let page: Page;
let original: string;
/** The BCM's file from "Create New Backup". */
let manualBcm: string;
/** Every block the simulated BCM held when "Create New Backup" saved it. */
let bcmAtBackup: Record<string, string>;

const backupDir = () => join(run.app.dataDir, 'kestrune', 'backups');
const backupFiles = () => (existsSync(backupDir()) ? readdirSync(backupDir()).filter((f) => f.endsWith('.json')).sort() : []);
const honkBlock = () => run.sim.block('726', 'DE43');
const record = (fileName: string) => page.getByRole('list', { name: 'Backup list' }).getByRole('listitem').filter({ hasText: fileName });
const toast = (text: string) => page.locator('[data-toast-type]').filter({ hasText: text });

interface LogEntry {
  action: string;
  success: boolean;
  message: string;
  metadata?: Record<string, unknown>;
}
const safetyLog = () => page.evaluate(() => JSON.parse(localStorage.getItem('kestrune_safety_log') ?? '[]') as LogEntry[]);

/** The As-Built blocks of every simulated module, by module address. */
async function asBuilt(): Promise<Record<string, Record<string, string>>> {
  const state = JSON.parse(await run.sim.control('state')) as { modules: { address: string; as_built: Record<string, string> }[] };
  return Object.fromEntries(state.modules.map((m) => [m.address, m.as_built]));
}

/** Sets byte 02 of the BCM's block 03 to another value through the As-Built editor; answers the value. */
async function changeBcmInEditor(): Promise<string> {
  const block = (await run.sim.block('726', 'DE03'))!;
  const value = block.slice(2, 4) === '7E' ? '7F' : '7E';
  await page.goto(run.app.url + '#/asbuilt');
  await page.getByRole('button', { name: /^Module/ }).click();
  await page.getByRole('combobox', { name: 'Search modules' }).fill('body');
  await page.getByRole('listbox', { name: 'Modules' }).getByRole('option', { name: /BCM/ }).click();
  await page.getByRole('button', { name: 'Read Module' }).click();
  await expect(page.getByText(/^Read \d+ blocks from /)).toBeVisible({ timeout: 60_000 });
  await page.getByRole('textbox', { name: 'Byte 726-03-02' }).fill(value);
  await page.getByRole('button', { name: 'Write Changes' }).click();
  await page.getByRole('button', { name: 'Write to Module' }).click();
  await expect(page.getByText(/^Wrote 1 change\(s\) to BCM$/)).toBeVisible({ timeout: 60_000 });
  expect(await run.sim.block('726', 'DE03')).toBe(withByte(block, 1, value));
  return value;
}

/** Sets the horn byte (726-43-02, the catalogue's 726-43-01) to 02 through the Mod page, as a user changes the truck. */
async function applyDoubleHonkDelete() {
  const applied = toast('Double Honk Delete applied successfully!');
  await page.goto(run.app.url + '#/mods/double-honk-delete');
  // Moving within the page keeps its toasts: an earlier application's must be gone before this one
  // is waited for, or it would be taken for this one's.
  await expect(applied).toHaveCount(0, { timeout: 10_000 });
  await page.getByRole('button', { name: 'Apply Mod' }).click();
  await page.getByRole('dialog', { name: 'Apply Modification' }).getByRole('button', { name: 'Apply Mod' }).click();
  await expect(applied).toBeVisible({ timeout: 60_000 });
  expect(await honkBlock()).toBe(withByte(original, 1, '02'));
}

async function openBackups() {
  await page.goto(run.app.url + '#/backups');
  await expect(page.getByRole('heading', { name: 'Backup Manager', level: 1 })).toBeVisible();
  await expect(page.getByText('Loading backups...')).toHaveCount(0);
}

async function shoot(name: string) {
  for (const width of [1280, 700]) {
    await page.setViewportSize({ width, height: 800 });
    await page.screenshot({ path: `${SHOTS}/${name}-${width}.png`, animations: 'disabled' });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

test.beforeAll(async ({ browser }) => {
  test.setTimeout(120_000);
  run = await startBridged();
  original = (await honkBlock())!;
  page = await browser.newPage();
  // The questions of the backup screens: every one is answered yes.
  page.on('dialog', (dialog) => void dialog.accept());
  await openConnected(page, run.app, '#/backups');
});

test.afterAll(async () => {
  await page?.close();
  await stopBridged(run);
});

test('creates a backup of the six modules in the Manager', async () => {
  await openBackups();
  await page.getByRole('button', { name: 'Create New Backup' }).click();
  await expect(toast(`Backup created: ${MANUAL_LABELS}`)).toBeVisible({ timeout: 60_000 });

  for (const module of ['726', '720', '760', '7D0', '740', '741']) {
    expect(backupFiles().some((f) => f.startsWith(`${module}_`))).toBe(true);
  }
  for (const file of backupFiles()) await expect(record(file)).toBeVisible();
  await expect(page.getByRole('region', { name: 'Backup summary' })).toContainText(`Total Backups${backupFiles().length}`);
  expect(await safetyLog()).toContainEqual(
    expect.objectContaining({ action: 'backup_created', metadata: expect.objectContaining({ backupId: expect.stringMatching(/^manual-\d+$/) }) }),
  );
  manualBcm = backupFiles().filter((f) => f.startsWith('726_')).at(-1)!;
  bcmAtBackup = (await asBuilt())['726'];
  const bcm = record(manualBcm);
  await bcm.getByRole('button', { name: 'Show details' }).click();
  const first = (await run.sim.block('726', 'DE01'))!;
  await expect(bcm.getByRole('table', { name: 'Backed-up blocks' })).toContainText(`DE01${first.match(/../g)!.join(' ')}`);
  // Block 43 lies past the module read; the backup holds it all the same, as the mods change it.
  await expect(bcm.getByRole('table', { name: 'Backed-up blocks' })).toContainText(`DE43${original.match(/../g)!.join(' ')}`);
  const { vin } = JSON.parse(await run.sim.control('state')) as { vin: string };
  await expect(bcm).toContainText(vin);
  await bcm.screenshot({ path: `${SHOTS}/backup-detail.png`, animations: 'disabled' });
  await page.locator('main').evaluate((main) => main.scrollTo(0, 0));
  await shoot('backup-manager');
});

test('restores a changed byte from the Manager backup after showing it', async () => {
  await applyDoubleHonkDelete();
  await openBackups();
  await record(manualBcm).getByRole('button', { name: 'Restore this backup' }).click();
  const review = page.getByRole('dialog', { name: 'Review Restore' });
  await expect(review.getByRole('list', { name: 'Bytes to be written' })).toContainText(/726-43-02.*02\s*→\s*01/s, { timeout: 30_000 });
  await page.screenshot({ path: `${SHOTS}/backup-restore-review.png`, animations: 'disabled' });
  await review.getByRole('button', { name: 'Restore Backup' }).click();
  await expect(toast('Backup restored successfully from')).toBeVisible({ timeout: 60_000 });

  expect(await honkBlock()).toBe(original);
  expect(await safetyLog()).toContainEqual(
    expect.objectContaining({ action: 'emergency_restore', success: true, message: `Restored from backup ${manualBcm}` }),
  );
});

test('emergency restore with Ctrl+Shift+R puts back the BCM changed since the backup set, and only it', async () => {
  // Two changes of the BCM since "Create New Backup": a mod (block 43) and an editor write (block
  // 03). Each write backed the module up first, so the newest files are those backups, not the set.
  await applyDoubleHonkDelete();
  const edited = await changeBcmInEditor();
  const before = await asBuilt();
  const restoresBefore = (await safetyLog()).filter((e) => e.action === 'emergency_restore').length;

  await page.keyboard.press('Control+Shift+R');
  const dialog = page.getByRole('dialog', { name: 'EMERGENCY RESTORE' });
  // The warning names the set: the six modules of the manual backup.
  for (const module of MANUAL_MODULES) await expect(dialog).toContainText(module, { timeout: 30_000 });
  await shoot('emergency-warning');

  await dialog.getByRole('button', { name: 'Continue to Restore' }).click();
  const confirm = page.getByRole('dialog', { name: 'Confirm Emergency Restore' });
  const bytes = confirm.getByRole('list', { name: 'Bytes to be written to BCM (726)' });
  await expect(bytes).toContainText(/726-43-02.*02\s*→\s*01/s, { timeout: 60_000 });
  await expect(bytes).toContainText(new RegExp(`726-03-02.*${edited}\\s*→\\s*${bcmAtBackup.DE03.slice(2, 4)}`, 's'));
  // Only the module written since the set is taken; the others are neither listed nor written.
  const modules = confirm.getByRole('list', { name: 'Modules to restore' });
  await expect(modules.getByRole('listitem', { name: 'BCM (726)', exact: true })).toBeVisible();
  for (const module of MANUAL_MODULES.slice(1)) {
    await expect(modules.getByRole('listitem', { name: module, exact: true })).toHaveCount(0);
  }
  // The word is exact: lower case leaves the restore disabled.
  await confirm.getByPlaceholder('Type RESTORE in all caps').fill('restore');
  await expect(confirm.getByRole('button', { name: 'EMERGENCY RESTORE' })).toBeDisabled();
  await confirm.getByPlaceholder('Type RESTORE in all caps').fill('RESTORE');
  await shoot('emergency-confirm');

  await confirm.getByRole('button', { name: 'EMERGENCY RESTORE' }).click();
  // The restore may be quicker than a picture; the outcome is what counts.
  await page
    .getByRole('heading', { name: 'Restoring Vehicle...' })
    .waitFor({ timeout: 2_000 })
    .then(() => page.screenshot({ path: `${SHOTS}/emergency-restoring.png`, animations: 'disabled' }))
    .catch(() => undefined);
  const complete = page.getByRole('dialog', { name: 'Restore Complete!' });
  await expect(complete.getByRole('list', { name: 'Restore outcome' })).toHaveText('BCM (726): restored and verified', { timeout: 60_000 });
  await expect(complete).toContainText('You can now test your vehicle. All modules have been restored to their previous state.');
  await page.screenshot({ path: `${SHOTS}/emergency-complete.png`, animations: 'disabled' });
  await expect(complete).toBeHidden({ timeout: 10_000 });

  // The BCM holds what it held at the backup again, every block of it; no other module changed.
  const after = await asBuilt();
  expect(after['726']).toEqual(bcmAtBackup);
  expect(await honkBlock()).toBe(original);
  for (const [module, blocks] of Object.entries(before)) {
    if (module !== '726') expect(after[module], `module ${module}`).toEqual(blocks);
  }
  const restores = (await safetyLog()).filter((e) => e.action === 'emergency_restore').slice(restoresBefore);
  expect(restores).toEqual([
    expect.objectContaining({ success: true, message: `Emergency restore completed from backup ${manualBcm}` }),
  ]);
});

test('emergency restore with nothing changed since says so and writes nothing', async () => {
  const before = await asBuilt();
  await page.keyboard.press('Control+Shift+R');
  await page.getByRole('dialog', { name: 'EMERGENCY RESTORE' }).getByRole('button', { name: 'Continue to Restore' }).click();
  const confirm = page.getByRole('dialog', { name: 'Confirm Emergency Restore' });
  await expect(confirm).toContainText('Every module already holds its backup: no byte will change, so there is nothing to restore.', {
    timeout: 60_000,
  });
  await confirm.getByPlaceholder('Type RESTORE in all caps').fill('RESTORE');
  await expect(confirm.getByRole('button', { name: 'EMERGENCY RESTORE' })).toBeDisabled();
  await confirm.getByRole('button', { name: 'Go Back' }).click();
  await page.getByRole('dialog', { name: 'EMERGENCY RESTORE' }).getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  expect(await asBuilt()).toEqual(before);
});

// Answers the styled delete question, and the second one a vehicle's original backup asks.
async function confirmDelete() {
  await page.getByRole('alertdialog', { name: 'Delete Backup' }).getByRole('button', { name: 'Delete', exact: true }).click();
  const original = page.getByRole('alertdialog', { name: "Delete the Vehicle's Original Configuration?" });
  if (await original.waitFor({ state: 'visible', timeout: 2_000 }).then(() => true, () => false)) {
    await expect(original.getByRole('button', { name: 'Delete Original Backup' })).toBeDisabled();
    await original.getByRole('textbox').fill('DELETE');
    await original.getByRole('button', { name: 'Delete Original Backup' }).click();
  }
}

test('deletes a backup file, and a delete that fails is shown as an error', async () => {
  await openBackups();
  const [first, second] = backupFiles();
  await record(first).getByRole('button', { name: 'Delete backup' }).click();
  await confirmDelete();
  await expect(toast('Backup deleted')).toBeVisible();
  expect(existsSync(join(backupDir(), first))).toBe(false);
  await expect(record(first)).toHaveCount(0);

  // The file goes away behind the screen's back: the core cannot delete it.
  unlinkSync(join(backupDir(), second));
  await record(second).getByRole('button', { name: 'Delete backup' }).click();
  await confirmDelete();
  const failure = toast(`Failed to delete backup: Backup file not found: ${second}`);
  await expect(failure).toHaveAttribute('data-toast-type', 'error');
  await expect(record(second)).toBeVisible();
  await expect(toast('Backup removed')).toHaveCount(0);
});

// Applying and removing mods in the interface served by kestrune, against the virtual truck:
// every journey checks the bytes the simulated modules hold afterwards, not only the page.
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { openConnected as openAt, startBridged, stopBridged, type RunningApp, type RunningSimulator, withByte } from './kestrune';

let sim: RunningSimulator;
let app: RunningApp;

async function start(simArgs: string[] = []) {
  ({ sim, app } = await startBridged(simArgs));
}
test.afterEach(() => stopBridged({ sim, app }));
test.describe.configure({ timeout: 120_000 });

const SHOTS = 'test-results/screens';

const openConnected = (page: Page, path: string) => openAt(page, app, path);

/** Byte `index` of a block's hex text, as two upper-case digits. */
const byteAt = (hex: string | undefined, index: number) => hex?.slice(index * 2, index * 2 + 2);


function backupFiles(): string[] {
  try {
    return readdirSync(join(app.dataDir, 'kestrune', 'backups')).filter((f) => f.endsWith('.json'));
  } catch {
    return [];
  }
}

interface LogEntry {
  action: string;
  success: boolean;
  message: string;
  modId?: string;
  module?: string;
  metadata?: Record<string, unknown>;
}
const safetyLog = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('kestrune_safety_log') ?? '[]') as LogEntry[]);

/**
 * The As-Built blocks the simulated truck was asked to write, as "726 DE43". A long write goes out
 * as raw frames: its first frame carries the length before the request.
 */
async function writesSeen(): Promise<string[]> {
  const log = JSON.parse(await sim.control('log')) as { header: string; request: string }[];
  return log.flatMap((e) => {
    const write = /^(?:1[0-9A-F]{3})?2E(DE[0-9A-F]{2})/.exec(e.request);
    return write ? [`${e.header} ${write[1]}`] : [];
  });
}

test('Double Honk Delete: preview, apply through the caution dialog, then remove', async ({ page }) => {
  await start();
  const original = (await sim.block('726', 'DE43'))!;
  expect(byteAt(original, 1)).toBe('01');
  await openConnected(page, '#/mods/double-honk-delete');
  await expect(page.getByRole('heading', { name: 'Double Honk Delete', level: 1 })).toBeVisible();

  await page.getByRole('button', { name: 'Preview Changes' }).click();
  const simulated = page.getByRole('list', { name: 'Simulated changes' });
  await expect(simulated).toContainText('726-43-02', { timeout: 30_000 });
  await expect(simulated).toContainText(/01 \w\w\s*→\s*02 \w\w/);
  await page.screenshot({ path: `${SHOTS}/mod-detail.png`, fullPage: true, animations: 'disabled' });

  await page.getByRole('button', { name: 'Apply Mod' }).click();
  const dialog = page.getByRole('dialog', { name: 'Apply Modification' });
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText('726-43-02');
  await page.screenshot({ path: `${SHOTS}/caution-green.png`, animations: 'disabled' });
  await dialog.getByRole('button', { name: 'Apply Mod' }).click();
  await expect(page.getByText('Double Honk Delete applied successfully!')).toBeVisible({ timeout: 60_000 });
  await expect(dialog).toBeHidden();

  const applied = withByte(original, 1, '02');
  expect(await sim.block('726', 'DE43')).toBe(applied);
  // The backup made before the write holds the block as it was.
  const backups = backupFiles().filter((f) => f.startsWith('726_'));
  const holding = backups.map(
    (f) => JSON.parse(readFileSync(join(app.dataDir, 'kestrune', 'backups', f), 'utf8')) as {
      metadata: { user_notes: string | null };
      data: { blocks: { block_number: number; data: string }[] };
    },
  );
  expect(holding.some((b) => b.data.blocks.some((x) => x.block_number === 0x43 && x.data === original))).toBe(true);

  const entries = await safetyLog(page);
  const backupEntry = entries.find((e) => e.action === 'backup_created' && e.metadata?.path);
  expect(backups.some((f) => String(backupEntry?.metadata?.path).endsWith(f))).toBe(true);
  expect(entries).toContainEqual(
    expect.objectContaining({
      action: 'verification_passed',
      module: 'BCM',
      // the log keeps the catalogue's address (byte counted from 0)
      metadata: expect.objectContaining({ address: '726-43-01', actualValue: expect.stringMatching(/^02/) }),
    }),
  );
  expect(entries).toContainEqual(
    expect.objectContaining({ action: 'mod_applied', success: true, modId: 'double-honk-delete' }),
  );
  await expect(page.getByText('Applied', { exact: true }).first()).toBeVisible();

  await page.getByRole('button', { name: 'Remove Mod' }).click();
  const removal = page.getByRole('dialog', { name: 'Remove Modification' });
  await expect(removal).toContainText(/02 \w\w\s*→\s*01 \w\w/);
  await removal.getByRole('button', { name: 'Remove Mod' }).click();
  await expect(page.getByText('Double Honk Delete removed successfully!')).toBeVisible({ timeout: 60_000 });
  expect(await sim.block('726', 'DE43')).toBe(original);
  expect((await safetyLog(page)).map((e) => e.action)).toContain('mod_reversed');
});

test('the Mod Library marks the mods the truck already has', async ({ page }) => {
  await start();
  await openConnected(page, '#/mods');
  await expect(page.getByRole('heading', { name: 'Mod Library' })).toBeVisible();
  await expect(page.getByText(/^\d+ mods? found$/)).toBeVisible();
  await page.screenshot({ path: `${SHOTS}/mod-library.png`, animations: 'disabled' });

  // Apply one through its page, then come back: the library reads the truck again.
  await page.getByRole('link', { name: /Global Windows/ }).first().click();
  await page.getByRole('button', { name: 'Apply Mod' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Apply Mod' }).click();
  await expect(page.getByText('Global Windows applied successfully!')).toBeVisible({ timeout: 60_000 });
  // Opened afresh, the interface connects again and the library reads the truck.
  await page.goto(app.url + '#/mods');
  await page.reload();
  const card = page.getByRole('link', { name: /^.*Global Windows/ }).first();
  await expect(card.getByText('Applied', { exact: true })).toBeVisible({ timeout: 60_000 });
  await expect(page.getByRole('link', { name: /Double Honk Delete/ }).first().getByText('Applied', { exact: true })).toHaveCount(0);
});

test('a mod whose module holds neither value is refused and nothing is written', async ({ page }) => {
  // The same truck, but its body module's block 34 holds 07 where the mod expects 01 or 00.
  const profile = JSON.parse(readFileSync(new URL('../../sim/profiles/default_truck.json', import.meta.url), 'utf8')) as {
    modules: { address: string; as_built: Record<string, string> }[];
  };
  const bcm = profile.modules.find((m) => m.address === '726')!;
  bcm.as_built.DE34 = withByte(bcm.as_built.DE34, 1, '07');
  const file = join(mkdtempSync(join(tmpdir(), 'kestrune-profile-')), 'odd_truck.json');
  writeFileSync(file, JSON.stringify(profile));
  await start(['--profile', file]);
  await openConnected(page, '#/mods/seatbelt-chime-disable');

  await page.getByRole('button', { name: 'Preview Changes' }).click();
  const results = page.getByRole('region', { name: 'Simulation Results' });
  await expect(results.getByRole('alert')).toContainText('726-34-02 holds 07', { timeout: 30_000 });
  await page.getByRole('button', { name: 'Apply Mod' }).click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  expect(await writesSeen()).toEqual([]);
  expect(byteAt(await sim.block('726', 'DE34'), 1)).toBe('07');
});

test('a mod of two modules on both networks is written to each, with no adapter switch to flip', async ({ page }) => {
  // The default truck's modules behind an Explorer's VIN: the police idle mode is made for the Explorer.
  const profile = JSON.parse(readFileSync(new URL('../../sim/profiles/default_truck.json', import.meta.url), 'utf8')) as {
    vin: string;
  };
  profile.vin = '1FM5K8GC5PGA12345';
  const file = join(mkdtempSync(join(tmpdir(), 'kestrune-profile-')), 'explorer.json');
  writeFileSync(file, JSON.stringify(profile));
  await start(['--profile', file]);
  const pcm = (await sim.block('7E0', 'DE09'))!;
  const bcm = (await sim.block('726', 'DE18'))!;
  await openConnected(page, '#/mods/explorer-police-interceptor-mode');
  await expect(page.getByRole('list', { name: 'Modules' })).toContainText('PCM');
  await expect(page.getByRole('list', { name: 'Modules' })).toContainText('BCM');
  // The core puts the adapter on each module's network.
  await expect(page.getByText(/adapter switch|Both CAN Buses Required/i)).toHaveCount(0);

  await page.getByRole('button', { name: 'Apply Mod' }).click();
  const dialog = page.getByRole('dialog', { name: 'Caution Required' });
  await expect(dialog).toContainText('7E0-09-08');
  await expect(dialog).toContainText('726-18-04');
  const confirm = dialog.getByRole('button', { name: 'Proceed with Caution' });
  await expect(confirm).toBeDisabled();
  await dialog.getByRole('checkbox').check();
  await page.screenshot({ path: `${SHOTS}/caution-yellow.png`, animations: 'disabled' });
  await confirm.click();
  await expect(page.getByText(/applied successfully!$/)).toBeVisible({ timeout: 60_000 });

  expect(await sim.block('7E0', 'DE09')).toBe(withByte(pcm, 7, '01'));
  expect(await sim.block('726', 'DE18')).toBe(withByte(bcm, 3, '02'));
  expect(await writesSeen()).toEqual(['7E0 DE09', '726 DE18']);
});

test('applying a mod marks only this truck’s record: its variants for other models stay unapplied', async ({ page }) => {
  await start();
  const original = (await sim.block('726', 'DE43'))!;
  await openConnected(page, '#/mods');
  await expect(page.getByTestId('mod-fit')).toHaveText(/Showing the mods for your 2023 F-150/);
  const count = Number(/^(\d+) mods found$/.exec((await page.getByTestId('mod-count').textContent()) ?? '')?.[1]);
  expect(count).toBeLessThan(120);
  await expect(page.getByTestId('mod-card-bronco-double-honk-delete')).toHaveCount(0);

  await page.getByTestId('mod-card-double-honk-delete').click();
  await page.getByRole('button', { name: 'Apply Mod' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Apply Mod' }).click();
  await expect(page.getByText('Double Honk Delete applied successfully!')).toBeVisible({ timeout: 60_000 });
  expect(await sim.block('726', 'DE43')).toBe(withByte(original, 1, '02'));

  await page.getByRole('link', { name: 'Mod Browser', exact: true }).click();
  await page.getByRole('switch', { name: 'Show mods for other vehicles' }).click();
  await expect(page.getByTestId('mod-count')).toHaveText('120 mods found');
  await expect(page.getByTestId('mod-card-double-honk-delete').getByText('Applied', { exact: true })).toBeVisible({ timeout: 60_000 });
  for (const variant of ['bronco-double-honk-delete', 'ranger-double-honk-delete']) {
    const card = page.getByTestId(`mod-card-${variant}`);
    await expect(card).toContainText(/For (Bronco|Ranger)/);
    await expect(card.getByText('Applied', { exact: true })).toHaveCount(0);
  }
  await page.screenshot({ path: `${SHOTS}/mod-library-other-vehicles.png`, animations: 'disabled' });

  // A variant's own page says it is not for this truck and offers nothing to apply.
  await page.getByTestId('mod-card-bronco-double-honk-delete').click();
  await expect(page.getByRole('note').filter({ hasText: 'Made for the Bronco, not for your 2023 F-150' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Apply Mod' })).toHaveCount(0);

  // The dashboard counts this truck's mod once.
  await page.getByRole('list', { name: 'Primary' }).getByRole('link', { name: /Dashboard/ }).click();
  await expect(page.getByRole('region', { name: 'Active Mods' }).getByTestId('stat-value')).toHaveText('1', { timeout: 10_000 });

  // Removed again, nothing stays applied.
  await page.goto(app.url + '#/mods/double-honk-delete');
  await page.getByRole('button', { name: 'Remove Mod' }).click();
  await page.getByRole('dialog', { name: 'Remove Modification' }).getByRole('button', { name: 'Remove Mod' }).click();
  await expect(page.getByText('Double Honk Delete removed successfully!')).toBeVisible({ timeout: 60_000 });
  await page.getByRole('list', { name: 'Primary' }).getByRole('link', { name: /Dashboard/ }).click();
  await expect(page.getByRole('region', { name: 'Active Mods' }).getByTestId('stat-value')).toHaveText('0', { timeout: 10_000 });
});

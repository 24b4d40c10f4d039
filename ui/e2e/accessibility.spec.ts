// Every screen of the router, wide and narrow, in the demo and connected to the virtual truck:
// no serious or critical WCAG 2.1 AA violation, one h1 and no skipped heading level; and every
// screen opens at its top, whatever the scroll of the screen before it. A11Y_SHOTS=1 saves a
// screenshot of each screen in test-results/a11y.
import { expect, test, type Page } from '@playwright/test';
import { expectAccessible, expectHeadingOutline, serveBuiltInterface } from './axe';
import { openConnected, startBridged, stopBridged, type BridgedRun } from './kestrune';

const SCREENS = [
  { name: 'Dashboard', hash: '#/' },
  { name: 'As-Built Editor', hash: '#/asbuilt' },
  { name: 'Diagnostics', hash: '#/diagnostics' },
  { name: 'Mod Browser', hash: '#/mods' },
  { name: 'Mod detail', hash: '#/mods/double-honk-delete' },
  { name: 'Backups', hash: '#/backups' },
  { name: 'Vehicle', hash: '#/vehicle' },
  { name: 'Settings', hash: '#/settings' },
];
const WIDTHS = [1280, 700];
const SHOTS = 'test-results/a11y';

/** Opens a screen within the running page (the connection stays) and waits until it has drawn. */
async function showScreen(page: Page, hash: string) {
  await page.evaluate((h) => (window.location.hash = h), hash);
  await expect(page.locator('main h1, main h2').first()).toBeVisible();
  // Let fonts, data and entry transitions settle: contrast is measured on what is drawn.
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(400);
}

/** Each Diagnostics tab, the live data running (its gauges and their numbers drawn). */
async function checkDiagnosticsTabs(page: Page, where: string) {
  const tabs = page.getByRole('tablist', { name: 'Diagnostics' }).getByRole('tab');
  for (const name of await tabs.allTextContents()) {
    await tabs.filter({ hasText: name }).click();
    const start = page.getByRole('button', { name: 'Start Live Data' });
    if (name === 'Live Data' && (await start.isVisible())) {
      await start.click();
      await page.waitForTimeout(2500);
    }
    await page.waitForTimeout(300);
    const label = `Diagnostics › ${name} (${where})`;
    await test.step(label, async () => {
      await expectAccessible(page, label, { soft: true });
      await expectHeadingOutline(page, label, { soft: true });
    });
  }
  await tabs.first().click();
}

async function checkEveryScreen(page: Page, state: string) {
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 900 });
    for (const screen of SCREENS) {
      await showScreen(page, screen.hash);
      const label = `${screen.name} (${state}, ${width} px)`;
      await test.step(label, async () => {
        if (process.env.A11Y_SHOTS) {
          await page.screenshot({ path: `${SHOTS}/${state}-${screen.hash.slice(2).replace(/\W/g, '_') || 'dashboard'}-${width}.png` });
        }
        await expectAccessible(page, label, { soft: true });
        await expectHeadingOutline(page, label, { soft: true });
      });
      if (screen.hash === '#/diagnostics') await checkDiagnosticsTabs(page, `${state}, ${width} px`);
    }
  }
}

test.describe('demo', () => {
  test.use({ viewport: { width: 1280, height: 900 } });
  test.beforeEach(async ({ page }) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
  });

  test('every screen meets WCAG 2.1 AA at 1280 and 700 px', async ({ page }) => {
    test.setTimeout(300_000);
    await page.goto('/');
    await expect(page.getByRole('status', { name: 'Connection status: Connected (Demo Mode)' })).toBeVisible({ timeout: 20_000 });
    await checkEveryScreen(page, 'demo');
  });

  test('a screen opened from a scrolled screen opens at its top', async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 600 });
    await page.goto('/#/mods');
    const main = page.getByRole('main');
    await main.evaluate((m) => m.scrollTo(0, 520));
    await expect.poll(() => main.evaluate((m) => m.scrollTop)).toBe(520);
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('link', { name: /Settings/ }).click();
    const heading = page.getByRole('heading', { name: 'Settings', level: 1 });
    await expect(heading).toBeInViewport();
    expect(await main.evaluate((m) => m.scrollTop)).toBe(0);

    // Narrow: the tab bar navigates, the same main area scrolls.
    await page.setViewportSize({ width: 700, height: 600 });
    await main.evaluate((m) => m.scrollTo(0, 400));
    await page.getByRole('navigation', { name: 'Mobile navigation' }).getByRole('link', { name: 'Backups' }).click();
    await expect(page.getByRole('heading', { name: 'Backup Manager', level: 1 })).toBeInViewport();
    expect(await main.evaluate((m) => m.scrollTop)).toBe(0);
  });
});

test.describe('connected to the virtual truck', () => {
  // kestrune's page allows only its own scripts; axe is injected from the test.
  test.use({ bypassCSP: true });
  let run: BridgedRun | undefined;
  test.afterEach(() => stopBridged(run));

  test('every screen meets WCAG 2.1 AA at 1280 and 700 px', async ({ page }) => {
    test.setTimeout(300_000);
    run = await startBridged();
    await serveBuiltInterface(page, run.app.url);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await openConnected(page, run.app);
    await checkEveryScreen(page, 'connected');
  });
});

// The interface in demo mode: the built page served without the desktop shell.
import { expect, test, type Page } from '@playwright/test';

const shot = (name: string) => `test-results/screens/${name}.png`;

function collectProblems(page: Page): string[] {
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  return problems;
}

test.describe('wide window (1280 px)', () => {
  test.use({ viewport: { width: 1280, height: 800 } });

  test('sidebar layout, demo badge, version and the automatic demo connection', async ({ page }) => {
    const problems = collectProblems(page);
    await page.goto('/');
    const sidebar = page.getByRole('navigation', { name: 'Main navigation' });
    await expect(sidebar).toBeVisible();
    await expect(page.getByRole('navigation', { name: 'Mobile navigation' })).toBeHidden();
    expect((await sidebar.boundingBox())!.width).toBe(240);
    await expect(sidebar.getByRole('link', { name: /Mod Browser/ })).toContainText('Ctrl+M');
    await expect(page.getByText('Demo', { exact: true })).toBeVisible();
    await expect(sidebar.getByText('v0.0.0')).toBeVisible();
    await expect(page.getByText('The modern alternative to FORScan', { exact: true })).toBeVisible();

    // The demo adapter answers after 2 s; one attempt in ten is refused and retried.
    await expect(page.getByText('Connected: 2023 Ford F-150')).toBeVisible({ timeout: 20_000 });
    const indicator = page.getByRole('status', { name: 'Connection status: Connected (Demo Mode)' });
    await expect(indicator).toContainText('2023 Ford F-150');
    await expect(indicator).toContainText('12.4V');
    await page.screenshot({ path: shot('layout-1280'), animations: 'disabled' });

    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    await expect.poll(async () => (await sidebar.boundingBox())!.width).toBe(72);
    await expect(sidebar.getByRole('link', { name: /Mod Browser/ })).toHaveAttribute('title', 'Mod Browser (Ctrl+M)');
    await page.screenshot({ path: shot('sidebar-collapsed'), animations: 'disabled' });
    expect(problems).toEqual([]);
  });

  test('navigation by click and by shortcut, and the help overlay', async ({ page }) => {
    await page.goto('/');
    const sidebar = page.getByRole('navigation', { name: 'Main navigation' });
    await sidebar.getByRole('link', { name: /Settings/ }).click();
    await expect(page).toHaveURL(/#\/settings$/);
    await expect(page.getByRole('heading', { name: 'Settings' })).toBeVisible();
    await expect(sidebar.getByRole('link', { name: /Settings/ })).toHaveAttribute('aria-current', 'page');

    await page.keyboard.press('Control+m');
    await expect(page).toHaveURL(/#\/mods$/);
    await expect(sidebar.getByRole('link', { name: /Mod Browser/ })).toHaveAttribute('aria-current', 'page');
    await page.keyboard.press('Control+d');
    await expect(page).toHaveURL(/#\/diagnostics$/);
    await page.keyboard.press('Control+h');
    await expect(page).toHaveURL(/#\/$/);
    await expect(sidebar.getByRole('link', { name: /Dashboard/ })).toHaveAttribute('aria-current', 'page');

    await page.keyboard.press('Shift+?');
    const help = page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
    await expect(help).toBeVisible();
    await expect(help.getByRole('listitem')).toHaveCount(9);
    await expect(help).toContainText('Shift+?');
    await page.screenshot({ path: shot('shortcuts-help'), animations: 'disabled' });
    await page.keyboard.press('Shift+?');
    await expect(help).toBeHidden();
    await page.keyboard.press('Shift+?');
    await help.getByRole('button', { name: 'Close' }).click();
    await expect(help).toBeHidden();
  });

  test('settings screen', async ({ page }) => {
    await page.goto('/#/settings');
    await expect(page.getByText('Connected: 2023 Ford F-150')).toBeVisible({ timeout: 20_000 });
    await expect(page.getByTestId('settings-connected')).toHaveText('Connected to OBDLink EX');
    await expect(page.getByRole('listitem').filter({ hasText: 'vLinker FS' })).toContainText('bluetooth');
    // The main area scrolls on its own: a tall window shows the whole screen.
    await page.setViewportSize({ width: 1280, height: 1500 });
    await page.screenshot({ path: shot('settings'), animations: 'disabled' });
    await page.setViewportSize({ width: 1280, height: 800 });

    await page.getByRole('button', { name: 'Disconnect Adapter' }).click();
    await expect(page.getByText('Disconnected from adapter')).toBeVisible();
    await expect(page.getByRole('status', { name: /Connection status: Disconnected/ })).toBeVisible();

    await page.getByRole('button', { name: 'Check for Updates' }).click();
    await expect(page.getByText('Could not check for updates. Try again later.')).toBeVisible();
  });
});

test.describe('narrow window (700 px)', () => {
  test.use({ viewport: { width: 700, height: 800 } });

  test('tab bar instead of the sidebar', async ({ page }) => {
    await page.goto('/#/mods/double-honk-delete');
    await expect(page.getByRole('navigation', { name: 'Main navigation' })).toBeHidden();
    const tabs = page.getByRole('navigation', { name: 'Mobile navigation' });
    await expect(tabs).toBeVisible();
    await expect(tabs.getByRole('link', { name: 'Mod Browser' })).toHaveAttribute('aria-current', 'page');
    await expect(tabs).toContainText('As-Built');
    await expect(tabs.getByRole('button', { name: /Restore/ })).toBeVisible();
    const bar = (await tabs.boundingBox())!;
    expect(bar.y + bar.height).toBe(800);
    // The main area ends where the tab bar begins.
    const main = (await page.getByRole('main').boundingBox())!;
    expect(main.y + main.height).toBeLessThanOrEqual(bar.y);
    await expect(page.getByText('Connected: 2023 Ford F-150')).toBeVisible({ timeout: 20_000 });
    await page.screenshot({ path: shot('layout-700'), animations: 'disabled' });

    await tabs.getByRole('link', { name: 'Settings' }).click();
    await expect(page).toHaveURL(/#\/settings$/);
  });
});

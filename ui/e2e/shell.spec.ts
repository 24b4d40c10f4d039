import { expect, test } from '@playwright/test';
import { startKestrune, type RunningApp } from './kestrune';

test.describe('served by kestrune', () => {
  let app: RunningApp;
  test.beforeAll(async () => {
    app = await startKestrune();
  });
  test.afterAll(async () => {
    await app.stop();
  });

  test('shows the connection status read through the bridge', async ({ page }) => {
    const problems: string[] = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
    await page.goto(app.url);
    await expect(page.getByRole('heading', { name: 'Kestrune' })).toBeVisible();
    await expect(page.getByTestId('connection-status')).toHaveText('disconnected');
    await page.screenshot({ path: 'test-results/bridged-home.png' });
    expect(problems).toEqual([]);
  });
});

test('runs in demo mode outside the desktop shell', async ({ page }) => {
  await page.goto('/');
  await expect(page.getByTestId('demo-mode')).toBeVisible();
});

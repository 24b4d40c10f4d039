// Time from starting `kestrune --serve` to the interface's first painted screen, with the
// browser already running (as the desktop window's web view is). Run from ui/ so that
// Playwright resolves: node ../bench/first_paint.mjs ../build/src/kestrune 5
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';

// Playwright comes from the interface's own packages (the current folder).
const { chromium } = createRequire(`${process.cwd()}/`)('@playwright/test');

const [binary = '../build/src/kestrune', runsText = '5'] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const results = [];
for (let run = 0; run < Number(runsText); run++) {
  const page = await browser.newPage();
  const started = Date.now();
  const child = spawn(binary, ['--serve'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolve, reject) => {
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /Kestrune UI: (http:\/\/\S+)/.exec(seen);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`kestrune exited with ${code}`)));
  });
  const listening = Date.now() - started;
  await page.goto(url);
  await page.getByRole('navigation').first().waitFor();
  const paint = await page.evaluate(() => {
    const entry = performance.getEntriesByName('first-contentful-paint')[0];
    return entry ? performance.timeOrigin + entry.startTime : Date.now();
  });
  results.push({ listening, firstPaint: Math.round(paint - started), shell: Date.now() - started });
  child.stdout.resume();
  child.kill('SIGTERM');
  await page.close();
}
await browser.close();
console.table(results);

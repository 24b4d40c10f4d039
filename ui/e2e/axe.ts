// Accessibility checks with axe-core against WCAG 2.1 A and AA. The script is injected into the
// page itself; pages served by kestrune need `bypassCSP` for that, since their policy allows only
// the interface's own scripts.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { basename, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, type Page } from '@playwright/test';

const AXE_SCRIPT = fileURLToPath(new URL('../node_modules/axe-core/axe.min.js', import.meta.url));
const DIST = fileURLToPath(new URL('../dist', import.meta.url));

export interface AxeViolation {
  id: string;
  impact: string | null;
  help: string;
  nodes: { target: string[]; failureSummary?: string }[];
}

/** Violations of WCAG 2.1 A/AA rules on the page as it is now. */
export async function axeViolations(page: Page): Promise<AxeViolation[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE_SCRIPT });
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: Document, o: object) => Promise<{ violations: AxeViolation[] }> } }).axe;
    const result = await axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
    });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.map(String), failureSummary: n.failureSummary })),
    }));
  });
}

const blocking = (v: AxeViolation) => v.impact === 'serious' || v.impact === 'critical';

/** One line per violating element: rule, impact, target and what axe says is wrong. */
export function describeViolations(violations: AxeViolation[]): string {
  return violations
    .flatMap((v) =>
      v.nodes.map(
        (n) => `  ${v.id} [${v.impact}] ${n.target.join(' ')}: ${(n.failureSummary ?? v.help).replace(/\s+/g, ' ').trim()}`,
      ),
    )
    .join('\n');
}

/**
 * Fails on any serious or critical violation, listing each one; `label` names the screen and
 * width in the output. `soft` lets a journey go on to the next screen after a failure.
 */
export async function expectAccessible(page: Page, label: string, { soft = false } = {}): Promise<void> {
  const violations = (await axeViolations(page)).filter(blocking);
  const count = violations.reduce((n, v) => n + v.nodes.length, 0);
  console.log(`axe ${label}: ${count} serious/critical`);
  if (count > 0) console.log(describeViolations(violations));
  (soft ? expect.soft : expect)(count, `axe on ${label}:\n${describeViolations(violations)}`).toBe(0);
}

/**
 * The visible headings as "level name" lines: one h1, first, and no level more than one below
 * the one before it.
 */
export async function expectHeadingOutline(page: Page, label: string, { soft = false } = {}): Promise<void> {
  const outline = await page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('h1, h2, h3, h4, h5, h6, [role="heading"]')]
      .filter((h) => h.checkVisibility() || h.classList.contains('sr-only'))
      .map((h) => ({ level: Number(h.getAttribute('aria-level') ?? h.tagName.slice(1)), text: h.textContent!.trim() })),
  );
  const problems: string[] = [];
  const ones = outline.filter((h) => h.level === 1).length;
  if (ones !== 1 || outline[0]?.level !== 1) problems.push(`${ones} h1, first heading h${outline[0]?.level}`);
  outline.forEach((h, i) => {
    if (i > 0 && h.level > outline[i - 1].level + 1) problems.push(`h${outline[i - 1].level} → h${h.level} "${h.text}"`);
  });
  if (problems.length) console.log(`headings ${label}:\n  ${problems.join('\n  ')}`);
  (soft ? expect.soft : expect)(problems, `heading outline of ${label}`).toEqual([]);
}

/**
 * Serves this checkout's built interface (ui/dist) in place of the one compiled into kestrune, so
 * that a connected check sees the current interface. The page itself stays kestrune's (with its
 * bridge configuration; a page fulfilled by the test may not reach the loopback bridge): its
 * entry script and style sheet are swapped for this build's.
 */
export async function serveBuiltInterface(page: Page, appUrl: string): Promise<void> {
  const built = readdirSync(join(DIST, 'assets'));
  const entry = (ext: string) => join(DIST, 'assets', built.find((f) => f.startsWith('index-') && f.endsWith(ext))!);
  const types: Record<string, string> = { '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff' };
  await page.route(`${new URL(appUrl).origin}/assets/**`, async (route) => {
    const name = basename(new URL(route.request().url()).pathname);
    const ext = extname(name);
    const file = /^index-.*\.(js|css)$/.test(name) ? entry(ext) : join(DIST, 'assets', name);
    if (!existsSync(file)) return route.continue();
    return route.fulfill({ body: readFileSync(file), contentType: types[ext] ?? 'application/octet-stream' });
  });
}

// Starts the real application serving its interface, and the virtual adapter, for bridged
// end-to-end tests. KESTRUNE_BIN and KESTRUNE_SIM_BIN choose the binaries (default: ../build).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, type Page } from '@playwright/test';

export interface RunningProcess {
  process: ChildProcess;
  stop: () => Promise<void>;
}

export interface RunningApp extends RunningProcess {
  url: string;
  /** KESTRUNE_DATA_DIR of this run: a fresh temporary folder unless the caller gave one. */
  dataDir: string;
}

export interface RunningSimulator extends RunningProcess {
  /** The pseudo-terminal the virtual adapter answers on. */
  port: string;
  /** Sends one line to the simulator's control socket ("state", "silence 726") and answers its reply. */
  control: (line: string) => Promise<string>;
  /** The hex text of one As-Built block the simulated vehicle holds now ("726", "DE43"). */
  block: (module: string, did: string) => Promise<string | undefined>;
}

export const KESTRUNE_BIN =
  process.env.KESTRUNE_BIN ?? fileURLToPath(new URL('../../build/src/kestrune', import.meta.url));
export const KESTRUNE_SIM_BIN =
  process.env.KESTRUNE_SIM_BIN ?? resolve(dirname(KESTRUNE_BIN), '../sim/kestrune-sim');

function stopper(child: ChildProcess): () => Promise<void> {
  return () =>
    new Promise<void>((done) => {
      if (child.exitCode !== null || child.signalCode !== null) return done();
      child.on('exit', () => done());
      child.kill('SIGTERM');
    });
}

/** Waits for the first match of `pattern` on the child's standard output. */
function awaitLine(child: ChildProcess, pattern: RegExp, what: string): Promise<string> {
  return new Promise<string>((ok, fail) => {
    let seen = '';
    const timer = setTimeout(() => fail(new Error(`${what} printed no address: ${seen}`)), 15_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      seen += chunk.toString();
      const match = pattern.exec(seen);
      if (match) {
        clearTimeout(timer);
        ok(match[1]);
      }
    });
    child.on('exit', (code: number | null) => fail(new Error(`${what} exited with ${code}: ${seen}`)));
  });
}

export interface StartOptions {
  /** Extra environment; ports named in KESTRUNE_EXTRA_PORTS are listed before the machine's own. */
  env?: Record<string, string>;
}

export async function startKestrune({ env = {} }: StartOptions = {}): Promise<RunningApp> {
  const dataDir = env.KESTRUNE_DATA_DIR ?? mkdtempSync(join(tmpdir(), 'kestrune-e2e-'));
  const child = spawn(KESTRUNE_BIN, ['--serve'], {
    env: { ...process.env, ...env, KESTRUNE_DATA_DIR: dataDir },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await awaitLine(child, /Kestrune UI: (http:\/\/\S+)/, 'kestrune');
  // Keep reading so that the adapter trace never fills the pipe.
  child.stdout!.resume();
  return { url, dataDir, process: child, stop: stopper(child) };
}

function controlLine(socket: string, line: string): Promise<string> {
  return new Promise<string>((ok, fail) => {
    const connection = createConnection(socket);
    let answer = '';
    connection.setTimeout(5000, () => connection.destroy(new Error(`control "${line}" timed out`)));
    connection.on('connect', () => connection.write(line + '\n'));
    connection.on('data', (chunk) => {
      answer += chunk.toString();
      const end = answer.indexOf('\n');
      if (end >= 0) {
        connection.end();
        ok(answer.slice(0, end));
      }
    });
    connection.on('error', fail);
  });
}

/**
 * The adapter the journeys run against: KESTRUNE_SIM_ARGS adds options to every simulator
 * ("--clone", "--stn", "--count-frames"), and KESTRUNE_SIM_CONTROL, control lines separated by
 * ";", is sent once it runs ("pending 726 300 22 2E 10"), so that every journey can be run
 * against each adapter personality.
 */
const PERSONALITY_ARGS = (process.env.KESTRUNE_SIM_ARGS ?? '').split(' ').filter(Boolean);
const PERSONALITY_CONTROL = (process.env.KESTRUNE_SIM_CONTROL ?? '')
  .split(';')
  .map((line) => line.trim())
  .filter(Boolean);

export async function startSimulator(args: string[] = []): Promise<RunningSimulator> {
  const socket = join(mkdtempSync(join(tmpdir(), 'kestrune-sim-e2e-')), 'control.sock');
  const child = spawn(KESTRUNE_SIM_BIN, ['--control', socket, ...PERSONALITY_ARGS, ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await awaitLine(child, /kestrune-sim: (\S+)/, 'kestrune-sim');
  child.stdout!.resume();
  const control = (line: string) => controlLine(socket, line);
  for (const line of PERSONALITY_CONTROL) {
    const answer = await control(line);
    if (answer !== 'OK') throw new Error(`kestrune-sim refused "${line}": ${answer}`);
  }
  const block = async (module: string, did: string) => {
    const state = JSON.parse(await control('state')) as { modules: { address: string; as_built: Record<string, string> }[] };
    return state.modules.find((m) => m.address === module)?.as_built[did];
  };
  return { port, process: child, stop: stopper(child), control, block };
}

/** A block's hex text with one byte set, and its last byte recomputed when the block kept a checksum. */
export function withByte(hex: string, index: number, value: string): string {
  const bytes = hex.match(/../g)!.map((b) => Number.parseInt(b, 16));
  const sum = (list: number[]) => list.reduce((s, b) => (s + b) & 0xff, 0);
  const keepsChecksum = sum(bytes.slice(0, -1)) === bytes.at(-1);
  bytes[index] = Number.parseInt(value, 16);
  if (keepsChecksum) bytes[bytes.length - 1] = sum(bytes.slice(0, -1));
  return bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
}

/** A virtual truck and the application connected to it through KESTRUNE_EXTRA_PORTS. */
export interface BridgedRun {
  sim: RunningSimulator;
  app: RunningApp;
}

export async function startBridged(simArgs: string[] = []): Promise<BridgedRun> {
  const sim = await startSimulator(simArgs);
  try {
    return { sim, app: await startKestrune({ env: { KESTRUNE_EXTRA_PORTS: sim.port } }) };
  } catch (e) {
    await sim.stop();
    throw e;
  }
}

export async function stopBridged(run: Partial<BridgedRun> | undefined): Promise<void> {
  await run?.app?.stop();
  await run?.sim?.stop();
}

/** Opens a screen of the served interface at 1280 × 800 and waits until it has connected to the truck. */
export async function openConnected(page: Page, app: RunningApp, path = ''): Promise<void> {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(app.url + path);
  await expect(page.getByRole('status', { name: /^Connection status: / })).toHaveAttribute(
    'aria-label',
    'Connection status: Connected',
    { timeout: 60_000 },
  );
}

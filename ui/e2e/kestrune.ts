// Starts the real application serving its interface, and the virtual adapter, for bridged
// end-to-end tests. KESTRUNE_BIN and KESTRUNE_SIM_BIN choose the binaries (default: ../build).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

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

export async function startSimulator(args: string[] = []): Promise<RunningSimulator> {
  const child = spawn(KESTRUNE_SIM_BIN, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await awaitLine(child, /kestrune-sim: (\S+)/, 'kestrune-sim');
  child.stdout!.resume();
  return { port, process: child, stop: stopper(child) };
}

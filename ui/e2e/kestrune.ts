// Starts the real application serving its interface, for bridged end-to-end tests.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export interface RunningApp {
  url: string;
  process: ChildProcess;
  stop: () => Promise<void>;
}

export const KESTRUNE_BIN = process.env.KESTRUNE_BIN ?? fileURLToPath(new URL('../../build/src/kestrune', import.meta.url));

export async function startKestrune(env: Record<string, string> = {}): Promise<RunningApp> {
  const child = spawn(KESTRUNE_BIN, ['--serve'], {
    env: { ...process.env, KESTRUNE_DATA_DIR: mkdtempSync(join(tmpdir(), 'kestrune-e2e-')), ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((ok, fail) => {
    let seen = '';
    const timer = setTimeout(() => fail(new Error(`kestrune printed no address: ${seen}`)), 15_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      seen += chunk.toString();
      const match = /Kestrune UI: (http:\/\/\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        ok(match[1]);
      }
    });
    child.on('exit', (code: number | null) => fail(new Error(`kestrune exited with ${code}: ${seen}`)));
  });
  return {
    url,
    process: child,
    stop: () =>
      new Promise<void>((done) => {
        if (child.exitCode !== null) return done();
        child.on('exit', () => done());
        child.kill('SIGTERM');
      }),
  };
}

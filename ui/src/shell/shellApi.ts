// The desktop shell's own services (version, updater, dialogs, relaunch). They travel the bridge
// under names beginning "shell:" and exist only inside the desktop application.
import { desktopInvoke, isDesktopShell } from '../bridge';

export const UNKNOWN_VERSION = '0.0.0';

export interface UpdateOffer {
  version: string;
  notes?: string;
  date?: string;
}

/**
 * The core's answer when the build has no update server or signing key (a local build). Not a
 * failure: callers stay quiet or say so plainly.
 */
export class UpdatesNotConfigured extends Error {
  constructor(message = 'updates are not configured for this build') {
    super(message);
    this.name = 'UpdatesNotConfigured';
  }
}

/** Download progress as the installer reports it. */
export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

/** Progress record answered by shell:update_progress while an install runs. */
interface ProgressAnswer {
  total: number | null;
  downloaded: number;
  finished: boolean;
}

export interface AskOptions {
  title: string;
  kind: 'info' | 'warning' | 'error';
  okLabel: string;
  cancelLabel: string;
}

export type Ask = (message: string, options: AskOptions) => Promise<boolean>;

export interface ShellApi {
  appVersion(): Promise<string>;
  checkForUpdate(): Promise<UpdateOffer | null>;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  relaunch(): Promise<void>;
  /**
   * A yes/no question of the shell's own, where one is given (tests); without it the page asks
   * with its styled dialog (useAsk), never the web view's native one.
   */
  ask?: Ask;
}

const PROGRESS_POLL_MS = 250;

async function appVersion(): Promise<string> {
  if (!isDesktopShell()) return UNKNOWN_VERSION;
  const info = await desktopInvoke<{ name: string; version: string }>('shell:app_info');
  return info?.version || UNKNOWN_VERSION;
}

async function checkForUpdate(): Promise<UpdateOffer | null> {
  const offer = await desktopInvoke<(UpdateOffer & { configured?: boolean; message?: string }) | null>(
    'shell:update_check',
  );
  if (offer?.configured === false) throw new UpdatesNotConfigured(offer.message);
  return offer && typeof offer.version === 'string' ? offer : null;
}

// The bridge answers calls but pushes no events, so progress is polled while the install runs
// and turned into the Started / Progress / Finished sequence the indicator follows.
async function downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void> {
  let started = false;
  let reported = 0;
  let finished = false;
  const report = (p: ProgressAnswer) => {
    if (!started) {
      started = true;
      onEvent({ event: 'Started', contentLength: p.total });
    }
    if (p.downloaded > reported) {
      onEvent({ event: 'Progress', chunkLength: p.downloaded - reported });
      reported = p.downloaded;
    }
    if (p.finished && !finished) {
      finished = true;
      onEvent({ event: 'Finished' });
    }
  };
  const install = desktopInvoke<void>('shell:update_install');
  let done = false;
  void install.then(
    () => (done = true),
    () => (done = true),
  );
  while (!done) {
    await new Promise((r) => setTimeout(r, PROGRESS_POLL_MS));
    if (done) break;
    try {
      report(await desktopInvoke<ProgressAnswer>('shell:update_progress'));
    } catch {
      // Progress is cosmetic; the install call decides success.
    }
  }
  await install;
  if (!started) onEvent({ event: 'Started', contentLength: null });
  if (!finished) onEvent({ event: 'Finished' });
}

async function relaunch(): Promise<void> {
  await desktopInvoke<void>('shell:relaunch');
}

export const shellApi: ShellApi = { appVersion, checkForUpdate, downloadAndInstall, relaunch };

/** The yes/no question both update checks ask. */
export function askToUpdate(ask: Ask, version: string): Promise<boolean> {
  return ask(`Kestrune ${version} is available. Update now?`, {
    title: 'Update Available',
    kind: 'info',
    okLabel: 'Update',
    cancelLabel: 'Later',
  });
}

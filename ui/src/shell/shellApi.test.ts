import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { DownloadEvent } from './shellApi';

const bridge = vi.hoisted(() => ({ desktop: true, invoke: vi.fn() }));
vi.mock('../bridge', () => ({
  isDesktopShell: () => bridge.desktop,
  desktopInvoke: (cmd: string, args?: Record<string, unknown>) => bridge.invoke(cmd, args),
}));
const { shellApi, UpdatesNotConfigured } = await import('./shellApi');

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  bridge.invoke.mockReset();
  bridge.desktop = true;
});

it('turns polled install progress into Started, Progress and Finished', async () => {
  let installed: () => void = () => {};
  const polls = [
    { total: 1000, downloaded: 0, finished: false },
    { total: 1000, downloaded: 400, finished: false },
    { total: 1000, downloaded: 400, finished: false },
    { total: 1000, downloaded: 1000, finished: true },
  ];
  bridge.invoke.mockImplementation((cmd: string) => {
    if (cmd === 'shell:update_install') return new Promise<void>((r) => (installed = r));
    if (cmd === 'shell:update_progress') return Promise.resolve(polls.shift() ?? { total: 1000, downloaded: 1000, finished: true });
    return Promise.reject(new Error(`unexpected ${cmd}`));
  });
  const events: DownloadEvent[] = [];
  const done = shellApi.downloadAndInstall((e) => events.push(e));
  await vi.advanceTimersByTimeAsync(1000);
  installed();
  await vi.advanceTimersByTimeAsync(250);
  await done;
  expect(events).toEqual([
    { event: 'Started', contentLength: 1000 },
    { event: 'Progress', chunkLength: 400 },
    { event: 'Progress', chunkLength: 600 },
    { event: 'Finished' },
  ]);
});

it('a quick install without progress still reports Started and Finished; a failed one rejects', async () => {
  bridge.invoke.mockResolvedValueOnce(undefined);
  const events: DownloadEvent[] = [];
  const done = shellApi.downloadAndInstall((e) => events.push(e));
  await vi.advanceTimersByTimeAsync(250);
  await done;
  expect(events).toEqual([{ event: 'Started', contentLength: null }, { event: 'Finished' }]);

  bridge.invoke.mockRejectedValueOnce(new Error('signature mismatch'));
  const failed = shellApi.downloadAndInstall(() => {});
  const check = expect(failed).rejects.toThrow('signature mismatch');
  await vi.advanceTimersByTimeAsync(250);
  await check;
});

it('outside the shell the version is 0.0.0 without a call; inside it comes from shell:app_info', async () => {
  bridge.desktop = false;
  expect(await shellApi.appVersion()).toBe('0.0.0');
  expect(bridge.invoke).not.toHaveBeenCalled();
  bridge.desktop = true;
  bridge.invoke.mockResolvedValueOnce({ name: 'Kestrune', version: '0.4.1' });
  expect(await shellApi.appVersion()).toBe('0.4.1');
  expect(bridge.invoke).toHaveBeenCalledWith('shell:app_info', undefined);
});

it('an offer, no offer, and a build without update settings from shell:update_check', async () => {
  bridge.invoke.mockResolvedValueOnce({ version: '0.5.0', notes: 'Faster scans', date: null });
  expect(await shellApi.checkForUpdate()).toEqual({ version: '0.5.0', notes: 'Faster scans', date: null });
  bridge.invoke.mockResolvedValueOnce(null);
  expect(await shellApi.checkForUpdate()).toBeNull();
  bridge.invoke.mockResolvedValueOnce({ configured: false, message: 'updates are not configured for this build' });
  const quiet = shellApi.checkForUpdate();
  await expect(quiet).rejects.toBeInstanceOf(UpdatesNotConfigured);
  await expect(quiet).rejects.toThrow('updates are not configured for this build');
});

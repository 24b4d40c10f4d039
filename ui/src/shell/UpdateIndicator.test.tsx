import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UpdatesNotConfigured, type DownloadEvent } from './shellApi';
import { UpdateIndicator } from './UpdateIndicator';
import { fakeShell } from './fakeShell';

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('update indicator', () => {
  it('runs nothing outside the desktop shell', async () => {
    const api = fakeShell({});
    const check = vi.spyOn(api, 'checkForUpdate');
    render(<UpdateIndicator api={api} enabled={false} />);
    await flush(60 * 60_000);
    expect(check).not.toHaveBeenCalled();
  });

  it('first checks after 5 s, shows up to date, then idles', async () => {
    const api = fakeShell({});
    const check = vi.spyOn(api, 'checkForUpdate');
    render(<UpdateIndicator api={api} enabled />);
    await flush(4999);
    expect(check).not.toHaveBeenCalled();
    await flush(1);
    expect(screen.getByText("You're up to date")).toBeInTheDocument();
    await flush(5000);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    await flush(30 * 60_000);
    expect(check).toHaveBeenCalledTimes(2);
  });

  it('"Later" leaves an "Update to v" button that asks again', async () => {
    const api = fakeShell({ checkForUpdate: async () => ({ version: '1.1.0' }) });
    const ask = vi.spyOn(api, 'ask');
    render(<UpdateIndicator api={api} enabled />);
    await flush(5000);
    expect(ask).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Update to v1.1.0' }));
    await flush();
    expect(ask).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('button', { name: 'Update to v1.1.0' })).toBeInTheDocument();
  });

  it.each([
    ['no content length stays at 0% until Finished', null, ['0%', '0%']],
    ['a known length counts up', 200, ['25%', '100%']],
  ])('download: %s', async (_name, total, shown) => {
    let emit: (e: DownloadEvent) => void = () => {};
    let finish: () => void = () => {};
    const api = fakeShell({
      checkForUpdate: async () => ({ version: '1.1.0' }),
      ask: async () => true,
      downloadAndInstall: (onEvent) => {
        emit = onEvent;
        return new Promise<void>((r) => (finish = r));
      },
    });
    const relaunch = vi.spyOn(api, 'relaunch');
    render(<UpdateIndicator api={api} enabled />);
    await flush(5000);
    act(() => {
      emit({ event: 'Started', contentLength: total });
      emit({ event: 'Progress', chunkLength: 50 });
    });
    expect(screen.getByText('Downloading update...')).toBeInTheDocument();
    expect(screen.getByText(shown[0])).toBeInTheDocument();
    act(() => emit({ event: 'Progress', chunkLength: 150 }));
    expect(screen.getByText(shown[1])).toBeInTheDocument();
    act(() => emit({ event: 'Finished' }));
    expect(screen.getByText('Installing... Restarting app')).toBeInTheDocument();
    expect(relaunch).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(relaunch).toHaveBeenCalledTimes(1);
  });

  it('a failed check shows its message and returns to idle after 8 s', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const api = fakeShell({ checkForUpdate: () => Promise.reject(new Error('command shell:update_check not found')) });
    render(<UpdateIndicator api={api} enabled />);
    await flush(5000);
    expect(screen.getByRole('status')).toHaveTextContent('command shell:update_check not found');
    expect(console.error).toHaveBeenCalledWith('Update check failed:', expect.any(Error));
    await flush(7999);
    expect(screen.getByRole('status')).toBeInTheDocument();
    await flush(1);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  it('shows nothing, and logs no failure, in a build without update settings', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    error.mockClear();
    const api = fakeShell({ checkForUpdate: () => Promise.reject(new UpdatesNotConfigured()) });
    const check = vi.spyOn(api, 'checkForUpdate');
    render(<UpdateIndicator api={api} enabled />);
    await flush(5000);
    expect(check).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    expect(error).not.toHaveBeenCalled();
  });
});

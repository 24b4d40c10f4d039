import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppFrame, AppRoutes } from './App';
import { connectionService } from './services/connectionService';
import { resetAutoConnectForTests } from './shell/autoConnect';

// The real connection service on its demo branch; the test decides its one random draw
// (a demo connection is refused when it is below 0.1).
const demo = vi.hoisted(() => ({ random: 0.5 }));
vi.mock('./services/connectionService', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./services/connectionService')>();
  return { ...actual, connectionService: new actual.ConnectionService({ random: () => demo.random }) };
});

let location = '';
function Probe() {
  location = useLocation().pathname;
  return null;
}

function renderAt(path: string) {
  render(
    <AppFrame>
      <MemoryRouter initialEntries={[path]}>
        <AppRoutes />
        <Probe />
      </MemoryRouter>
    </AppFrame>,
  );
}

const nav = () => screen.getByRole('navigation', { name: 'Main navigation' });
const current = () =>
  within(nav())
    .getAllByRole('link')
    .filter((l) => l.getAttribute('aria-current') === 'page')
    .map((l) => l.textContent?.replace(/(⌘|Ctrl)\+.*$/, ''));
const flush = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  demo.random = 0.5;
  resetAutoConnectForTests();
});
afterEach(async () => {
  await act(() => connectionService.disconnect());
  vi.useRealTimers();
});

describe('layout and routes', () => {
  it.each([
    ['/', 'Dashboard'],
    ['/mods', 'Mod Browser'],
    ['/mods/double-honk-delete', 'Mod Browser'],
    ['/asbuilt', 'As-Built Editor'],
    ['/settings', 'Settings'],
  ])('%s highlights only %s', async (path, label) => {
    renderAt(path);
    await flush(0);
    expect(current()).toEqual([label]);
  });

  it('shows the frame outside the desktop shell: Demo badge, version 0.0.0, empty main for unknown paths', () => {
    renderAt('/no-such-screen');
    expect(screen.getByText('Ford Vehicle Coding')).toBeInTheDocument();
    expect(screen.getByText('Demo')).toHaveAttribute('title', 'Running in demo mode — no real vehicle connection');
    expect(screen.getByRole('status', { name: 'Connection status: Disconnected (Demo Mode)' })).toBeInTheDocument();
    expect(screen.getByTestId('app-version')).toHaveTextContent('v0.0.0');
    expect(screen.getByRole('main')).toBeEmptyDOMElement();
    expect(current()).toEqual([]);
    expect(within(screen.getByRole('navigation', { name: 'Mobile navigation' })).getAllByRole('link')).toHaveLength(7);
  });

  it('collapses the sidebar to icons with label and shortcut tooltips', () => {
    renderAt('/');
    fireEvent.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(nav()).toHaveAttribute('data-collapsed', 'true');
    expect(within(nav()).queryByText('Mod Browser')).not.toBeInTheDocument();
    expect(within(nav()).getAllByRole('link')[3]).toHaveAttribute('title', 'Mod Browser (Ctrl+M)');
    expect(within(nav()).getByRole('button', { name: 'Emergency Restore' })).toHaveAttribute(
      'title',
      'Emergency Restore (Ctrl+Shift+R)',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Expand sidebar' }));
    expect(within(nav()).getByText('Mod Browser')).toBeInTheDocument();
  });

  it('navigates by shortcut and toggles the help overlay with Shift+?', async () => {
    renderAt('/');
    fireEvent.keyDown(window, { key: 'm', ctrlKey: true });
    expect(location).toBe('/mods');
    fireEvent.keyDown(window, { key: ',', metaKey: true });
    expect(location).toBe('/settings');
    await flush(0);
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeInTheDocument();

    fireEvent.keyDown(window, { key: '?', shiftKey: true });
    const help = screen.getByRole('dialog', { name: 'Keyboard Shortcuts' });
    expect(within(help).getByText('Go to Vehicle Profile').nextSibling).toHaveTextContent('Ctrl+V');
    fireEvent.keyDown(window, { key: '?', shiftKey: true });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('the restore buttons send Ctrl+Shift+R to the window', () => {
    renderAt('/');
    const presses: KeyboardEvent[] = [];
    const record = (e: KeyboardEvent) => presses.push(e);
    window.addEventListener('keydown', record);
    fireEvent.click(screen.getByRole('button', { name: 'Emergency Restore' }));
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Mobile navigation' })).getByText('Restore'));
    window.removeEventListener('keydown', record);
    expect(presses.map((e) => [e.key, e.ctrlKey, e.shiftKey])).toEqual([
      ['R', true, true],
      ['R', true, true],
    ]);
  });

  it('opens every screen at the top of the main area, and keeps the scroll while the screen stays', async () => {
    renderAt('/mods');
    await flush(0);
    const main = screen.getByRole('main');
    main.scrollTop = 520;
    fireEvent.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(main.scrollTop).toBe(520);

    fireEvent.click(within(nav()).getByRole('link', { name: /Settings/ }));
    expect(location).toBe('/settings');
    expect(main.scrollTop).toBe(0);

    main.scrollTop = 300;
    fireEvent.keyDown(window, { key: 'm', ctrlKey: true });
    expect(location).toBe('/mods');
    expect(main.scrollTop).toBe(0);
  });
});

describe('automatic connection', () => {
  it('connects to the first adapter 500 ms after start, once, and shows the vehicle', async () => {
    const connect = vi.spyOn(connectionService, 'connect');
    renderAt('/');
    await flush(499);
    expect(connect).not.toHaveBeenCalled();
    await flush(1);
    expect(connect).toHaveBeenCalledWith(expect.objectContaining({ id: 'obd-1' }));
    expect(screen.getByTestId('connection-state')).toHaveTextContent('Connecting...');

    await flush(2000);
    expect(screen.getByText('Connected: 2023 Ford F-150')).toBeInTheDocument();
    expect(screen.getByTestId('connection-state')).toHaveTextContent('Connected');
    expect(screen.getByTestId('connection-vehicle')).toHaveTextContent('2023 Ford F-150');
    expect(screen.getByTestId('connection-voltage')).toHaveTextContent('12.4V');

    const bus = screen.getByTestId('connection-bus');
    expect(bus).toHaveTextContent('HS-CAN');
    expect(bus).toHaveAttribute('title', 'Click to switch to MS-CAN');
    fireEvent.click(bus);
    await flush(0);
    expect(screen.getByTestId('connection-bus')).toHaveTextContent('MS-CAN');
    // The 2-second refresh keeps the switched network.
    await flush(4000);
    expect(screen.getByTestId('connection-bus')).toHaveTextContent('MS-CAN');

    fireEvent.click(within(nav()).getByText('Settings'));
    expect(location).toBe('/settings');
    await flush(5000);
    expect(connect).toHaveBeenCalledTimes(1);
  });

  it('a refused connection ends in an error toast and the indicator shows the error', async () => {
    demo.random = 0.05;
    renderAt('/');
    await flush(500 + 4 * 2000 + 1000 + 2000 + 4000);
    const message = 'Failed to connect after 3 attempts: Connection refused (demo mode)';
    expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(screen.getByTestId('connection-state')).toHaveTextContent('Error');
    expect(screen.getByTestId('connection-error')).toHaveTextContent('Connection refused (demo mode)');
    expect(screen.queryByTestId('connection-vehicle')).not.toBeInTheDocument();
  });
});

describe('error screen', () => {
  it('replaces the interface on a drawing failure and Try Again draws it again', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let broken = true;
    function Fragile() {
      if (broken) throw new Error('gauge exploded');
      return <p>Gauges</p>;
    }
    render(
      <AppFrame>
        <MemoryRouter>
          <Routes>
            <Route path="/" element={<Fragile />} />
          </Routes>
        </MemoryRouter>
      </AppFrame>,
    );
    expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeInTheDocument();
    expect(screen.getByText('gauge exploded')).toBeInTheDocument();
    expect(screen.getByText('Show stack trace')).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('ErrorBoundary caught error:', expect.any(Error), expect.anything());
    broken = false;
    fireEvent.click(screen.getByRole('button', { name: /Try Again/ }));
    expect(screen.getByText('Gauges')).toBeInTheDocument();
  });
});

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FordExtendedData, LinkState, LiveData, PidReadings, SupportedPids } from '../../bridge';
import { connectionService, type ConnectionState } from '../../services/connectionService';
import { diagnosticsService } from '../../services/diagnosticsService';
import { EXTRA_PIDS_KEY } from '../../services/liveExtras';
import { CSV_HEADER, LiveRecorder, liveRecorder } from '../../services/liveRecorder';
import { LiveDataTab } from './LiveDataTab';

vi.mock('../../services/diagnosticsService', () => ({
  diagnosticsService: { readLiveData: vi.fn(), readFordExtendedData: vi.fn(), readPids: vi.fn(), readSupportedPids: vi.fn() },
}));

// jsdom has no canvas.
vi.mock('uplot', () => ({
  default: class {
    setData = vi.fn();
    setSize = vi.fn();
    destroy = vi.fn();
  },
}));

const readLive = vi.mocked(diagnosticsService.readLiveData);
const readFord = vi.mocked(diagnosticsService.readFordExtendedData);

function reading(overrides: Partial<LiveData> = {}): LiveData {
  return {
    rpm: 2450, speed: 65, coolant_temp: 92, intake_temp: 28, throttle_position: 32, engine_load: 45,
    timing_advance: 14.5, maf_rate: 12.4, fuel_trim_short_1: 3.1, fuel_trim_long_1: 7.8, battery_voltage: 14.2,
    intake_pressure: 35, timestamp_ms: Date.now(), ...overrides,
  };
}

const ZERO: LiveData = {
  rpm: 0, speed: 0, coolant_temp: 0, intake_temp: 0, throttle_position: 0, engine_load: 0, timing_advance: 0,
  maf_rate: 0, fuel_trim_short_1: 0, fuel_trim_long_1: 0, battery_voltage: 0, intake_pressure: 0, timestamp_ms: 0,
};

const FORD: FordExtendedData = {
  trans_fluid_temp: 88.24, trans_fluid_temp_raw: 88.24, torque_actual: 210, torque_request: 215, transfer_case_mode: '4A',
  boost_pressure_kpa: null, boost_pressure_psi: null, hv_battery_soc: 55, hv_battery_temp: 28, hv_battery_voltage: 400,
  exhaust_valve_state: 'CLOSED', rear_axle_temp: 60, timestamp_ms: 0,
};

/** A read that answers after `ms` and counts how many of its kind run at once. */
function slowRead<T>(ms: number, value: () => T) {
  const seen = { running: 0, most: 0 };
  const read = () => {
    seen.running += 1;
    seen.most = Math.max(seen.most, seen.running);
    return new Promise<T>((resolve) =>
      setTimeout(() => {
        seen.running -= 1;
        resolve(value());
      }, ms),
    );
  };
  return { read, seen };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const button = (name: string | RegExp) => screen.getByRole('button', { name });

beforeEach(() => {
  vi.useFakeTimers();
  readLive.mockReset().mockImplementation(async () => reading());
  readFord.mockReset().mockImplementation(async () => FORD);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('LiveDataTab streaming', () => {
  it('shows the empty state, then gauges, tiles and the Ford panel once reads answer', async () => {
    render(<LiveDataTab />);
    expect(screen.getByText('Live Data Monitor')).toBeInTheDocument();
    expect(button('500ms')).toHaveAttribute('aria-pressed', 'true');

    fireEvent.click(button('Start Live Data'));
    await advance(0);
    expect(screen.queryByText('Live Data Monitor')).not.toBeInTheDocument();
    expect(screen.getByRole('figure', { name: 'Coolant gauge' })).toBeInTheDocument();
    expect(screen.getByTestId('live-value-battery_voltage')).toHaveTextContent('14.20');
    expect(screen.getByText('1 samples')).toBeInTheDocument();

    const boost = screen.getByRole('group', { name: 'Boost Pressure' });
    expect(within(boost).getByText('N/A')).toBeInTheDocument();
    expect(within(boost).getByText('7E0/1810')).toBeInTheDocument();
    expect(within(screen.getByRole('group', { name: 'Trans Fluid Temp' })).getByText('88.2')).toBeInTheDocument();
    expect(screen.getByText('(null = non-hybrid vehicle)')).toBeInTheDocument();
    fireEvent.click(button(/Ford Extended PIDs/));
    expect(screen.queryByRole('group', { name: 'Boost Pressure' })).not.toBeInTheDocument();

    fireEvent.click(button('Stop'));
    await advance(5000);
    expect(readLive).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('figure', { name: 'Coolant gauge' })).toBeInTheDocument();
  });

  it('skips a tick while the previous read of its kind runs, and shows the rate actually reached', async () => {
    const live = slowRead(250, () => reading());
    const ford = slowRead(1700, () => FORD);
    readLive.mockImplementation(live.read);
    readFord.mockImplementation(ford.read);
    render(<LiveDataTab />);
    fireEvent.click(button('100ms'));
    fireEvent.click(button('Start Live Data'));

    await advance(5000);
    expect(live.seen.most).toBe(1);
    expect(ford.seen.most).toBe(1);
    // a read of 250 ms restarts on the next 100 ms tick after it ends: one reading every 300 ms
    expect(readLive).toHaveBeenCalledTimes(17);
    expect(screen.getByText('Reached: 3.3/s')).toBeInTheDocument();
    expect(readFord).toHaveBeenCalledTimes(3);
  });

  it('stop ends the loop: nothing more is asked, at any rate, once the readings running have answered', async () => {
    const live = slowRead(250, () => reading());
    const ford = slowRead(4000, () => FORD);
    readLive.mockImplementation(live.read);
    readFord.mockImplementation(ford.read);
    render(<LiveDataTab />);
    fireEvent.click(button('100ms'));
    fireEvent.click(button('Start Live Data'));
    await advance(1000);
    fireEvent.click(button('Stop'));
    const [liveCalls, fordCalls] = [readLive.mock.calls.length, readFord.mock.calls.length];

    await advance(10_000);
    expect([readLive.mock.calls.length, readFord.mock.calls.length]).toEqual([liveCalls, fordCalls]);
    expect([live.seen.running, ford.seen.running]).toEqual([0, 0]);
  });

  it('changing the rate while running changes only the live period', async () => {
    render(<LiveDataTab />);
    fireEvent.click(button('Start Live Data'));
    await advance(1000);
    expect(readLive).toHaveBeenCalledTimes(3);
    expect(readFord).toHaveBeenCalledTimes(2);

    fireEvent.click(button('100ms'));
    expect(readLive).toHaveBeenCalledTimes(3); // no extra read on the change
    await advance(2000);
    expect(readLive).toHaveBeenCalledTimes(23);
    expect(readFord).toHaveBeenCalledTimes(4);
    expect(screen.getByText('Reached: 10.0/s')).toBeInTheDocument();
  });

  it('logs a failed read and keeps the last values and count', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    readLive.mockResolvedValueOnce(reading({ rpm: 1234 })).mockRejectedValue(new Error('NO DATA'));
    render(<LiveDataTab />);
    fireEvent.click(button('Start Live Data'));
    await advance(1000);
    expect(error).toHaveBeenCalledWith('Live data read failed:', expect.any(Error));
    expect(screen.getByTestId('live-value-rpm')).toHaveTextContent('1234');
    expect(screen.getByText('1 samples')).toBeInTheDocument();
  });

  it('shows an all-zero reading as no data from the engine module, not as dials at zero', async () => {
    readLive.mockResolvedValueOnce(reading()).mockResolvedValue(ZERO);
    const recorder = new LiveRecorder();
    render(<LiveDataTab recorder={recorder} />);
    fireEvent.click(button('Start Live Data'));
    await advance(0);
    fireEvent.click(button('Record'));
    await advance(1000);
    expect(screen.getByText('No data from the engine module')).toBeInTheDocument();
    expect(screen.queryByRole('figure', { name: 'RPM gauge' })).not.toBeInTheDocument();
    expect(screen.queryByTestId('live-value-rpm')).not.toBeInTheDocument();
    expect(screen.getByText('1 samples')).toBeInTheDocument();
    expect(recorder.readings).toEqual([]);

    readLive.mockResolvedValue(reading({ rpm: 800 }));
    await advance(500);
    expect(screen.queryByText('No data from the engine module')).not.toBeInTheDocument();
    expect(screen.getByTestId('live-value-rpm')).toHaveTextContent('800');
  });
});

describe('LiveDataTab and a lost adapter', () => {
  /** The connection service as the tab hears it: its state, its link, and a way to change them. */
  function link() {
    let state: ConnectionState = 'connected';
    let linkState: LinkState | null = null;
    const listeners = new Set<() => void>();
    vi.spyOn(connectionService, 'getState').mockImplementation(() => state);
    vi.spyOn(connectionService, 'getLinkState').mockImplementation(() => linkState);
    vi.spyOn(connectionService, 'onStateChange').mockImplementation((l) => {
      const listener = () => l(state);
      listeners.add(listener);
      return () => listeners.delete(listener);
    });
    return (next: ConnectionState, lostReason: string | null = null) =>
      act(() => {
        state = next;
        linkState = { status: next === 'lost' ? 'lost' : 'connected', port: '/dev/ttyUSB0', bus: 'HS-CAN', lostReason, reconnects: 0 };
        for (const listener of listeners) listener();
      });
  }

  it('pauses with the reason in plain words, neither asking nor claiming no data, and resumes by itself', async () => {
    const change = link();
    render(<LiveDataTab />);
    fireEvent.click(button('Start Live Data'));
    await advance(0);
    change('lost', 'The adapter stopped answering (the cable was pulled or the device went away)');
    // Were it asked, the gone adapter would give an empty reading.
    readLive.mockResolvedValue(ZERO);
    await advance(5000);
    expect(readLive).toHaveBeenCalledTimes(1);
    const notice = screen.getByRole('status');
    expect(notice).toHaveTextContent('Connection lost');
    expect(notice).toHaveTextContent('The adapter stopped answering (the cable was pulled or the device went away)');
    expect(notice).toHaveTextContent('resumes by itself when the adapter is back on /dev/ttyUSB0');
    expect(screen.queryByText('No data from the engine module')).not.toBeInTheDocument();
    expect(screen.queryByRole('figure', { name: 'RPM gauge' })).not.toBeInTheDocument();

    readLive.mockResolvedValue(reading({ rpm: 900 }));
    change('connected');
    await advance(500);
    expect(readLive).toHaveBeenCalledTimes(3);
    expect(screen.queryByText('Connection lost')).not.toBeInTheDocument();
    expect(screen.getByTestId('live-value-rpm')).toHaveTextContent('900');
    expect(screen.getByText('3 samples')).toBeInTheDocument();
  });
});

describe('LiveDataTab recording', () => {
  it('records while running, keeps the session on stop and exports it as CSV, also from the plot', async () => {
    const createObjectURL = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:csv');
    vi.spyOn(URL, 'revokeObjectURL').mockReturnValue(undefined);
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockReturnValue(undefined);
    render(<LiveDataTab />);
    expect(screen.queryByRole('button', { name: 'Record' })).not.toBeInTheDocument();
    fireEvent.click(button('Start Live Data'));
    await advance(0);
    fireEvent.click(button('Record'));
    await advance(1000); // two more readings at 500 ms
    // stopping the stream leaves the recording running
    fireEvent.click(button('Stop'));
    expect(liveRecorder.recording).toBe(true);
    fireEvent.click(button('Start Live Data'));
    await advance(0);
    fireEvent.click(button('Stop Recording'));
    expect(button('Export CSV (3 samples)')).toBeInTheDocument();

    fireEvent.click(button('Recording (3 samples)'));
    expect(screen.getByRole('img', { name: 'Plot of the recording' })).toBeInTheDocument();
    fireEvent.click(button('Export recording as CSV'));
    fireEvent.click(button('Export CSV (3 samples)'));
    expect(createObjectURL).toHaveBeenCalledTimes(2);
    const csv = await (createObjectURL.mock.calls[0][0] as Blob).text();
    expect(csv.split('\n')).toHaveLength(4);
  });

  it('ends a recording at its cap, says so, and keeps every reading up to it', async () => {
    const recorder = new LiveRecorder(3);
    let rpm = 0;
    readLive.mockImplementation(async () => reading({ rpm: ++rpm }));
    render(<LiveDataTab recorder={recorder} />);
    fireEvent.click(button('Start Live Data'));
    await advance(0);
    fireEvent.click(button('Record'));
    await advance(2500);
    expect(button('Record')).toBeInTheDocument();
    expect(button('Export CSV (3 samples)')).toBeInTheDocument();
    expect(screen.getByText(/Recording stopped at its limit of 3 samples/)).toBeInTheDocument();
    expect(recorder.recording).toBe(false);
    expect(screen.getByText('6 samples')).toBeInTheDocument(); // the stream goes on
  });

  it('drops a running recording when the tab is left, and offers no export on return', async () => {
    const { unmount } = render(<LiveDataTab />);
    fireEvent.click(button('Start Live Data'));
    await advance(0);
    fireEvent.click(button('Record'));
    await advance(1000);
    unmount();
    expect(liveRecorder.recording).toBe(false);
    await advance(5000);
    expect(readLive).toHaveBeenCalledTimes(3);

    render(<LiveDataTab />);
    expect(screen.queryByRole('button', { name: /Export CSV/ })).not.toBeInTheDocument();
    expect(screen.getByText('Live Data Monitor')).toBeInTheDocument();
  });
});

const SUPPORTED: SupportedPids = {
  module_address: '7E0',
  pids: [
    { pid: '03', name: 'Fuel system status', unit: null, value_count: 2 },
    { pid: '0C', name: 'Engine speed', unit: 'rpm', value_count: 1 },
    { pid: '15', name: 'Oxygen sensor bank 1 sensor 2', unit: 'V, %', value_count: 2 },
    { pid: '5C', name: 'Engine oil temperature', unit: '°C', value_count: 1 },
  ],
};

function pidAnswer(pids: readonly string[]): PidReadings {
  const values: Record<string, PidReadings['pids'][number]> = {
    '03': { pid: '03', name: 'Fuel system status', status: 'ok', reason: null, values: [{ name: 'Fuel system 1', unit: '', value: 'closed loop' }] },
    '15': { pid: '15', name: 'Oxygen sensor bank 1 sensor 2', status: 'ok', reason: null, values: [
      { name: 'Voltage', unit: 'V', value: 0.68 },
      { name: 'Short term fuel trim', unit: '%', value: -1.5 },
    ] },
  };
  return { module_address: '7E0', pids: pids.map((p) => values[p]), timestamp_ms: 0 };
}

describe('LiveDataTab extra values', () => {
  const readPids = vi.mocked(diagnosticsService.readPids);
  const readSupported = vi.mocked(diagnosticsService.readSupportedPids);
  beforeEach(() => {
    localStorage.clear();
    readSupported.mockReset().mockResolvedValue(SUPPORTED);
    readPids.mockReset().mockImplementation(async (pids) => pidAnswer(pids));
  });

  it('lists the supported values by group with a search, and keeps the choice for the next run', async () => {
    const { unmount } = render(<LiveDataTab />);
    fireEvent.click(button('Choose values'));
    await advance(0);
    expect(readSupported).toHaveBeenCalledTimes(1);
    const groups = screen.getAllByRole('group').filter((g) => g.tagName === 'FIELDSET');
    // each group is a fieldset named by its legend, each value a labelled checkbox
    expect(groups.map((g) => [g.querySelector('legend')?.textContent, ...within(g).getAllByRole('checkbox').map((c) => c.closest('label')?.textContent)])).toEqual([
      ['Engine', 'Engine speedPID 0C · rpm'],
      ['Fuel & air', 'Fuel system statusPID 03'],
      ['Oxygen sensors', 'Oxygen sensor bank 1 sensor 2PID 15 · V, %'],
      ['Temperatures', 'Engine oil temperaturePID 5C · °C'],
    ]);

    fireEvent.change(screen.getByRole('searchbox', { name: 'Search values' }), { target: { value: 'oxygen' } });
    expect(screen.getAllByRole('checkbox')).toHaveLength(1);
    fireEvent.click(screen.getByRole('checkbox', { name: /Oxygen sensor bank 1 sensor 2/ }));
    expect(JSON.parse(localStorage.getItem(EXTRA_PIDS_KEY) ?? '')).toEqual(['15']);
    unmount();

    render(<LiveDataTab />);
    expect(button('Choose values (1)')).toBeInTheDocument();
  });

  it('reads all chosen values in one request after each live reading, shows their tiles and plots them', async () => {
    localStorage.setItem(EXTRA_PIDS_KEY, JSON.stringify(['15', '03']));
    const order: string[] = [];
    readLive.mockImplementation(async () => (order.push('live'), reading()));
    readPids.mockImplementation(async (pids) => (order.push(`pids ${pids.join(' ')}`), pidAnswer(pids)));
    render(<LiveDataTab />);
    fireEvent.click(button('Start Live Data'));
    await advance(1000);
    expect(order).toEqual(['live', 'pids 15 03', 'live', 'pids 15 03', 'live', 'pids 15 03']);

    const tiles = screen.getByRole('list', { name: 'Chosen values' });
    expect(within(tiles).getAllByRole('listitem').map((t) => t.getAttribute('aria-label'))).toEqual([
      'Oxygen sensor bank 1 sensor 2: Voltage',
      'Oxygen sensor bank 1 sensor 2: Short term fuel trim',
      'Fuel system status',
    ]);
    expect(within(tiles).getByRole('listitem', { name: 'Fuel system status' })).toHaveTextContent('closed loop');
    // numbers join the plot; a text value has no line to draw
    const plotted = within(screen.getByRole('group', { name: 'Values to plot' }));
    expect(plotted.getByRole('button', { name: 'Oxygen sensor bank 1 sensor 2: Voltage' })).toHaveAttribute('aria-pressed', 'true');
    expect(plotted.queryByRole('button', { name: 'Fuel system status' })).not.toBeInTheDocument();
  });

  it('records the chosen values as CSV columns after the twelve, and the twelve alone without a choice', async () => {
    const createObjectURL = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:csv');
    vi.spyOn(URL, 'revokeObjectURL').mockReturnValue(undefined);
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockReturnValue(undefined);
    const recordCsv = async () => {
      const { unmount } = render(<LiveDataTab />);
      fireEvent.click(button('Start Live Data'));
      await advance(0);
      fireEvent.click(button('Record'));
      await advance(500);
      fireEvent.click(button('Stop Recording'));
      fireEvent.click(button(/^Export CSV/));
      unmount();
      return (await (createObjectURL.mock.calls.at(-1)![0] as Blob).text()).split('\n');
    };

    const plain = await recordCsv();
    expect(plain[0]).toBe(CSV_HEADER);
    expect(readPids).not.toHaveBeenCalled();

    localStorage.setItem(EXTRA_PIDS_KEY, JSON.stringify(['03']));
    const [header, line] = await recordCsv();
    expect(header).toBe(`${CSV_HEADER},Fuel system status`);
    expect(line.endsWith(',closed loop')).toBe(true);
  });
});

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { quickPresets } from '../data/quickPresets';
import { loadPresetHistory } from '../services/presetHistory';
import { QuickPresetsPanel } from './QuickPresetsPanel';

const card = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name}`) });
const details = (name: string) => screen.queryByRole('region', { name: `${name} details` });
const preset = (id: string) => quickPresets.find((p) => p.id === id)!;

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-01T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('QuickPresetsPanel', () => {
  it('lists a dozen presets, shows all of them on request and finds them by name, tagline or module', () => {
    render(<QuickPresetsPanel onApply={vi.fn()} connected={false} />);
    const cards = () => within(screen.getByRole('group', { name: 'Preset cards' })).getAllByRole('button');
    expect(cards()).toHaveLength(12);
    // module and address on the card: block 55 is 37 in hex, byte index 1 reads as byte 02
    expect(within(card('Global Windows')).getByText('726-37-02')).toBeInTheDocument();
    expect(within(card('Global Windows')).getByText('BCM')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Show all 91 presets' }));
    expect(cards()).toHaveLength(91);
    fireEvent.click(screen.getByRole('button', { name: 'Show fewer presets' }));

    const search = screen.getByRole('searchbox', { name: 'Search presets' });
    fireEvent.change(search, { target: { value: 'TCM' } });
    expect(cards()).toHaveLength(quickPresets.filter((p) => p.moduleName === 'TCM').length);
    fireEvent.change(search, { target: { value: 'all windows from' } });
    expect(cards().map((c) => c.textContent)).toEqual([expect.stringContaining('Global Windows')]);
    fireEvent.change(search, { target: { value: 'tyre' } });
    const tyre = cards().map((c) => c.textContent);
    fireEvent.change(search, { target: { value: 'tire' } });
    expect(tyre).toEqual(cards().map((c) => c.textContent));
    expect(tyre).toEqual(expect.arrayContaining([expect.stringContaining('Tire Pressure on Dash')]));
    fireEvent.change(search, { target: { value: 'warp drive' } });
    expect(screen.getByText('No presets match "warp drive"')).toBeInTheDocument();
  });

  it('stages without a connection: Enter opens the detail, the history keeps one entry per preset, newest first', () => {
    const onApply = vi.fn();
    render(<QuickPresetsPanel onApply={onApply} connected={false} />);
    expect(screen.getByText('Demo Mode')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /^History/ })).not.toBeInTheDocument();

    fireEvent.keyDown(card('Global Windows'), { key: 'Enter' });
    const detail = details('Global Windows')!;
    expect(card('Global Windows')).toHaveAttribute('aria-expanded', 'true');
    expect(within(detail).getByText('F-150, Explorer, Bronco, Ranger, Maverick (all years)')).toBeInTheDocument();
    expect(within(detail).getByText('Hold unlock to open all windows, hold lock to close them')).toBeInTheDocument();
    expect(within(detail).getByText('00 → 01')).toBeInTheDocument();
    expect(within(detail).getByText('BCM · 🟢 Safe')).toBeInTheDocument();
    expect(within(detail).getByText('Connect an OBD adapter to write directly to your vehicle.')).toBeInTheDocument();
    expect(within(detail).queryByText(/Coding values not confirmed/)).not.toBeInTheDocument();
    fireEvent.keyDown(card('Global Windows'), { key: 'Enter' });
    expect(details('Global Windows')).not.toBeInTheDocument();

    const stage = (name: string) => {
      fireEvent.click(card(name));
      fireEvent.click(within(details(name)!).getByRole('button', { name: 'Stage for Apply' }));
      expect(details(name)).not.toBeInTheDocument();
    };
    stage('Global Windows');
    act(() => vi.advanceTimersByTime(5 * 60_000));
    stage('Bambi Mode');
    act(() => vi.advanceTimersByTime(2 * 60_000));
    stage('Global Windows');

    expect(onApply).not.toHaveBeenCalled();
    expect(loadPresetHistory().map((e) => [e.id, e.appliedAt, e.wasConnected])).toEqual([
      ['global-windows', '2026-03-01T12:07:00.000Z', false],
      ['bambi-mode', '2026-03-01T12:05:00.000Z', false],
    ]);
    expect(within(card('Global Windows')).getByText('Staged — connect adapter to write')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(60_000)); // relative times follow the clock
    expect(within(card('Bambi Mode')).getByText('3m ago')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'History (2)' }));
    expect(screen.getByText('Recently Applied')).toBeInTheDocument();
    const entries = screen.getAllByRole('listitem');
    expect(entries.map((e) => e.textContent)).toEqual([
      expect.stringMatching(/Global Windows726-37-0200 → 011m agoDEMO$/),
      expect.stringMatching(/Bambi Mode.*3m agoDEMO$/),
    ]);

    fireEvent.click(screen.getByRole('button', { name: 'Clear history' }));
    expect(loadPresetHistory()).toEqual([]);
    expect(screen.queryByText('Recently Applied')).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /^History/ })).not.toBeInTheDocument();
  });

  it('hands the preset to the editor when connected and records it once the editor staged it', async () => {
    const onApply = vi.fn().mockResolvedValue(true);
    render(<QuickPresetsPanel onApply={onApply} connected />);
    expect(screen.queryByText('Demo Mode')).not.toBeInTheDocument();

    fireEvent.click(card('Bambi Mode'));
    const detail = details('Bambi Mode')!;
    expect(
      within(detail).getByText(
        "Coding values not confirmed for your vehicle: compare the bytes below with your vehicle's documentation before applying",
      ),
    ).toBeInTheDocument();
    expect(within(detail).queryByText('Connect an OBD adapter to write directly to your vehicle.')).not.toBeInTheDocument();
    fireEvent.click(within(detail).getByRole('button', { name: 'Apply Preset' }));

    expect(onApply).toHaveBeenCalledExactlyOnceWith(preset('bambi-mode'));
    expect(details('Bambi Mode')).not.toBeInTheDocument();
    // Staged, not written: the write is the editor's, after its review.
    await act(async () => {});
    expect(within(card('Bambi Mode')).getByText('Staged on vehicle data')).toBeInTheDocument();
    expect(within(card('Bambi Mode')).queryByText('Applied to vehicle')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'History (1)' }));
    expect(screen.getByRole('listitem')).toHaveTextContent(/LIVE$/);

    // Cancel closes without recording anything
    fireEvent.click(card('Trail Turn Assist'));
    expect(within(details('Trail Turn Assist')!).getByText('ABS · 🟡 Low Risk')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(details('Trail Turn Assist')).not.toBeInTheDocument();
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(loadPresetHistory()).toHaveLength(1);
  });

  it('records nothing when the editor could not stage the preset', async () => {
    const onApply = vi.fn().mockResolvedValue(false);
    render(<QuickPresetsPanel onApply={onApply} connected />);
    fireEvent.click(card('Bambi Mode'));
    fireEvent.click(within(details('Bambi Mode')!).getByRole('button', { name: 'Apply Preset' }));
    await act(async () => {});
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(loadPresetHistory()).toEqual([]);
    expect(within(card('Bambi Mode')).queryByText('Staged on vehicle data')).not.toBeInTheDocument();
  });
});

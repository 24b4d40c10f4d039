import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TireSizeCalculator } from './TireSizeCalculator';

afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(navigator, 'clipboard');
});

describe('TireSizeCalculator', () => {
  it('fills a common size, computes from its nominal diameter, copies and hands the value to the host', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockRejectedValueOnce(new Error('denied')).mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const onValueSelect = vi.fn();
    render(<TireSizeCalculator onValueSelect={onValueSelect} />);

    fireEvent.click(screen.getByRole('button', { name: 'Common sizes' }));
    const list = screen.getByRole('list', { name: 'Common lifted truck sizes' });
    expect(within(list).getAllByRole('button')).toHaveLength(12);
    fireEvent.click(within(list).getByRole('button', { name: /^33" \(265\/70R17\)/ }));

    expect(screen.queryByRole('list', { name: 'Common lifted truck sizes' })).not.toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: 'Tire size input' })).toHaveValue('33x10.50R17');
    // 33 inches as the size says, not the listed 32.61
    expect(screen.getByText('33.00" / 838mm')).toBeInTheDocument();
    expect(screen.getByText('2633mm = 0x0A49')).toBeInTheDocument();
    expect(screen.getByTestId('tire-hex-ipc')).toHaveTextContent('0A49');
    // One row for each place the value is written: the cluster only, no powertrain placeholder.
    expect(screen.queryByTestId('tire-hex-pcm')).toBeNull();
    expect(screen.queryByText(/7E0|PCM/)).toBeNull();
    expect(screen.getAllByRole('button', { name: /^Copy hex value for / })).toHaveLength(1);

    const copyIpc = screen.getByRole('button', { name: 'Copy hex value for 720-51-02 (IPC)' });
    await act(async () => fireEvent.click(copyIpc));
    expect(screen.queryByLabelText('Copied')).not.toBeInTheDocument(); // the clipboard refused
    await act(async () => fireEvent.click(copyIpc));
    expect(writeText).toHaveBeenLastCalledWith('0A49');
    expect(within(copyIpc).getByLabelText('Copied')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.queryByLabelText('Copied')).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Use 0A49 for this mod' }));
    expect(onValueSelect).toHaveBeenCalledWith('0A49', 2633, 33);

    fireEvent.change(screen.getByRole('textbox', { name: 'Tire size input' }), { target: { value: '19.9' } });
    expect(screen.getByRole('alert')).toHaveTextContent('Diameter out of range (20"–60")');
    expect(screen.queryByRole('button', { name: /^Use / })).not.toBeInTheDocument();
  });
});

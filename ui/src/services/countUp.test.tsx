import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { COUNT_UP_MS, countUpValue, useCountUp } from './countUp';

describe('countUpValue', () => {
  it.each([
    // target, elapsed ms, shown
    [10, 0, 0],
    [10, -50, 0], // a frame stamped before the start
    [10, 120, 5], // p = 0.1: 1 - 2^-1 = 0.5
    [10, 240, 8], // p = 0.2: 0.75 -> 7.5 rounds up
    [100, 600, 97], // p = 0.5: 1 - 1/32
    [1000, 1199, 999],
    [1000, COUNT_UP_MS, 1000], // the curve ends at 99.9%; the target itself is shown
    [1000, 5000, 1000],
    [0, 600, 0],
  ])('%i after %i ms shows %i', (target, elapsed, shown) => {
    expect(countUpValue(target, elapsed)).toBe(shown);
  });

  it('never goes down while the time runs', () => {
    let previous = 0;
    for (let t = 0; t <= COUNT_UP_MS; t += 16) {
      const value = countUpValue(57, t);
      expect(value).toBeGreaterThanOrEqual(previous);
      previous = value;
    }
    expect(previous).toBe(57);
  });
});

function Counter({ n }: { n: number }) {
  return <p data-testid="n">{useCountUp(n)}</p>;
}

describe('useCountUp', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('counts up over the frames after each change, from 0 again', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const { rerender } = render(<Counter n={40} />);
    expect(screen.getByTestId('n')).toHaveTextContent('0');
    await act(() => vi.advanceTimersByTimeAsync(600));
    const midway = Number(screen.getByTestId('n').textContent);
    expect(midway).toBeGreaterThan(30);
    expect(midway).toBeLessThan(40);
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(screen.getByTestId('n')).toHaveTextContent('40');

    rerender(<Counter n={3} />);
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(Number(screen.getByTestId('n').textContent)).toBeLessThan(3);
    await act(() => vi.advanceTimersByTimeAsync(COUNT_UP_MS));
    expect(screen.getByTestId('n')).toHaveTextContent('3');
  });

  it('shows the number at once when reduced motion is asked for', () => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('reduce'), media: query }));
    const { rerender } = render(<Counter n={12} />);
    expect(screen.getByTestId('n')).toHaveTextContent('12');
    rerender(<Counter n={13} />);
    expect(screen.getByTestId('n')).toHaveTextContent('13');
  });
});

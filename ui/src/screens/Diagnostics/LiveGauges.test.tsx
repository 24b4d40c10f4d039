import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { LiveData } from '../../bridge';
import {
  BarTile,
  BRAND_BLUE,
  CRITICAL_COLOR,
  DialGauge,
  fillFraction,
  gaugePids,
  isEmptyReading,
  NUMBER_WHITE,
  tilePids,
  valueColor,
  WARNING_COLOR,
} from './LiveGauges';

const def = (key: string) => [...gaugePids, ...tilePids].find((d) => d.key === key)!;

describe('value colour', () => {
  it.each([
    ['coolant_temp', 104.9, BRAND_BLUE],
    ['coolant_temp', 105, WARNING_COLOR],
    ['coolant_temp', 115, CRITICAL_COLOR],
    ['coolant_temp', 0, WARNING_COLOR], // a threshold of 0 counts
    ['coolant_temp', -5, WARNING_COLOR],
    ['coolant_temp', 0.1, BRAND_BLUE],
    ['battery_voltage', 11.0, CRITICAL_COLOR],
    ['battery_voltage', 11.4, WARNING_COLOR],
    ['battery_voltage', 11.5, WARNING_COLOR],
    ['battery_voltage', 12.6, BRAND_BLUE],
    ['rpm', 7000, CRITICAL_COLOR],
    ['fuel_trim_short_1', -15, WARNING_COLOR],
    ['speed', 250, BRAND_BLUE],
  ])('%s at %s', (key, value, colour) => {
    expect(valueColor(value, def(key))).toBe(colour);
  });

  it('uses the normal colour given for numbers in tiles', () => {
    expect(valueColor(13, def('battery_voltage'), NUMBER_WHITE)).toBe(NUMBER_WHITE);
    expect(valueColor(10, def('battery_voltage'), NUMBER_WHITE)).toBe(CRITICAL_COLOR);
  });
});

describe('fill fraction', () => {
  it.each([
    [-70, -64, 64, 0],
    [0, -64, 64, 0.5],
    [9000, 0, 8000, 1],
    [2000, 0, 8000, 0.25],
    [-40, -40, 150, 0],
  ])('%s in [%s, %s] fills %s', (value, min, max, fraction) => {
    expect(fillFraction(value, min, max)).toBe(fraction);
  });

  it('draws an empty bar below the range and a full arc above it', () => {
    render(
      <>
        <BarTile def={def('timing_advance')} value={-70} />
        <DialGauge def={def('rpm')} value={9000} />
      </>,
    );
    expect(screen.getByTestId('fill-bar')).toHaveStyle({ width: '0%' });
    expect(screen.getByTestId('live-value-timing_advance')).toHaveTextContent('-70.0');
    const gauge = screen.getByRole('figure', { name: 'RPM gauge' });
    expect(gauge).toHaveAttribute('data-fill', '1');
    expect(screen.getByTestId('live-value-rpm')).toHaveStyle({ color: CRITICAL_COLOR });
  });
});

describe('empty reading', () => {
  const zero: LiveData = {
    rpm: 0, speed: 0, coolant_temp: 0, intake_temp: 0, throttle_position: 0, engine_load: 0, timing_advance: 0,
    maf_rate: 0, fuel_trim_short_1: 0, fuel_trim_long_1: 0, battery_voltage: 0, intake_pressure: 0, timestamp_ms: 5,
  };
  it('is a reading with no value other than 0 or unread; any real value makes it data', () => {
    expect(isEmptyReading(zero)).toBe(true);
    expect(isEmptyReading({ ...zero, rpm: null, speed: null })).toBe(true);
    // engine off, ignition on: rpm and speed 0 but the module answers
    expect(isEmptyReading({ ...zero, battery_voltage: 12.4 })).toBe(false);
    expect(isEmptyReading({ ...zero, coolant_temp: -1 })).toBe(false);
  });
});

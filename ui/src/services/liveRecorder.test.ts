// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import type { LiveData } from '../bridge';
import { CSV_HEADER, LiveRecorder, MAX_RECORDED_READINGS, csvFileName, downloadSessionCsv, sessionToCsv } from './liveRecorder';

function reading(overrides: Partial<LiveData> = {}): LiveData {
  return {
    rpm: 2450.26,
    speed: 65,
    coolant_temp: 92.04,
    intake_temp: 28,
    throttle_position: 32.55,
    engine_load: 45,
    timing_advance: -3.25,
    maf_rate: 12.345,
    fuel_trim_short_1: 3.1,
    fuel_trim_long_1: -7.86,
    battery_voltage: 14.2,
    intake_pressure: 35,
    timestamp_ms: Date.UTC(2024, 4, 1, 12, 0, 0),
    ...overrides,
  };
}

describe('CSV export', () => {
  it('writes the thirteen titles, then one line per reading with its decimals, no trailing line feed', () => {
    const csv = sessionToCsv([reading(), reading({ timestamp_ms: Date.UTC(2024, 4, 1, 12, 0, 0, 250), rpm: 0 })]);
    expect(csv.split('\n')).toEqual([
      'Timestamp,RPM,Speed (km/h),Coolant Temp (°C),Intake Temp (°C),Throttle (%),Engine Load (%),Timing Advance (°),MAF (g/s),Short Fuel Trim (%),Long Fuel Trim (%),Battery (V),MAP (kPa)',
      '2024-05-01T12:00:00.000Z,2450.3,65.0,92.0,28.0,32.5,45.0,-3.3,12.35,3.1,-7.9,14.20,35.0',
      '2024-05-01T12:00:00.250Z,0.0,65.0,92.0,28.0,32.5,45.0,-3.3,12.35,3.1,-7.9,14.20,35.0',
    ]);
    expect(csv.endsWith('\n')).toBe(false);
  });

  it('exports only the header for an empty session and leaves unread values empty', () => {
    expect(sessionToCsv([])).toBe(CSV_HEADER);
    expect(sessionToCsv([reading({ rpm: null, battery_voltage: null })]).split('\n')[1]).toBe(
      '2024-05-01T12:00:00.000Z,,65.0,92.0,28.0,32.5,45.0,-3.3,12.35,3.1,-7.9,,35.0',
    );
  });

  it('names the file after the UTC time and offers it as text/csv', async () => {
    const now = new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 678));
    expect(csvFileName(now)).toBe('kestrune_livedata_2024-01-02T03-04-05.csv');

    const createObjectURL = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:csv');
    vi.spyOn(URL, 'revokeObjectURL').mockReturnValue(undefined);
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockReturnValue(undefined);
    downloadSessionCsv({ readings: [reading()] }, now);
    const blob = createObjectURL.mock.calls[0][0] as Blob;
    expect(blob.type).toBe('text/csv');
    expect(await blob.text()).toBe(sessionToCsv([reading()]));
    expect((click.mock.contexts[0] as HTMLAnchorElement).download).toBe('kestrune_livedata_2024-01-02T03-04-05.csv');
    vi.restoreAllMocks();
  });
});

describe('LiveRecorder', () => {
  it('keeps readings only while recording and hands them over as a session on stop', () => {
    let now = 1000;
    const recorder = new LiveRecorder(10, () => now);
    expect(recorder.add(reading())).toBe(false);
    recorder.start();
    recorder.add(reading({ rpm: 1 }));
    recorder.add(reading({ rpm: 2 }));
    now = 3000;
    const session = recorder.stop();
    expect(session).toEqual({ readings: [reading({ rpm: 1 }), reading({ rpm: 2 })], startTime: 1000, endTime: 3000, capped: false });
    expect(recorder.recording).toBe(false);
    expect(recorder.readings).toEqual([]);
    // a new recording starts empty
    recorder.start();
    expect(recorder.readings).toEqual([]);
  });

  it('stops taking readings at the cap and keeps every one before it', () => {
    const recorder = new LiveRecorder(3);
    recorder.start();
    const added = [1, 2, 3, 4, 5].map((rpm) => recorder.add(reading({ rpm })));
    expect(added).toEqual([true, true, true, false, false]);
    expect(recorder.full).toBe(true);
    const session = recorder.stop();
    expect(session.readings.map((r) => r.rpm)).toEqual([1, 2, 3]);
    expect(session.capped).toBe(true);
  });

  it('holds one hour at ten readings a second by default', () => {
    expect(MAX_RECORDED_READINGS).toBe(36000);
    expect(new LiveRecorder().cap).toBe(36000);
  });
});

import { describe, expect, it } from 'vitest';
import { relativeTime } from './relativeTime';

const now = new Date('2024-05-10T12:00:00Z');
const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe('relativeTime', () => {
  it.each([
    [ago(0), 'just now'],
    [ago(59 * S), 'just now'],
    [ago(-5 * M), 'just now'],
    [ago(M), '1m ago'],
    [ago(59 * M + 59 * S), '59m ago'],
    [ago(H), '1h ago'],
    [ago(23 * H + 59 * M), '23h ago'],
    [ago(D), '1d ago'],
    [ago(9 * D + 23 * H), '9d ago'],
    ['not a time', ''],
  ])('%s → %j', (iso, expected) => {
    expect(relativeTime(iso, now)).toBe(expected);
  });
});

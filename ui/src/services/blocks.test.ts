import { describe, expect, it } from 'vitest';
import { prepareBlockData } from './blocks';

describe('prepareBlockData (the form the core writes)', () => {
  it.each([
    ['wrong checksum byte is corrected', '0102030407', '010203040A'],
    ['right checksum is kept', '010203', '010203'],
    ['spaces and lower case are normalised', '7d 0d 00 00 03 01 03 41', '7D0D000003010391'],
    ['the sum wraps at 256', 'FF FF 00', 'FFFFFE'],
    ['an odd number of digits is written as given', '01020', '01020'],
    ['a non-hex character is written as given', '01ZZ03', '01ZZ03'],
    ['a single byte has no checksum', '07', '07'],
  ])('%s', (_name, text, prepared) => {
    expect(prepareBlockData(text)).toBe(prepared);
  });
});

import { describe, expect, it } from 'vitest';
import {
  applyPattern,
  byteAddress,
  formatAddress,
  keepsChecksum,
  matchesPattern,
  parseAddress,
  parsePattern,
  placeholderValue,
  placeholderValuesIn,
  shownAddress,
  spacedHex,
  withChecksum,
} from './modPatterns';

describe('value patterns against the module bytes', () => {
  // pattern, bytes the module holds, placeholder values, fits?, bytes the pattern makes of them
  it.each([
    ['01xx', '015A', {}, true, '015A'],
    ['02xx', '015A', {}, false, '025A'],
    ['x0xx', '3F5A', {}, false, '305A'],
    ['xxxx x4xx xxxx', '112233445566', {}, false, '112234445566'],
    ['xxxx x4xx xxxx', '112234445566', {}, true, '112234445566'],
    ['xxAx xxxx xxxx', '12a4567890ab', {}, true, '12A4567890AB'],
    ['xx5x xxxx xxxx', '12A4567890AB', {}, false, '1254567890AB'],
    ['xxxx xxx0 xx', '1122334151FF', {}, false, '1122334051FF'],
    ['YYYY', '0A8C', { YYYY: '0ADB' }, false, '0ADB'],
    ['YYYY', '0adb', { YYYY: '0ADB' }, true, '0ADB'],
    ['XX', '00', { XX: '05' }, false, '05'],
    ['00', 'FF', {}, false, '00'],
    ['01', '01FF', {}, true, '01FF'],
  ])('%s over %s %j: fits %s, makes %s', (text, bytes, values, fits, made) => {
    const pattern = parsePattern(text);
    expect(matchesPattern(pattern, bytes, values)).toBe(fits);
    expect(applyPattern(pattern, bytes, values)).toBe(made);
  });

  it('lets a placeholder without a value fit any digits, but not make bytes', () => {
    const pattern = parsePattern('XXXX');
    expect(matchesPattern(pattern, '1234')).toBe(true);
    expect(() => applyPattern(pattern, '1234')).toThrow('No value for XXXX');
  });

  it('does not fit bytes shorter than the pattern', () => {
    expect(matchesPattern(parsePattern('xxxx'), '01')).toBe(false);
  });

  it('counts whole bytes and names each placeholder once', () => {
    const pattern = parsePattern('xxxx x4xx xxxx');
    expect(pattern.byteCount).toBe(6);
    expect(parsePattern('YYYY').placeholders).toEqual([{ name: 'YYYY', digits: 4 }]);
  });

  it.each(['', 'abc', '0g', 'xx-x', 'XX0XXX', 'XXYYY'])('refuses the pattern %j', (text) => {
    expect(() => parsePattern(text)).toThrow(`Invalid value pattern "${text}"`);
  });

  it('finds what the placeholders stood for in bytes written earlier', () => {
    expect(placeholderValuesIn(parsePattern('XXXX'), '0A8C')).toEqual({ XXXX: '0A8C' });
    expect(placeholderValuesIn(parsePattern('01XX'), '0107')).toEqual({ XX: '07' });
  });
});

describe('placeholder values entered by the user', () => {
  const circumference = parsePattern('YYYY').placeholders[0];
  const what = 'the tire circumference';

  it.each([
    ['0a 8c', '0A8C'],
    ['0x0ADB', '0ADB'],
  ])('takes %j as %s', (raw, value) => {
    expect(placeholderValue(circumference, raw, what)).toBe(value);
  });

  it.each([
    [undefined, 'Enter the tire circumference (YYYY) as 4 hex digits.'],
    ['  ', 'Enter the tire circumference (YYYY) as 4 hex digits.'],
    ['0A8', '"0A8" has 3 digits. Enter the tire circumference (YYYY) as 4 hex digits.'],
    ['0A8C0', '"0A8C0" has 5 digits. Enter the tire circumference (YYYY) as 4 hex digits.'],
    ['2700', null],
    ['27mm', '"27mm" is not hexadecimal. Enter the tire circumference (YYYY) as 4 hex digits (0-9, A-F).'],
  ])('answers %j with %j', (raw, message) => {
    if (message === null) expect(placeholderValue(circumference, raw, what)).toBe('2700');
    else expect(() => placeholderValue(circumference, raw, what)).toThrow(message);
  });
});

describe('checksum byte', () => {
  it.each([
    ['112A003B', true],
    ['5A0110203040504B', true],
    ['00000000', true],
    ['0A00000301', false],
    ['112A003C', false],
    ['3B', false],
  ])('block %s keeps a checksum: %s', (block, keeps) => {
    expect(keepsChecksum(block)).toBe(keeps);
  });

  it('sets the last byte to the sum of the others modulo 256', () => {
    expect(withChecksum('5A02102030405000')).toBe('5A0210203040504C');
    expect(withChecksum('FF0200')).toBe('FF0201');
  });
});

describe('addresses', () => {
  it('reads module, block and byte from MMM-BB-II', () => {
    expect(parseAddress('726-43-01')).toEqual({ module: '726', block: 0x43, byteIndex: 1 });
    expect(parseAddress('7d0-02-03')).toEqual({ module: '7D0', block: 2, byteIndex: 3 });
  });

  it.each(['726-43', '726-4-01', 'BCM-43-01'])('refuses %j', (address) => {
    expect(() => parseAddress(address)).toThrow(`Invalid As-Built address "${address}"`);
  });

  // module, block, byte index from 0, as shown (from 1), as the catalogue writes it (from 0)
  it.each([
    ['726', 0x01, 0, '726-01-01', '726-01-00'],
    ['726', 0x43, 1, '726-43-02', '726-43-01'],
    ['7d0', 0x22, 9, '7D0-22-0A', '7D0-22-09'],
    ['720', 0x51, 0x0f, '720-51-10', '720-51-0F'],
  ])('%s block %i byte index %i is shown as %s, kept as %s', (module, block, index, shown, kept) => {
    expect(byteAddress(module, block, index)).toBe(shown);
    expect(formatAddress(module, block, index)).toBe(kept);
    expect(shownAddress(kept)).toBe(shown);
  });

  it('leaves text that is no address as it is', () => {
    expect(shownAddress('7E0-xx-xx')).toBe('7E0-xx-xx');
  });

  it('spaces bytes for the screens', () => {
    expect(spacedHex('015a')).toBe('01 5A');
  });
});

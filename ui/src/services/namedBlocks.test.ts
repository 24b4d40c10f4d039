import { describe, expect, it } from 'vitest';
import { namedBlocks } from './namedBlocks';

describe('named blocks', () => {
  it('names the BCM blocks the mods change past the module read, once each and in order', () => {
    const bcm = namedBlocks('726');
    expect(bcm).toContain(0x43);
    expect(bcm).toEqual([...new Set(bcm)].sort((a, b) => a - b));
    expect(namedBlocks('7e0')).toEqual(namedBlocks('7E0'));
    expect(namedBlocks('7FF')).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import {
  blockRows,
  editorNamedBlocks,
  gapText,
  parseBlockNumber,
  type BlockRow,
  allZeroBlock,
  blocksToWrite,
  byteAddress,
  changedBytes,
  checkedImportBlocks,
  importedEditorBlocks,
  isModified,
  markWritten,
  modifiedByteCount,
  replaceBytes,
  splitHexBytes,
  type EditorBlock,
} from './asBuiltEditor';

const block = (block_number: number, original: string, current = original): EditorBlock => ({ block_number, original, current });

describe('splitHexBytes', () => {
  it.each([
    ['7d0d 0000', ['7D', '0D', '00', '00']],
    [' 01\t02\n03 ', ['01', '02', '03']],
    ['ABC', ['AB', 'C']],
    ['', []],
  ])('%j → %j', (text, bytes) => {
    expect(splitHexBytes(text)).toEqual(bytes);
  });
});

describe('byteAddress', () => {
  it.each([
    ['726', 1, 0, '726-01-01'],
    ['726', 67, 1, '726-43-02'],
    ['720', 81, 15, '720-51-10'],
  ])('%s block %i byte index %i → %s', (module, blockNumber, index, address) => {
    expect(byteAddress(module, blockNumber, index)).toBe(address);
  });
});

describe('changed bytes', () => {
  // 01 + 02 = 03: the module keeps a checksum in the last byte of this block.
  const checksummed = block(1, '010203', '050203');
  // A0 + B1 = 51, not C2: no checksum.
  const plain = block(2, 'A0B1C2', 'A0FFC2');

  it('lists the typed bytes and, as a row of its own, the checksum byte the write sets', () => {
    expect(changedBytes([checksummed, plain], '726')).toEqual([
      { address: '726-01-01', block: 1, index: 0, from: '01', to: '05', checksum: false },
      { address: '726-01-03', block: 1, index: 2, from: '03', to: '07', checksum: true },
      { address: '726-02-02', block: 2, index: 1, from: 'B1', to: 'FF', checksum: false },
    ]);
    // The count is of the bytes the user changed; the checksum follows from them.
    expect(modifiedByteCount([checksummed, plain])).toBe(2);
  });

  it('writes only modified blocks, with the recomputed checksum where the block keeps one', () => {
    expect(blocksToWrite([block(3, '0000'), plain, checksummed])).toEqual([
      { block_number: 1, data: '050207' },
      { block_number: 2, data: 'A0FFC2' },
    ]);
  });

  it('replaces a typed checksum byte by the sum, and shows no row when the sum is unchanged', () => {
    const typedChecksum = block(1, '010203', '0102FF');
    expect(changedBytes([typedChecksum], '726')).toEqual([]);
    expect(blocksToWrite([typedChecksum])).toEqual([{ block_number: 1, data: '010203' }]);
  });

  it('counts every byte of a block whose module bytes are unknown', () => {
    const unknown = block(5, '', 'AABB');
    expect(isModified(unknown)).toBe(true);
    expect(modifiedByteCount([unknown])).toBe(2);
    expect(changedBytes([unknown], '720').map((c) => [c.address, c.from, c.to, c.checksum])).toEqual([
      ['720-05-01', '--', 'AA', false],
      ['720-05-02', '--', 'BB', false],
    ]);
  });

  it('an odd last character is a byte of its own and edits to two characters', () => {
    const odd = block(4, 'ABC', 'AB70');
    expect(changedBytes([odd], '726')).toEqual([
      { address: '726-04-02', block: 4, index: 1, from: 'C', to: '70', checksum: false },
    ]);
  });

  it('after a write the written text, checksum included, is the original', () => {
    const written = markWritten([checksummed, plain], blocksToWrite([checksummed]));
    expect(written[0]).toEqual(block(1, '050207'));
    expect(written[1]).toBe(plain);
  });
});

describe('allZeroBlock', () => {
  it('finds a modified block edited to nothing but zeros, and ignores one that was zero before', () => {
    expect(allZeroBlock([block(1, '0000'), block(2, '0102'), block(3, 'A0B1', '0000')])?.block_number).toBe(3);
    expect(allZeroBlock([block(1, '0000'), block(2, '0102', '0100')])).toBeUndefined();
  });
});

describe('replaceBytes', () => {
  it('replaces bytes from a position, never growing the block', () => {
    expect(replaceBytes(block(81, '0A490000AA'), 0, '0B88').current).toBe('0B880000AA');
    expect(replaceBytes(block(81, '0A'), 0, '0B88').current).toBe('0B');
  });
});

describe('import', () => {
  it('refuses blocks that are not a number 0-255 with hex text', () => {
    for (const bad of [[{ block: 1 }], [{ block: '1', data: '00' }], [{ block: 256, data: '00' }], [{ block: 1, data: 'XYZ' }], [null]]) {
      expect(() => checkedImportBlocks(bad)).toThrow('Invalid As-Built file format');
    }
    expect(checkedImportBlocks([{ block: 2, data: 'aa bb' }, { block: 1, data: '01' }, { block: 2, data: 'cc' }])).toEqual([
      { block: 1, data: '01' },
      { block: 2, data: 'CC' },
    ]);
  });

  it('takes originals from the module read and leaves them empty where the module bytes are unknown', () => {
    const file = [
      { block: 1, data: '0102' },
      { block: 2, data: 'aabb' },
    ];
    expect(importedEditorBlocks(file, [{ block_number: 1, data: '0103' }])).toEqual([
      block(1, '0103', '0102'),
      block(2, '', 'AABB'),
    ]);
    expect(modifiedByteCount(importedEditorBlocks(file, null))).toBe(4);
  });
});

describe('which blocks the editor shows', () => {
  const b = (block: number): BlockRow => ({ kind: 'block', block });
  const gap = (from: number, to: number): BlockRow => ({ kind: 'gap', from, to });
  it.each([
    ['the BCM: blocks 01-08 and 43, named up to 71', [1, 2, 3, 4, 5, 6, 7, 8, 0x43], 0x71, [...[1, 2, 3, 4, 5, 6, 7, 8].map(b), gap(9, 0x42), b(0x43), gap(0x44, 0x71)]],
    ['nothing missing up to the last named block', [3, 1, 2], 3, [b(1), b(2), b(3)]],
    ['a first block missing, and one lone gap', [2, 4], 4, [gap(1, 1), b(2), gap(3, 3), b(4)]],
    ['a block read above the named range widens it', [1, 0x9a], 0x20, [b(1), gap(2, 0x99), b(0x9a)]],
    ['nothing held', [], 3, [gap(1, 3)]],
  ])('%s', (_case, held, last, expected) => {
    expect(blockRows(held, last)).toEqual(expected);
  });

  it('says a gap as the user reads it', () => {
    expect(gapText({ from: 9, to: 0x20 })).toBe('blocks 09–20 not held by the module');
    expect(gapText({ from: 9, to: 9 })).toBe('block 09 not held by the module');
  });

  it('names for the BCM the table’s blocks and those the mods change, block 43 among them', () => {
    const named = editorNamedBlocks('726');
    expect(named).toEqual(expect.arrayContaining([0x02, 0x18, 0x43, 0x71]));
    expect(named).toEqual([...new Set(named)].sort((a, b) => a - b));
    expect(editorNamedBlocks('72E')).toEqual([]);
  });

  const HEX_RANGE = 'Enter a block number from 01 to FF (hex)';
  const DEC_RANGE = 'Enter a block number from 1 to 255';
  it.each([
    ['43', 'hex', { block: 0x43 }],
    [' 0x9a ', 'hex', { block: 0x9a }],
    ['DE43', 'hex', { block: 0x43 }],
    ['1', 'hex', { block: 1 }],
    ['FF', 'hex', { block: 255 }],
    ['0', 'hex', { error: HEX_RANGE }],
    ['100', 'hex', { error: HEX_RANGE }],
    ['4G', 'hex', { error: HEX_RANGE }],
    ['', 'hex', { error: HEX_RANGE }],
    ['-1', 'hex', { error: HEX_RANGE }],
    ['67', 'dec', { block: 67 }],
    ['255', 'dec', { block: 255 }],
    ['256', 'dec', { error: DEC_RANGE }],
    ['0', 'dec', { error: DEC_RANGE }],
    ['4.5', 'dec', { error: DEC_RANGE }],
    ['0x43', 'dec', { error: DEC_RANGE }],
  ] as const)('block number %j (%s) → %j', (text, base, expected) => {
    expect(parseBlockNumber(text, base)).toEqual(expected);
  });
});

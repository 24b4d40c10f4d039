// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  asBuiltFileName,
  buildAsBuiltFile,
  compareAsBuilt,
  downloadTextFile,
  parseAsBuiltFile,
  readTextFile,
  serializeAsBuiltFile,
  type AsBuiltFile,
  type CompareResult,
} from './asBuiltFile';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  // jsdom has no object URLs; the download test lends them
  Reflect.deleteProperty(URL, 'createObjectURL');
  Reflect.deleteProperty(URL, 'revokeObjectURL');
});

describe('As-Built file', () => {
  // Late in the evening west of Greenwich it is already the next day in UTC.
  const now = new Date('2026-12-16T23:30:00.000Z');

  it('is named after the module and the UTC date, written with two-space indent and read back whole', () => {
    expect(asBuiltFileName('726', 'BCM', now)).toBe('asbuilt-726-BCM-2026-12-16.json');
    expect(asBuiltFileName('7D0', 'APIM', new Date('2027-01-01T00:00:00Z'))).toBe('asbuilt-7D0-APIM-2027-01-01.json');

    const file = buildAsBuiltFile('726', 'BCM', [
      { block_number: 1, data: '2A0B' },
      { block_number: 67, data: '01FE5' },
    ], now);
    expect(file).toEqual({
      module: '726',
      moduleName: 'BCM',
      timestamp: '2026-12-16T23:30:00.000Z',
      blocks: [
        { block: 1, data: '2A0B' },
        { block: 67, data: '01FE5' },
      ],
    });
    const text = serializeAsBuiltFile(file);
    expect(text.split('\n').slice(0, 3)).toEqual(['{', '  "module": "726",', '  "moduleName": "BCM",']);
    expect(parseAsBuiltFile(text)).toEqual(file);
  });

  it('reads a file without a name or time stamp', () => {
    expect(parseAsBuiltFile('{"module":"720","blocks":[{"block":81,"data":"0a49"}]}')).toEqual({
      module: '720',
      timestamp: '',
      blocks: [{ block: 81, data: '0a49' }],
    });
  });

  it.each([
    ['no module', '{"blocks":[]}'],
    ['an empty module', '{"module":"","blocks":[]}'],
    ['no blocks', '{"module":"726"}'],
    ['blocks not a list', '{"module":"726","blocks":{"1":"00"}}'],
    ['not an object', '[{"module":"726","blocks":[]}]'],
    ['null', 'null'],
    ['a block without a number', '{"module":"726","blocks":[{"data":"00"}]}'],
    ['block data that is not hex', '{"module":"726","blocks":[{"block":1,"data":"ZZ"}]}'],
  ])('refuses %s as an invalid format', (_, text) => {
    expect(() => parseAsBuiltFile(text)).toThrow(new Error('Invalid As-Built file format'));
  });

  it('passes JSON errors on with their own message', () => {
    let jsonMessage = '';
    try {
      JSON.parse('{"module":');
    } catch (e) {
      jsonMessage = (e as Error).message;
    }
    expect(() => parseAsBuiltFile('{"module":')).toThrow(jsonMessage);
  });

  it('downloads text through a link and reads a chosen file', async () => {
    vi.useFakeTimers();
    const createObjectURL = vi.fn((_blob: Blob) => 'blob:asbuilt');
    const revokeObjectURL = vi.fn();
    Object.assign(URL, { createObjectURL, revokeObjectURL });
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });

    downloadTextFile('asbuilt-726-BCM-2026-12-16.json', '{"module":"726"}');

    expect(clicked).toHaveLength(1);
    expect(clicked[0].download).toBe('asbuilt-726-BCM-2026-12-16.json');
    expect(clicked[0].href).toBe('blob:asbuilt');
    expect(clicked[0].isConnected).toBe(false);
    const blob = createObjectURL.mock.calls[0][0];
    expect(blob.type).toBe('application/json');
    await expect(readTextFile(new File([blob], 'x.json'))).resolves.toBe('{"module":"726"}');
    expect(revokeObjectURL).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(revokeObjectURL).toHaveBeenCalledWith('blob:asbuilt');
  });
});

describe('compareAsBuilt', () => {
  const file = (blocks: Record<number, string>, module = '726'): AsBuiltFile => ({
    module,
    moduleName: 'BCM',
    timestamp: '',
    blocks: Object.entries(blocks).map(([block, data]) => ({ block: Number(block), data })),
  });
  const compared = (differences: number, blocks: [number, (string | null)[], (string | null)[], boolean[]][]): CompareResult => ({
    kind: 'compared',
    module: '726',
    moduleName: 'BCM',
    differences,
    blocks: blocks.map(([block, a, b, differs]) => ({ block, a, b, differs })),
  });

  it.each<[string, AsBuiltFile, AsBuiltFile, CompareResult]>([
    ['identical files, case and spaces aside', file({ 1: '2A0B', 2: '0000' }), file({ 2: '00 00', 1: '2a0b' }), compared(0, [])],
    [
      'one byte differs',
      file({ 1: '2A0B', 2: '50FF' }),
      file({ 1: '2A0B', 2: '5000' }),
      compared(1, [[2, ['50', 'FF'], ['50', '00'], [false, true]]]),
    ],
    [
      'a block only in A counts its non-zero bytes, in block order',
      file({ 9: '11', 5: '0A000B' }),
      file({ 9: '22' }),
      compared(3, [
        [5, ['0A', '00', '0B'], [null, null, null], [true, false, true]],
        [9, ['11'], ['22'], [true]],
      ]),
    ],
    [
      'a block only in B counts but is not listed',
      file({ 1: '00' }),
      file({ 1: '00', 3: 'FF00' }),
      compared(1, []),
    ],
    [
      'B longer than A: its extra bytes count, A is listed when its own bytes differ',
      file({ 1: '01' }),
      file({ 1: '02FF' }),
      compared(2, [[1, ['01', null], ['02', 'FF'], [true, true]]]),
    ],
    [
      'an odd-length block keeps its last character as a byte of its own',
      file({ 1: '12345' }),
      file({ 1: '123450' }),
      compared(1, [[1, ['12', '34', '5'], ['12', '34', '50'], [false, false, true]]]),
    ],
    ['different modules are not compared', file({ 1: '00' }), file({ 1: '00' }, '720'), { kind: 'mismatch', moduleA: '726', moduleB: '720' }],
  ])('%s', (_, a, b, expected) => {
    expect(compareAsBuilt(a, b)).toEqual(expected);
  });
});

// As-Built block helpers shared by the module operations of the connection service.

import type { BlockData, BlockList, ModuleData } from '../bridge';

/** A module's CAN request address: three hex digits (726, 7E0). Nothing else may reach the adapter. */
export function isValidModuleAddress(address: unknown): address is string {
  return typeof address === 'string' && /^[0-9A-F]{3}$/i.test(address);
}

/** A block the core accepts for writing: number 0-255 and hex digits (spaces allowed). */
export function isWritableBlock(block: BlockData): boolean {
  return (
    Number.isInteger(block.block_number) &&
    block.block_number >= 0 &&
    block.block_number <= 255 &&
    typeof block.data === 'string' &&
    /^[0-9A-F ]*[0-9A-F][0-9A-F ]*$/i.test(block.data)
  );
}

export function blocksOf(data: ModuleData | readonly BlockData[]): BlockData[] {
  return Array.isArray(data) ? [...data] : [...(data as ModuleData).blocks];
}

export function toBlockList(blocks: readonly BlockData[]): BlockList {
  return blocks.map((b) => [b.block_number, b.data]);
}

/**
 * The block text as the core writes it: spaces removed, upper case, and the last byte set to the
 * sum of the others modulo 256 when the text is whole hex bytes (at least two). Anything else is
 * written as given.
 */
export function prepareBlockData(text: string): string {
  const hex = text.replace(/ /g, '').toUpperCase();
  if (hex.length % 2 !== 0 || hex.length < 4 || !/^[0-9A-F]+$/.test(hex)) return hex;
  const bytes = hex.match(/../g)!.map((pair) => Number.parseInt(pair, 16));
  const checksum = bytes.slice(0, -1).reduce((sum, b) => (sum + b) & 0xff, 0);
  return hex.slice(0, -2) + checksum.toString(16).toUpperCase().padStart(2, '0');
}

/**
 * Differences between the blocks written and the blocks read back, one line per block:
 * "Block N: expected X, got Y". Empty when every written block reads back as the core wrote it.
 */
export function compareBlocks(written: readonly BlockData[], readBack: readonly BlockData[]): string[] {
  const actual = new Map(readBack.map((b) => [b.block_number, b.data.replace(/ /g, '').toUpperCase()]));
  const lines: string[] = [];
  for (const block of written) {
    const expected = prepareBlockData(block.data);
    const got = actual.get(block.block_number);
    if (got !== expected) lines.push(`Block ${block.block_number}: expected ${expected}, got ${got ?? 'nothing'}`);
  }
  return lines;
}

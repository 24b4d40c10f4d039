// Byte arithmetic of the As-Built editor: blocks as the module holds them and as edited, the
// bytes that differ, what a write sends, and where imported blocks take their originals from.
// Byte positions count from 0 here and from 1 wherever an address is shown.

import type { BlockData } from '../bridge';
import { moduleByAddress } from '../data/moduleDirectory';
import { byteAddress, keepsChecksum, withChecksum } from './modPatterns';
import { namedBlocks } from './namedBlocks';

export interface EditorBlock {
  block_number: number;
  /** The block as last read or written, upper-case hex; "" when the module's bytes are not known. */
  original: string;
  /** The block as edited, upper-case hex. */
  current: string;
}

/** One byte that a write changes. `checksum`: set by the write, not typed by the user. */
export interface ByteChange {
  address: string;
  block: number;
  index: number;
  /** The module's byte, or MISSING_BYTE when its bytes are not known. */
  from: string;
  to: string;
  checksum: boolean;
}

/** Stands for a byte that is not there (a shorter block, a module not read). */
export const MISSING_BYTE = '--';

export const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

/** Hex text cut into bytes from the left; an odd last character is a byte of its own. */
export function splitHexBytes(text: string): string[] {
  return text.replace(/\s+/g, '').toUpperCase().match(/.{1,2}/g) ?? [];
}

export function joinHexBytes(pieces: readonly string[]): string {
  return pieces.join('');
}

/** "726-01-03": module, block and byte position counted from 1, as addresses are written. */
export { byteAddress };

/** Block text as the editor keeps it: no white space, upper case. */
export const blockText = (data: string) => data.replace(/\s+/g, '').toUpperCase();

/** What a byte field makes of typed text: hex digits only, upper case, two at most. */
export function cleanByteInput(text: string): string {
  return text.toUpperCase().replace(/[^0-9A-F]/g, '').slice(0, 2);
}

/** Positions where current and original differ, over the longer of the two. */
function differingPositions(block: EditorBlock): number[] {
  const original = splitHexBytes(block.original);
  const current = splitHexBytes(block.current);
  const positions: number[] = [];
  for (let i = 0; i < Math.max(original.length, current.length); i++) {
    if (original[i] !== current[i]) positions.push(i);
  }
  return positions;
}

export function isModified(block: EditorBlock): boolean {
  return differingPositions(block).length > 0;
}

/** Bytes the user changed, over all blocks; a block whose module bytes are unknown counts whole. */
export function modifiedByteCount(blocks: readonly EditorBlock[]): number {
  return blocks.reduce((n, b) => n + differingPositions(b).length, 0);
}

/**
 * Whether the write keeps this block's checksum: its original last byte is the sum of its other
 * original bytes (the module checks it), and the edited text is still whole bytes of that length.
 */
export function blockKeepsChecksum(block: EditorBlock): boolean {
  const current = blockText(block.current);
  return keepsChecksum(block.original) && current.length === blockText(block.original).length;
}

/** The text a write sends for the block: as edited, with the checksum byte recomputed where kept. */
export function writtenText(block: EditorBlock): string {
  const current = blockText(block.current);
  return blockKeepsChecksum(block) ? withChecksum(current) : current;
}

/**
 * Every byte a write changes, block by block: the typed ones, and the checksum byte that the
 * write sets, as a row of its own. The checksum position of such a block is never a typed row:
 * what the user typed there is replaced by the sum.
 */
export function changedBytes(blocks: readonly EditorBlock[], moduleId: string): ByteChange[] {
  const rows: ByteChange[] = [];
  for (const block of blocks) {
    if (!isModified(block)) continue;
    const original = splitHexBytes(block.original);
    const keeps = blockKeepsChecksum(block);
    const last = original.length - 1;
    for (const i of differingPositions(block)) {
      if (keeps && i === last) continue;
      const to = splitHexBytes(block.current)[i];
      if (to === undefined) continue;
      rows.push(change(moduleId, block.block_number, i, original[i], to, false));
    }
    if (keeps) {
      const sum = splitHexBytes(writtenText(block))[last];
      if (sum !== original[last]) rows.push(change(moduleId, block.block_number, last, original[last], sum, true));
    }
  }
  return rows;
}

function change(moduleId: string, block: number, index: number, from: string | undefined, to: string, checksum: boolean): ByteChange {
  return { address: byteAddress(moduleId, block, index), block, index, from: from ?? MISSING_BYTE, to, checksum };
}

/** The modified blocks as the write sends them (checksum bytes set), in block order. */
export function blocksToWrite(blocks: readonly EditorBlock[]): BlockData[] {
  return blocks
    .filter(isModified)
    .map((b) => ({ block_number: b.block_number, data: writtenText(b) }))
    .sort((a, b) => a.block_number - b.block_number);
}

/** The first modified block edited to nothing but zeros: writing it would erase the module's settings. */
export function allZeroBlock(blocks: readonly EditorBlock[]): EditorBlock | undefined {
  return blocks.find((b) => isModified(b) && /^0+$/.test(blockText(b.current)));
}

/** After a successful write the written text is what the module holds. */
export function markWritten(blocks: readonly EditorBlock[], written: readonly BlockData[]): EditorBlock[] {
  const sent = new Map(written.map((b) => [b.block_number, blockText(b.data)]));
  return blocks.map((b) => {
    const data = sent.get(b.block_number);
    return data === undefined ? b : { ...b, original: data, current: data };
  });
}

export function resetBlocks(blocks: readonly EditorBlock[]): EditorBlock[] {
  return blocks.map((b) => ({ ...b, current: b.original }));
}

/** The block with the bytes from `index` on replaced by the given hex text (whole bytes). */
export function replaceBytes(block: EditorBlock, index: number, hex: string): EditorBlock {
  const bytes = splitHexBytes(block.current);
  splitHexBytes(hex).forEach((byte, i) => {
    if (index + i < bytes.length) bytes[index + i] = byte.padEnd(2, '0');
  });
  return { ...block, current: joinHexBytes(bytes) };
}

/** Editor blocks of a module read: original and current both as read. */
export function blocksFromRead(read: readonly BlockData[]): EditorBlock[] {
  return sortBlocks(
    read.map((b) => {
      const text = blockText(b.data);
      return { block_number: b.block_number, original: text, current: text };
    }),
  );
}

export function sortBlocks(blocks: readonly EditorBlock[]): EditorBlock[] {
  return [...blocks].sort((a, b) => a.block_number - b.block_number);
}

// ---- import -----------------------------------------------------------------------------------

export interface ImportBlock {
  block: number;
  data: string;
}

const INVALID_FILE = 'Invalid As-Built file format';

/**
 * The blocks of an As-Built file, checked: each one a block number 0-255 and hex text. A block
 * named twice keeps its last data.
 */
export function checkedImportBlocks(blocks: readonly unknown[]): ImportBlock[] {
  const byNumber = new Map<number, string>();
  for (const entry of blocks) {
    if (typeof entry !== 'object' || entry === null) throw new Error(INVALID_FILE);
    const { block, data } = entry as Record<string, unknown>;
    if (typeof block !== 'number' || !Number.isInteger(block) || block < 0 || block > 255) throw new Error(INVALID_FILE);
    if (typeof data !== 'string') throw new Error(INVALID_FILE);
    const text = blockText(data);
    if (!/^[0-9A-F]+$/.test(text)) throw new Error(INVALID_FILE);
    byNumber.set(block, text);
  }
  return [...byNumber].map(([block, data]) => ({ block, data })).sort((a, b) => a.block - b.block);
}

/**
 * Editor blocks for imported data. The original of each block is what the file's module holds,
 * taken from `reference` (blocks of that very module, read or loaded); where it is not known the
 * original is empty, so every imported byte counts as a change and is shown before a write.
 */
export function importedEditorBlocks(file: readonly ImportBlock[], reference: readonly BlockData[] | null): EditorBlock[] {
  const held = new Map((reference ?? []).map((b) => [b.block_number, blockText(b.data)]));
  return sortBlocks(
    file.map((b) => ({ block_number: b.block, original: held.get(b.block) ?? '', current: blockText(b.data) })),
  );
}

// ---- which blocks a module holds ----------------------------------------------------------------

/**
 * The block numbers named for a module: those of the module table and those the mods and presets
 * change. A module read may stop at the first block the module lacks, so the editor asks for
 * these by number as well.
 */
export function editorNamedBlocks(moduleId: string): number[] {
  const table = moduleByAddress(moduleId)?.blocks ?? [];
  return [...new Set([...table, ...namedBlocks(moduleId)])].sort((a, b) => a - b);
}

/** A row of the editor's block list: a block, or a run of numbers the module does not hold. */
export type BlockRow = { kind: 'block'; block: number } | { kind: 'gap'; from: number; to: number };

/**
 * The held blocks in order with the runs between them, from block 1 to the last block held or
 * named (`last`). Numbers above that were not asked for, so no gap is claimed there.
 */
export function blockRows(held: readonly number[], last: number): BlockRow[] {
  const blocks = [...new Set(held)].sort((a, b) => a - b);
  const top = Math.max(last, blocks[blocks.length - 1] ?? 0);
  const rows: BlockRow[] = [];
  let next = 1;
  for (const block of blocks) {
    if (block > next) rows.push({ kind: 'gap', from: next, to: block - 1 });
    rows.push({ kind: 'block', block });
    next = block + 1;
  }
  if (top >= next) rows.push({ kind: 'gap', from: next, to: top });
  return rows;
}

/** "block 09 not held by the module", "blocks 09–17 not held by the module". */
export function gapText(gap: { from: number; to: number }): string {
  return gap.from === gap.to
    ? `block ${hex2(gap.from)} not held by the module`
    : `blocks ${hex2(gap.from)}–${hex2(gap.to)} not held by the module`;
}

export type BlockNumberBase = 'hex' | 'dec';

export const FIRST_BLOCK = 1;
export const LAST_BLOCK = 0xff;

/**
 * A block number typed by the user: hex as the editor's addresses show it ("43", "0x43", or the
 * identifier "DE43"), or decimal ("67"); 1 to 255. Answers the number or the message to show.
 */
export function parseBlockNumber(text: string, base: BlockNumberBase): { block: number } | { error: string } {
  const range = base === 'hex' ? `${hex2(FIRST_BLOCK)} to ${hex2(LAST_BLOCK)} (hex)` : `${FIRST_BLOCK} to ${LAST_BLOCK}`;
  const wrong = { error: `Enter a block number from ${range}` };
  const t = text.trim();
  if (t === '') return wrong;
  let value: number;
  if (base === 'hex') {
    const m = /^(?:0x|de)?([0-9a-f]{1,2})$/i.exec(t);
    if (!m) return wrong;
    value = Number.parseInt(m[1], 16);
  } else {
    if (!/^\d{1,3}$/.test(t)) return wrong;
    value = Number(t);
  }
  return value >= FIRST_BLOCK && value <= LAST_BLOCK ? { block: value } : wrong;
}

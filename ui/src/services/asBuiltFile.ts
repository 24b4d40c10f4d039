// As-Built files: the JSON a module's blocks are exported to and imported from, and the byte-by-byte
// comparison of two such files.

export interface AsBuiltFileBlock {
  block: number;
  data: string;
}

export interface AsBuiltFile {
  module: string;
  moduleName?: string;
  /** Export time, ISO 8601. */
  timestamp: string;
  blocks: AsBuiltFileBlock[];
}

export const INVALID_AS_BUILT_FILE = 'Invalid As-Built file format';

export function buildAsBuiltFile(
  moduleId: string,
  moduleName: string,
  blocks: readonly { block_number: number; data: string }[],
  now: Date = new Date(),
): AsBuiltFile {
  return {
    module: moduleId,
    moduleName,
    timestamp: now.toISOString(),
    blocks: blocks.map((b) => ({ block: b.block_number, data: b.data })),
  };
}

/** "asbuilt-726-BCM-2026-12-16.json": the date is the UTC one, as every time the application writes. */
export function asBuiltFileName(moduleId: string, moduleName: string, now: Date = new Date()): string {
  return `asbuilt-${moduleId}-${moduleName}-${now.toISOString().slice(0, 10)}.json`;
}

export function serializeAsBuiltFile(file: AsBuiltFile): string {
  return JSON.stringify(file, null, 2);
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const HEX_TEXT = /^[0-9A-Fa-f\s]*$/;

function parseBlock(value: unknown): AsBuiltFileBlock {
  // A block that is not a number with hex text would end up in the editor and, from there, in a write.
  if (
    !isRecord(value) ||
    typeof value.block !== 'number' ||
    !Number.isInteger(value.block) ||
    value.block < 0 ||
    typeof value.data !== 'string' ||
    !HEX_TEXT.test(value.data)
  ) {
    throw new Error(INVALID_AS_BUILT_FILE);
  }
  return { block: value.block, data: value.data };
}

/**
 * Reads an As-Built file. JSON errors keep their own message; a file without "module", or whose
 * "blocks" is missing or not a list of { block, data }, is refused as an invalid format.
 */
export function parseAsBuiltFile(text: string): AsBuiltFile {
  const parsed: unknown = JSON.parse(text);
  if (!isRecord(parsed) || typeof parsed.module !== 'string' || parsed.module === '' || !Array.isArray(parsed.blocks)) {
    throw new Error(INVALID_AS_BUILT_FILE);
  }
  const file: AsBuiltFile = {
    module: parsed.module,
    timestamp: typeof parsed.timestamp === 'string' ? parsed.timestamp : '',
    blocks: parsed.blocks.map(parseBlock),
  };
  if (typeof parsed.moduleName === 'string' && parsed.moduleName !== '') file.moduleName = parsed.moduleName;
  return file;
}

/**
 * Saves text through a download link. The desktop window's web view saves downloads to the user's
 * download folder, so one path serves the browser and the desktop alike.
 */
export function downloadTextFile(name: string, text: string, type = 'application/json'): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // Some engines start reading the blob only after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export function readTextFile(file: File): Promise<string> {
  if (typeof file.text === 'function') return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '');
    reader.onerror = () => reject(reader.error ?? new Error('Could not read file'));
    reader.readAsText(file);
  });
}

export interface CompareBlock {
  block: number;
  /** A's bytes up to the longer block; null where A's block is shorter or absent. */
  a: (string | null)[];
  b: (string | null)[];
  differs: boolean[];
}

export type CompareResult =
  | { kind: 'mismatch'; moduleA: string; moduleB: string }
  | { kind: 'compared'; module: string; moduleName?: string; differences: number; blocks: CompareBlock[] };

/** Bytes of a block's text: white space dropped, upper case, an odd last character a byte of its own. */
function bytesOf(data: string): string[] {
  const clean = data.replace(/\s+/g, '').toUpperCase();
  const bytes: string[] = [];
  for (let i = 0; i < clean.length; i += 2) bytes.push(clean.slice(i, i + 2));
  return bytes;
}

function blockMap(file: AsBuiltFile): Map<number, string[]> {
  // A block listed twice counts by its last entry, as an import that takes the blocks in order would.
  return new Map(file.blocks.map((b) => [b.block, bytesOf(b.data)]));
}

const MISSING = '00';

/**
 * Compares two files of the same module byte by byte. Every position up to the longer block counts,
 * a missing byte counting as "00"; a block is listed when one of A's bytes differs from B's.
 */
export function compareAsBuilt(a: AsBuiltFile, b: AsBuiltFile): CompareResult {
  if (a.module.trim().toUpperCase() !== b.module.trim().toUpperCase()) {
    return { kind: 'mismatch', moduleA: a.module, moduleB: b.module };
  }
  const mapA = blockMap(a);
  const mapB = blockMap(b);
  const numbers = [...new Set([...mapA.keys(), ...mapB.keys()])].sort((x, y) => x - y);

  let differences = 0;
  const shown: CompareBlock[] = [];
  for (const block of numbers) {
    const bytesA = mapA.get(block) ?? [];
    const bytesB = mapB.get(block) ?? [];
    const length = Math.max(bytesA.length, bytesB.length);
    const row: CompareBlock = { block, a: [], b: [], differs: [] };
    let aDiffers = false;
    for (let i = 0; i < length; i++) {
      const byteA = bytesA[i] ?? null;
      const byteB = bytesB[i] ?? null;
      const differs = (byteA ?? MISSING) !== (byteB ?? MISSING);
      if (differs) differences++;
      if (differs && byteA !== null) aDiffers = true;
      row.a.push(byteA);
      row.b.push(byteB);
      row.differs.push(differs);
    }
    if (aDiffers) shown.push(row);
  }

  const moduleName = a.moduleName ?? b.moduleName;
  return { kind: 'compared', module: a.module, ...(moduleName ? { moduleName } : {}), differences, blocks: shown };
}

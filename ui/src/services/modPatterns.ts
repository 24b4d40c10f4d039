// As-Built addresses and value patterns of the mod catalogue, and the byte arithmetic on them.
//
// Address MMM-BB-II: module CAN address, block, byte (upper-case hex). The catalogue writes the
// byte counted from 0; every address a person reads counts it from 1, as the editor does
// (`byteAddress`, `shownAddress`).
// Value pattern: two hex digits per byte from the addressed byte. "x" keeps the module's digit,
// spaces only group, and a run of one upper-case non-hex letter (XXXX, YYYY, XX) is a value that
// is worked out elsewhere: entered by the user, or known from an earlier write.

export interface AsBuiltAddress {
  module: string;
  block: number;
  byteIndex: number;
}

export type PatternDigit =
  | { kind: 'keep' }
  | { kind: 'hex'; value: string }
  | { kind: 'placeholder'; name: string; offset: number };

export interface Placeholder {
  /** The letters as written, e.g. "YYYY". */
  name: string;
  /** How many hex digits its value has. */
  digits: number;
}

export interface ValuePattern {
  /** As written in the catalogue, spaces included (shown to the user). */
  text: string;
  digits: PatternDigit[];
  placeholders: Placeholder[];
  byteCount: number;
}

/** Values of placeholders by name, each hex digits of the placeholder's length. */
export type PlaceholderValues = Readonly<Record<string, string>>;

const HEX_DIGIT = /^[0-9A-Fa-f]$/;
const PLACEHOLDER_LETTER = /^[G-Z]$/;

const twoHex = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

export function parseAddress(address: string): AsBuiltAddress {
  const m = /^([0-9A-F]{3})-([0-9A-F]{2})-([0-9A-F]{2})$/i.exec(address.trim());
  if (!m) throw new Error(`Invalid As-Built address "${address}"`);
  return { module: m[1].toUpperCase(), block: Number.parseInt(m[2], 16), byteIndex: Number.parseInt(m[3], 16) };
}

/** The catalogue's form of an address: the byte counted from 0. */
export function formatAddress(module: string, block: number, byteIndex: number): string {
  return `${module.toUpperCase()}-${twoHex(block)}-${twoHex(byteIndex)}`;
}

/**
 * "726-01-03": an address as a person reads it, the byte counted from 1. `byteIndex` is the
 * byte's position in the block counted from 0. The one formatter of every shown address.
 */
export function byteAddress(module: string, block: number, byteIndex: number): string {
  return `${module.toUpperCase()}-${twoHex(block)}-${twoHex(byteIndex + 1)}`;
}

/** The shown form of a catalogue address ("726-43-01" reads "726-43-02"); text that is none stays. */
export function shownAddress(catalogueAddress: string): string {
  try {
    const { module, block, byteIndex } = parseAddress(catalogueAddress);
    return byteAddress(module, block, byteIndex);
  } catch {
    return catalogueAddress;
  }
}

/** Block number as the addresses write it: "43" for block 67. */
export const blockLabel = twoHex;

export function parsePattern(text: string): ValuePattern {
  const chars = [...text.replace(/\s+/g, '')];
  const invalid = () => new Error(`Invalid value pattern "${text}"`);
  if (chars.length === 0 || chars.length % 2 !== 0) throw invalid();

  const digits: PatternDigit[] = [];
  const placeholders: Placeholder[] = [];
  for (let i = 0; i < chars.length; ) {
    const c = chars[i];
    if (c === 'x') {
      digits.push({ kind: 'keep' });
      i += 1;
    } else if (HEX_DIGIT.test(c)) {
      digits.push({ kind: 'hex', value: c.toUpperCase() });
      i += 1;
    } else if (PLACEHOLDER_LETTER.test(c)) {
      let end = i;
      while (chars[end] === c) end += 1;
      const name = c.repeat(end - i);
      const seen = placeholders.find((p) => p.name[0] === c);
      if (seen && seen.name !== name) throw invalid();
      if (!seen) placeholders.push({ name, digits: name.length });
      for (let offset = 0; offset < name.length; offset++) digits.push({ kind: 'placeholder', name, offset });
      i = end;
    } else {
      throw invalid();
    }
  }
  return { text, digits, placeholders, byteCount: digits.length / 2 };
}

/** Hex text as the module answers it, without spaces and in upper case. */
export function compactHex(text: string): string {
  return text.replace(/\s+/g, '').toUpperCase();
}

/** "015A" → "01 5A": bytes as the screens show them. */
export function spacedHex(hex: string): string {
  return (compactHex(hex).match(/.{1,2}/g) ?? []).join(' ');
}

/**
 * Whether the module's digits (`hex`, at least as long as the pattern) fit the pattern. A
 * placeholder with a value must hold exactly that value; one without a value fits any digits.
 */
export function matchesPattern(pattern: ValuePattern, hex: string, values: PlaceholderValues = {}): boolean {
  const current = compactHex(hex);
  if (current.length < pattern.digits.length) return false;
  return pattern.digits.every((d, i) => {
    if (d.kind === 'keep') return true;
    if (d.kind === 'hex') return current[i] === d.value;
    const value = values[d.name];
    return value === undefined || current[i] === value[d.offset].toUpperCase();
  });
}

/** The digits the pattern makes of the module's digits: kept where it says "x", its own elsewhere. */
export function applyPattern(pattern: ValuePattern, hex: string, values: PlaceholderValues = {}): string {
  const current = compactHex(hex);
  if (current.length < pattern.digits.length) throw new Error(`"${hex}" is shorter than the pattern "${pattern.text}"`);
  const next = pattern.digits.map((d, i) => {
    if (d.kind === 'keep') return current[i];
    if (d.kind === 'hex') return d.value;
    const value = values[d.name];
    if (value === undefined) throw new Error(`No value for ${d.name}`);
    return value[d.offset].toUpperCase();
  });
  return next.join('') + current.slice(pattern.digits.length);
}

/**
 * The value entered for a placeholder, in upper case without spaces; rejects with a message that
 * says what to enter. `what` names the value for the user, e.g. "the tire circumference".
 */
export function placeholderValue(placeholder: Placeholder, raw: string | undefined, what: string): string {
  const value = compactHex(raw ?? '').replace(/^0X/, '');
  const ask = `${what} (${placeholder.name}) as ${placeholder.digits} hex digits`;
  if (value === '') throw new Error(`Enter ${ask}.`);
  if (!/^[0-9A-F]+$/.test(value)) throw new Error(`"${raw}" is not hexadecimal. Enter ${ask} (0-9, A-F).`);
  if (value.length !== placeholder.digits) {
    throw new Error(`"${raw}" has ${value.length} digits. Enter ${ask}.`);
  }
  return value;
}

/**
 * The placeholders' values as the module holds them in `hex` at the pattern's positions: what a
 * placeholder of an earlier write stood for.
 */
export function placeholderValuesIn(pattern: ValuePattern, hex: string): Record<string, string> {
  const current = compactHex(hex);
  const values: Record<string, string> = {};
  pattern.digits.forEach((d, i) => {
    if (d.kind === 'placeholder' && i < current.length) values[d.name] = (values[d.name] ?? '') + current[i];
  });
  return values;
}

function bytesOf(hex: string): number[] {
  return (compactHex(hex).match(/../g) ?? []).map((pair) => Number.parseInt(pair, 16));
}

/** The low 8 bits of the sum of every byte but the last. */
export function checksumOf(hex: string): number {
  const bytes = bytesOf(hex);
  return bytes.slice(0, -1).reduce((sum, b) => (sum + b) & 0xff, 0);
}

/** Whether a block as the module holds it ends in the sum of its other bytes (two bytes at least). */
export function keepsChecksum(hex: string): boolean {
  const bytes = bytesOf(hex);
  const whole = compactHex(hex).length === bytes.length * 2;
  return whole && bytes.length >= 2 && checksumOf(hex) === bytes[bytes.length - 1];
}

/** The block with its last byte set to the sum of the others. */
export function withChecksum(hex: string): string {
  const compact = compactHex(hex);
  return compact.slice(0, -2) + twoHex(checksumOf(compact));
}

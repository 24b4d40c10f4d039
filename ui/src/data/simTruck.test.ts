// @vitest-environment node
// The simulated truck must hold every byte the mod tables name, so that each mod and preset can be
// previewed and applied against it without a real vehicle.
import { readFileSync } from 'node:fs';

import { editorModules } from './editorModules';
import { modCatalogue } from './modCatalogue';
import { moduleByAddress } from './moduleDirectory';
import { quickPresets } from './quickPresets';

interface SimModule {
  address: string;
  bus?: string;
  as_built?: Record<string, string>;
}

const profile = JSON.parse(
  readFileSync(new URL('../../../sim/profiles/default_truck.json', import.meta.url), 'utf8'),
) as { modules: SimModule[] };

// Blocks whose last byte is plain data, as in modules that keep no checksum: the write path must
// leave their last byte alone.
const UNSUMMED = new Set(['764-05', '7A7-02', '727-20']);

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');
const bytesOf = (data: string) => (data.match(/../g) ?? []).map((b) => parseInt(b, 16));
const keepsChecksum = (bytes: number[]) =>
  bytes.length >= 2 && bytes.slice(0, -1).reduce((a, b) => a + b, 0) % 256 === bytes[bytes.length - 1];

/** One entry of either table, as the byte cells it expects to find from a block's byte onwards. */
interface Expectation {
  who: string;
  module: string;
  block: number;
  start: number;
  before: string[];
}

const expectations: Expectation[] = [
  ...modCatalogue.flatMap((mod) =>
    mod.parameters.map((p) => {
      const [module, block, start] = p.address.split('-');
      return {
        who: `${mod.id} ${p.address}`,
        module,
        block: parseInt(block, 16),
        start: parseInt(start, 16),
        before: p.beforeValue.replace(/ /g, '').match(/../g) ?? [],
      };
    }),
  ),
  ...quickPresets.map((p) => ({
    who: `preset ${p.id}`,
    module: p.moduleId,
    block: p.blockNum,
    start: p.byteIndex,
    before: [p.fromValue],
  })),
];

function blockOf(module: string, block: number): number[] | undefined {
  const data = profile.modules.find((m) => m.address === module)?.as_built?.[`DE${hex2(block)}`];
  return data === undefined ? undefined : bytesOf(data);
}

describe('simulated truck', () => {
  it('holds each mod and preset byte with its "before" value, short of the block\'s last byte', () => {
    for (const e of expectations) {
      const block = blockOf(e.module, e.block);
      expect(block, `${e.who}: block ${hex2(e.block)} of ${e.module}`).toBeDefined();
      expect(block!.length, `${e.who}: block too short`).toBeGreaterThan(e.start + e.before.length);
      e.before.forEach((cell, i) => {
        const held = hex2(block![e.start + i]);
        for (let d = 0; d < 2; d++) {
          if (/[0-9A-F]/.test(cell[d])) expect(held[d], `${e.who}: byte ${e.start + i} holds ${held}`).toBe(cell[d]);
        }
      });
    }
  });

  it('keeps a checksum in every named block but the few that deliberately keep none', () => {
    const named = new Set(expectations.map((e) => `${e.module}-${hex2(e.block)}`));
    for (const key of UNSUMMED) expect(named.has(key), key).toBe(true);
    for (const key of named) {
      const [module, block] = key.split('-');
      const bytes = blockOf(module, parseInt(block, 16))!;
      expect(keepsChecksum(bytes), key).toBe(!UNSUMMED.has(key));
    }
  });
});

describe('the editor module list on the simulated truck', () => {
  // The truck must hold every module of the list on its network, with blocks from DE01 on, so
  // that each one can be read and written.
  it.each(editorModules.map((m) => [m.id, m] as const))('%s answers on its network', (_id, module) => {
    const found = profile.modules.find((m) => m.address === module.id);
    expect(found, `${module.id} ${module.name}`).toBeDefined();
    expect(found!.bus ?? moduleByAddress(found!.address)?.network).toBe(module.bus);
    expect(Object.keys(found!.as_built ?? {})).toContain('DE01');
  });
});

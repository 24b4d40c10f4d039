// The As-Built blocks of a module that the mods and quick presets change. A module read stops at
// the first block the module lacks, and many of these lie past it (the BCM's block 43), so a
// backup asks for them by number as well: otherwise it could not undo what a mod wrote.

import { modCatalogue } from '../data/modCatalogue';
import { quickPresets } from '../data/quickPresets';
import { parseAddress } from './modPatterns';

let byModule: Map<string, number[]> | null = null;

function table(): Map<string, number[]> {
  if (byModule) return byModule;
  const sets = new Map<string, Set<number>>();
  const add = (module: string, block: number) => {
    const key = module.toUpperCase();
    if (!sets.has(key)) sets.set(key, new Set());
    sets.get(key)!.add(block);
  };
  for (const mod of modCatalogue) {
    for (const p of mod.parameters) {
      const { module, block } = parseAddress(p.address);
      add(module, block);
    }
  }
  for (const preset of quickPresets) add(preset.moduleId, preset.blockNum);
  byModule = new Map([...sets].map(([m, s]) => [m, [...s].sort((a, b) => a - b)]));
  return byModule;
}

/** Block numbers the catalogue and the presets name for a module (CAN address), ascending. */
export function namedBlocks(moduleAddress: string): number[] {
  return [...(table().get(moduleAddress.toUpperCase()) ?? [])];
}

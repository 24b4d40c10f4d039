// @vitest-environment node
// One module table (data/modules.json) is the source of every name and network: each consumer
// of the interface, the simulated trucks and the demo data must agree with it.
import { readFileSync, readdirSync } from 'node:fs';

import { SAMPLE_MODULES } from '../bridge/demo';
import { busForModules } from '../services/networks';
import { MANUAL_BACKUP_MODULES } from '../services/backupRecords';
import { editorModules } from './editorModules';
import { modCatalogue } from './modCatalogue';
import { moduleByAcronym, moduleByAddress, moduleDirectory, moduleDisplayName } from './moduleDirectory';
import { quickPresets } from './quickPresets';

const profilesDir = new URL('../../../sim/profiles/', import.meta.url);
const profiles = readdirSync(profilesDir)
  .filter((f) => f.endsWith('.json'))
  .map((f) => ({
    file: f,
    modules: (JSON.parse(readFileSync(new URL(f, profilesDir), 'utf8')) as { modules: { address: string; name?: string; bus?: string }[] })
      .modules,
  }));

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

/** Every block the catalogue and the presets name, as "726-43". */
function namedBlocks(): Set<string> {
  const named = new Set<string>();
  for (const mod of modCatalogue) for (const p of mod.parameters) named.add(p.address.split('-').slice(0, 2).join('-'));
  for (const p of quickPresets) named.add(`${p.moduleId}-${hex2(p.blockNum)}`);
  return named;
}

describe('the module table', () => {
  it('names each address once, upper case, on HS-CAN or MS-CAN', () => {
    const addresses = moduleDirectory.map((m) => m.address);
    expect(new Set(addresses).size).toBe(addresses.length);
    for (const m of moduleDirectory) {
      expect(m.address).toMatch(/^[0-9A-F]{3}$/);
      expect(['HS-CAN', 'MS-CAN']).toContain(m.network);
    }
  });

  it('holds exactly the blocks the catalogue and presets name, each on a module it knows', () => {
    const fromTable = new Set(moduleDirectory.flatMap((m) => m.blocks.map((b) => `${m.address}-${hex2(b)}`)));
    expect([...namedBlocks()].sort()).toEqual([...fromTable].sort());
  });
});

describe('every consumer agrees with the module table', () => {
  it('the editor lists every module, with its acronym, name and network', () => {
    expect(editorModules.map((m) => m.id).sort()).toEqual(moduleDirectory.map((m) => m.address).sort());
    for (const m of editorModules) {
      const entry = moduleByAddress(m.id)!;
      expect([m.name, m.description, m.bus], m.id).toEqual([entry.acronym, entry.name, entry.network]);
    }
  });

  it('the catalogue names each module by the acronym the table gives its address', () => {
    for (const mod of modCatalogue) {
      for (const p of mod.parameters) {
        const entry = moduleByAddress(p.address.split('-')[0]);
        expect(entry, `${mod.id} ${p.address}`).toBeDefined();
        expect(mod.modulesAffected, `${mod.id} ${p.address}`).toContain(entry!.acronym);
      }
      for (const acronym of mod.modulesAffected) expect(moduleByAcronym(acronym), `${mod.id} ${acronym}`).toBeDefined();
    }
  });

  it('presets carry the acronym of their address', () => {
    for (const p of quickPresets) expect(p.moduleName, p.id).toBe(moduleByAddress(p.moduleId)?.acronym);
  });

  it('the adapter switch hint, backups and the demo scan use its networks and names', () => {
    for (const m of moduleDirectory) {
      expect(busForModules([m.address]), m.address).toBe(m.network);
      expect(busForModules([m.acronym]), m.acronym).toBe(moduleByAcronym(m.acronym)!.network);
    }
    for (const m of MANUAL_BACKUP_MODULES) expect([m.label, m.network]).toEqual([moduleByAddress(m.address)!.acronym, moduleByAddress(m.address)!.network]);
    for (const m of SAMPLE_MODULES) expect(m.name, m.address).toBe(moduleDisplayName(m.address));
  });

  it.each(profiles.map((p) => [p.file, p] as const))('the simulated truck %s never contradicts it', (_file, profile) => {
    for (const m of profile.modules) {
      const entry = moduleByAddress(m.address);
      if (!entry) continue;
      if (m.bus !== undefined) expect(m.bus, m.address).toBe(entry.network);
      if (m.name !== undefined) expect(m.name, m.address).toBe(moduleDisplayName(m.address));
    }
  });
});

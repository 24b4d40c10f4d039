// The vehicle's module map: CAN request address, acronym, name, the network it answers on, and
// the As-Built blocks the mods and presets name for it. It is data/modules.json, the one table the
// core, the simulated truck and every screen read; nothing here adds to it or overrides it.

import type { CANBus } from '../bridge/types';
import table from '../../../data/modules.json';

export interface ModuleEntry {
  address: string;
  acronym: string;
  name: string;
  network: CANBus;
  /** Answers the OBD services (01-0A) as well as the diagnostic ones. */
  obd: boolean;
  /** Probed by the module scan, in the table's order. */
  scanned: boolean;
  /** The As-Built block numbers the mods and presets name for it. */
  blocks: readonly number[];
}

export const moduleDirectory: readonly ModuleEntry[] = table.modules.map((m) => ({
  address: m.address,
  acronym: m.acronym,
  name: m.name,
  network: m.network as CANBus,
  obd: m.obd,
  scanned: m.scanned,
  blocks: m.blocks.map((b) => parseInt(b, 16)),
}));

export function moduleByAddress(address: string): ModuleEntry | undefined {
  const wanted = address.trim().toUpperCase();
  return moduleDirectory.find((m) => m.address === wanted);
}

/**
 * The module an acronym names. Where two addresses share an acronym, the one whose blocks the
 * mods and presets name is the one coding means.
 */
export function moduleByAcronym(acronym: string): ModuleEntry | undefined {
  const wanted = acronym.trim().toUpperCase();
  const named = moduleDirectory.filter((m) => m.acronym === wanted);
  return named.find((m) => m.blocks.length > 0) ?? named[0];
}

/** A module named by acronym or by address. */
export function findModule(module: string): ModuleEntry | undefined {
  return moduleByAddress(module) ?? moduleByAcronym(module);
}

/** The network a module answers on; HS-CAN for an address the table does not know. */
export function networkOf(address: string): CANBus {
  return moduleByAddress(address)?.network ?? 'HS-CAN';
}

/** How a person reads a module everywhere: "BCM (726)", or the address alone when unknown. */
export function moduleLabel(address: string): string {
  const entry = moduleByAddress(address);
  return entry ? `${entry.acronym} (${entry.address})` : address.toUpperCase();
}

/** The core's display name of a module: "BCM - Body Control Module". */
export function moduleDisplayName(address: string): string {
  const entry = moduleByAddress(address);
  return entry ? `${entry.acronym} - ${entry.name}` : `Module 0x${address}`;
}

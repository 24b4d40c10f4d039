// Which CAN network the adapter must be on for a set of modules, named by acronym or by address.
// The hint screens show for the adapter's HS/MS switch rests on this, and on the module table.

import { findModule } from '../data/moduleDirectory';

export type RequiredNetwork = 'both' | 'MS-CAN' | 'HS-CAN';

/**
 * "both" when the modules span both networks, "MS-CAN" when only medium-speed modules are
 * named, "HS-CAN" otherwise, unknown modules included; nothing for none.
 */
export function busForModules(modules: readonly string[]): RequiredNetwork | undefined {
  if (modules.length === 0) return undefined;
  const networks = new Set(modules.flatMap((m) => findModule(m)?.network ?? []));
  if (networks.size > 1) return 'both';
  return networks.has('MS-CAN') ? 'MS-CAN' : 'HS-CAN';
}

// Which CAN network the adapter must be on for a set of modules, named by acronym or by address.
// The hint screens show for the adapter's HS/MS switch rests on this.

export type RequiredNetwork = 'both' | 'MS-CAN' | 'HS-CAN';

const MEDIUM_SPEED: ReadonlySet<string> = new Set([
  'BCM', 'IPC', 'ACM', 'DDM', 'PDM', 'FCIM', 'HVAC', 'SCCM', 'GWM', 'IPMB', 'HCM', 'RFA',
  '726', '720', '727', '7A7', '740', '7A5', '733', '730',
]);

const HIGH_SPEED: ReadonlySet<string> = new Set([
  'PCM', 'TCM', 'ABS', 'APIM', 'BECM', 'RCM', 'PSCM', 'TPMS', 'TCCM',
  '7E0', '7E1', '760', '7D0', '7E2', '737', '730', '724', '747',
]);

const inSet = (set: ReadonlySet<string>, module: string) => set.has(module) || set.has(module.toUpperCase());

/**
 * "both" when the modules span both networks (or one sits on both), "MS-CAN" when only
 * medium-speed modules are named, "HS-CAN" otherwise, unknown modules included; nothing for none.
 */
export function busForModules(modules: readonly string[]): RequiredNetwork | undefined {
  if (modules.length === 0) return undefined;
  const medium = modules.some((m) => inSet(MEDIUM_SPEED, m));
  const high = modules.some((m) => inSet(HIGH_SPEED, m));
  if (medium && high) return 'both';
  return medium ? 'MS-CAN' : 'HS-CAN';
}

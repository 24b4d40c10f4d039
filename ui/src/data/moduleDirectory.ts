// The modules the mod tables name: CAN request address, acronym and the network it answers on.
// The catalogue names modules by acronym, the core by address; this table relates the two.

import type { CANBus } from '../bridge';

export interface ModuleEntry {
  address: string;
  acronym: string;
  name: string;
  network: CANBus;
}

export const moduleDirectory: readonly ModuleEntry[] = [
  { address: '7E0', acronym: 'PCM', name: 'Powertrain Control Module', network: 'HS-CAN' },
  { address: '7E1', acronym: 'TCM', name: 'Transmission Control Module', network: 'HS-CAN' },
  { address: '760', acronym: 'ABS', name: 'Anti-Lock Brake System', network: 'HS-CAN' },
  { address: '7D0', acronym: 'APIM', name: 'Accessory Protocol Interface Module', network: 'HS-CAN' },
  { address: '764', acronym: 'IPMA', name: 'Image Processing Module A', network: 'HS-CAN' },
  { address: '736', acronym: 'PSCM', name: 'Power Steering Control Module', network: 'HS-CAN' },
  { address: '7E4', acronym: 'BECM', name: 'Battery Energy Control Module', network: 'HS-CAN' },
  { address: '726', acronym: 'BCM', name: 'Body Control Module', network: 'MS-CAN' },
  { address: '720', acronym: 'IPC', name: 'Instrument Panel Cluster', network: 'MS-CAN' },
  { address: '727', acronym: 'ACM', name: 'Audio Control Module', network: 'MS-CAN' },
  { address: '740', acronym: 'DDM', name: 'Driver Door Module', network: 'MS-CAN' },
  { address: '741', acronym: 'PDM', name: 'Passenger Door Module', network: 'MS-CAN' },
  { address: '706', acronym: 'FCIM', name: 'Front Controls Interface Module', network: 'MS-CAN' },
  { address: '7A7', acronym: 'PAM', name: 'Parking Aid Module', network: 'MS-CAN' },
  { address: '757', acronym: 'IPMB', name: 'Image Processing Module B', network: 'MS-CAN' },
  { address: '733', acronym: 'HVAC', name: 'Climate Control Module', network: 'MS-CAN' },
  { address: '7A5', acronym: 'RFA', name: 'Remote Function Actuator', network: 'MS-CAN' },
  { address: '724', acronym: 'SCCM', name: 'Steering Column Control Module', network: 'MS-CAN' },
];

export function moduleByAddress(address: string): ModuleEntry | undefined {
  const wanted = address.toUpperCase();
  return moduleDirectory.find((m) => m.address === wanted);
}

/** The network a module answers on; HS-CAN for an address the table does not know. */
export function networkOf(address: string): CANBus {
  return moduleByAddress(address)?.network ?? 'HS-CAN';
}

// The modules the As-Built editor offers, in the order its selector lists them. `bus` is the
// network the module is expected on; a truck of another year may have it on the other one, so
// the editor tries there too when the module stays silent (see expectedNetwork).

import type { CANBus } from '../bridge';
import { moduleByAddress } from './moduleDirectory';

export interface EditorModule {
  /** CAN request address, three upper-case hex digits. */
  id: string;
  name: string;
  description: string;
  bus: CANBus;
}

export const editorModules: readonly EditorModule[] = [
  { id: '726', name: 'BCM', description: 'Body Control Module', bus: 'MS-CAN' },
  { id: '7E0', name: 'PCM', description: 'Powertrain Control Module', bus: 'HS-CAN' },
  { id: '7E1', name: 'TCM', description: 'Transmission Control Module', bus: 'HS-CAN' },
  { id: '720', name: 'IPC', description: 'Instrument Panel Cluster', bus: 'MS-CAN' },
  { id: '727', name: 'ACM', description: 'Audio Control Module', bus: 'MS-CAN' },
  { id: '7D0', name: 'APIM', description: 'Accessory Protocol Interface', bus: 'MS-CAN' },
  { id: '760', name: 'ABS', description: 'Anti-Lock Brake System', bus: 'HS-CAN' },
  { id: '7E4', name: 'BECM', description: 'Battery Energy Control Module', bus: 'HS-CAN' },
  { id: '737', name: 'RCM', description: 'Restraints Control Module', bus: 'HS-CAN' },
  { id: '736', name: 'PAM', description: 'Parking Aid Module', bus: 'MS-CAN' },
  { id: '7A0', name: 'TPMS', description: 'Tire Pressure Monitoring', bus: 'MS-CAN' },
  { id: '724', name: 'SCCM', description: 'Steering Column Control', bus: 'MS-CAN' },
  { id: '730', name: 'PSCM', description: 'Power Steering Control', bus: 'MS-CAN' },
  { id: '750', name: 'DDM', description: 'Driver Door Module', bus: 'MS-CAN' },
  { id: '751', name: 'PDM', description: 'Passenger Door Module', bus: 'MS-CAN' },
  { id: '716', name: 'GWM', description: 'Gateway Module', bus: 'HS-CAN' },
  { id: '733', name: 'HVAC', description: 'Climate Control Module', bus: 'MS-CAN' },
  { id: '7C4', name: 'TCCM', description: 'Transfer Case Control Module', bus: 'HS-CAN' },
  { id: '757', name: 'IPMB', description: 'Image Processing Module B', bus: 'HS-CAN' },
  { id: '734', name: 'HCM', description: 'Headlamp Control Module', bus: 'MS-CAN' },
  { id: '72F', name: 'SODL', description: 'Side Obstacle Detection Left', bus: 'MS-CAN' },
  { id: '72E', name: 'SODR', description: 'Side Obstacle Detection Right', bus: 'MS-CAN' },
];

export function findEditorModule(id: string): EditorModule | undefined {
  const wanted = id.trim().toUpperCase();
  return editorModules.find((m) => m.id === wanted);
}

/** Modules whose name, description or id contains the text, ignoring case; all for an empty text. */
export function searchEditorModules(text: string): EditorModule[] {
  const wanted = text.trim().toLowerCase();
  if (wanted === '') return [...editorModules];
  return editorModules.filter(
    (m) =>
      m.name.toLowerCase().includes(wanted) ||
      m.description.toLowerCase().includes(wanted) ||
      m.id.toLowerCase().includes(wanted),
  );
}

/**
 * Where to look for a module first: the module directory knows where the modules of the mod
 * tables answer on the vehicle, and is preferred; the editor's own table otherwise.
 */
export function expectedNetwork(module: EditorModule): CANBus {
  return moduleByAddress(module.id)?.network ?? module.bus;
}

export function otherNetwork(bus: CANBus): CANBus {
  return bus === 'HS-CAN' ? 'MS-CAN' : 'HS-CAN';
}

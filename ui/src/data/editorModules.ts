// The modules the As-Built editor offers, in the order its selector lists them. `bus` is the
// network the module answers on, as the module table has it.

import type { CANBus } from '../bridge';
import { moduleByAddress, moduleDirectory } from './moduleDirectory';

export interface EditorModule {
  /** CAN request address, three upper-case hex digits. */
  id: string;
  name: string;
  description: string;
  bus: CANBus;
}

// The editor's order; every other module of the table follows it, in the table's order.
const EDITOR_ORDER = [
  '726', '7E0', '7E1', '720', '727', '7D0', '760', '7E4', '737', '736', '7A0', '724', '730', '750',
  '751', '716', '733', '7C4', '757', '734', '72F', '72E',
];

const ordered = [
  ...EDITOR_ORDER.map((address) => moduleByAddress(address)!),
  ...moduleDirectory.filter((m) => !EDITOR_ORDER.includes(m.address)),
];

export const editorModules: readonly EditorModule[] = ordered.map((m) => ({
  id: m.address,
  name: m.acronym,
  description: m.name,
  bus: m.network,
}));

export function findEditorModule(id: string): EditorModule | undefined {
  const wanted = id.trim().toUpperCase();
  return editorModules.find((m) => m.id === wanted);
}

// "tyre" finds the Tire Pressure Monitoring module as "tire" does.
const spelling = (text: string) => text.toLowerCase().replace(/tyre/g, 'tire');

/** Modules whose name, description or id contains the text, ignoring case; all for an empty text. */
export function searchEditorModules(text: string): EditorModule[] {
  const wanted = spelling(text.trim());
  if (wanted === '') return [...editorModules];
  return editorModules.filter(
    (m) => spelling(m.name).includes(wanted) || spelling(m.description).includes(wanted) || spelling(m.id).includes(wanted),
  );
}

// The words for a lost adapter link and for a write it cut off, shared by the header, the pages
// and the interrupted-write notices.

import type { InterruptedWrite } from '../bridge';
import { moduleByAddress } from '../data/moduleDirectory';

// As the editor's addresses write a block: "43" for block 67. (Not taken from the mod patterns,
// which would load the whole mod catalogue into every user of the safety log.)
const blockLabel = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

export const CONNECTION_LOST = 'Connection lost';

/** The reason the link was lost: the core says it in words for the user. */
export function lostReasonText(reason: string | null | undefined): string {
  const text = reason?.trim() ?? '';
  return text || 'The adapter stopped answering.';
}

/** "Body Control Module (726)" for a module the directory knows, else "Module 7A0". */
export function moduleTitle(address: string): string {
  const entry = moduleByAddress(address);
  return entry ? `${entry.name} (${entry.address})` : `Module ${address.toUpperCase()}`;
}

/** Block numbers as the editor labels them ("01, 43"), or "none". */
export function blockList(numbers: readonly number[]): string {
  return numbers.length > 0 ? numbers.map(blockLabel).join(', ') : 'none';
}

/** "Write to Body Control Module (726)" or "Restore of ...". */
export function interruptedWhat(record: Pick<InterruptedWrite, 'operation' | 'moduleId'>): string {
  return `${record.operation === 'restore' ? 'Restore of' : 'Write to'} ${moduleTitle(record.moduleId)}`;
}

/** What a screen says when its write comes back cut off. */
export function interruptedWriteText(record: InterruptedWrite): string {
  return (
    `${interruptedWhat(record)} was interrupted: the connection to the adapter was lost. ` +
    `Written: ${blockList(record.blocksWritten)}. Not written: ${blockList(record.blocksNotWritten)}. ` +
    'Restore the module from the notice at the top of the window.'
  );
}

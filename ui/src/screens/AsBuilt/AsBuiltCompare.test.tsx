import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AsBuiltCompare } from './AsBuiltCompare';

const exportFile = (name: string, module: string, blocks: Record<number, string>) =>
  new File(
    [JSON.stringify({ module, moduleName: module === '726' ? 'BCM' : undefined, timestamp: '', blocks: Object.entries(blocks).map(([block, data]) => ({ block: Number(block), data })) })],
    name,
    { type: 'application/json' },
  );

const choose = (slot: 'A' | 'B', file: File) => fireEvent.change(screen.getByLabelText(`File ${slot}`), { target: { files: [file] } });

describe('AsBuiltCompare', () => {
  it('compares the two chosen files and marks the differing bytes', async () => {
    render(<AsBuiltCompare />);
    expect(screen.getByText('Compare As-Built Data')).toBeInTheDocument();
    expect(screen.getByText('Load File A')).toBeInTheDocument();
    expect(screen.getByLabelText('File A')).toHaveAttribute('accept', '.json,application/json');

    choose('A', exportFile('asbuilt-726-BCM-2026-12-16.json', '726', { 1: '2A0B', 2: '50FF' }));
    expect(await screen.findByText('asbuilt-726-BCM-2026-12-16')).toBeInTheDocument();
    expect(screen.getByText('BCM · 2 blocks')).toBeInTheDocument();
    expect(screen.queryByText('Compare As-Built Data')).not.toBeInTheDocument();

    // Not As-Built exports: slot A keeps its file, without a message. They are read before B's file,
    // so they are done by the time the comparison shows.
    choose('A', new File(['{"module":"726"}'], 'notes.json'));
    choose('A', new File(['not json'], 'broken.json'));
    choose('B', exportFile('after.json', '726', { 1: '2A0B', 2: '5000' }));
    expect(await screen.findByText('1 byte different')).toBeInTheDocument();
    expect(screen.getByText('asbuilt-726-BCM-2026-12-16')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByText('after')).toBeInTheDocument();
    expect(screen.getByText('(726)')).toBeInTheDocument();
    expect(screen.queryByRole('table', { name: 'Block 01' })).not.toBeInTheDocument();

    const table = screen.getByRole('table', { name: 'Block 02' });
    expect(within(table).getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['01', '02']);
    const [rowA, rowB] = within(table).getAllByRole('row').slice(1);
    const differing = (row: HTMLElement) =>
      within(row)
        .getAllByRole('cell')
        .filter((c) => c.dataset.differs === 'true')
        .map((c) => c.textContent);
    expect(differing(rowA)).toEqual(['FF']);
    expect(differing(rowB)).toEqual(['00']);
  });

  it('shows missing bytes as hyphens, and tells identical files and other modules apart', async () => {
    render(<AsBuiltCompare />);
    choose('A', exportFile('a.json', '726', { 5: '0A00' }));
    choose('B', exportFile('b.json', '726', {}));
    expect(await screen.findByText('1 byte different')).toBeInTheDocument();
    const rowB = within(screen.getByRole('table', { name: 'Block 05' })).getAllByRole('row')[2];
    expect(within(rowB).getAllByRole('cell').map((c) => c.textContent)).toEqual(['--', '--']);

    choose('B', exportFile('c.json', '726', { 5: '0a 00' }));
    expect(await screen.findByText('Identical')).toBeInTheDocument();
    expect(screen.getByText('Both files are identical — no byte differences found.')).toBeInTheDocument();

    choose('B', exportFile('ipc.json', '720', { 5: '0A00' }));
    expect(await screen.findByText('720 · 1 blocks')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('Module mismatch: 726 vs 720 — select files from the same module');
  });
});

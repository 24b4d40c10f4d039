import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { DtcReference } from './DtcReference';

// The full table has over a thousand cells, so rows are read from the DOM rather than by role.
const bodyRows = () => Array.from(document.querySelectorAll('tbody tr'));
const cells = (row: Element) => Array.from(row.querySelectorAll('td')).map((c) => c.textContent);
const codes = () => bodyRows().map((row) => cells(row)[0]);
const count = () => screen.getByTestId('dtc-reference-count').textContent;
const search = (text: string) => fireEvent.change(screen.getByLabelText('Search trouble codes'), { target: { value: text } });
const panel = () => within(document.getElementById('dtc-reference-filters') as HTMLElement);

describe('DtcReference', () => {
  it('searches, filters by system and severity, and says when nothing matches', () => {
    render(<DtcReference />);
    expect(screen.getByText('283 Ford-specific codes — search by code, description, or system')).toBeInTheDocument();
    expect(screen.getByPlaceholderText('Search codes... (e.g. "P0300", "misfire", "EcoBoost")')).toBeInTheDocument();
    expect(count()).toBe('Showing all 283 codes');
    // Both rows of a repeated code are listed.
    expect(codes().filter((c) => c === 'B1160')).toHaveLength(2);

    search('  misfire ');
    expect(count()).toBe('10 of 283 codes');
    const [p0300] = bodyRows();
    expect(cells(p0300)).toEqual(['P0300', 'Random/Multiple Cylinder Misfire Detected', 'Critical', 'Ignition']);
    expect(within(p0300 as HTMLElement).getByText('Critical')).toHaveStyle({ color: '#EF4444' });

    const filters = screen.getByText('Filters').closest('button') as HTMLButtonElement;
    expect(screen.queryByTestId('filter-marker')).toBeNull();
    fireEvent.click(filters);
    expect(filters).toHaveAttribute('aria-expanded', 'true');
    fireEvent.click(panel().getByRole('button', { name: 'Coyote V8 (20)' }));
    expect(codes()).toEqual(['P0307', 'P0308']);
    expect(screen.getByTestId('filter-marker')).toBeInTheDocument();

    const info = panel().getByRole('button', { name: 'Info' });
    fireEvent.click(info);
    expect(info).toHaveStyle({ color: '#3B82F6' });
    expect(count()).toBe('0 of 283 codes');
    expect(screen.getByText('No codes match "misfire" — try a different search term')).toBeInTheDocument();

    fireEvent.click(panel().getByRole('button', { name: 'Clear filters' }));
    expect(count()).toBe('10 of 283 codes');
    expect(panel().queryByRole('button', { name: 'Clear filters' })).toBeNull();
    expect(panel().getAllByRole('button', { name: 'All', pressed: true })).toHaveLength(2);

    fireEvent.click(screen.getByTitle('Clear search'));
    expect(count()).toBe('Showing all 283 codes');
    expect(screen.queryByTitle('Clear search')).toBeNull();

    fireEvent.click(filters);
    expect(document.getElementById('dtc-reference-filters')).toBeNull();
    // Each full redraw of the table is a few hundred rows; give a busy machine room.
  }, 30_000);
});

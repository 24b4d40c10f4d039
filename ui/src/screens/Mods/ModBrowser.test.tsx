import { StrictMode } from 'react';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { modCatalogue } from '../../data/modCatalogue';
import { connectionService, type VehicleRecord } from '../../services/connectionService';
import { getAppliedMods, searchMods, setModApplied } from '../../services/modCatalogue';
import { detectAppliedMods } from '../../services/modEngine';
import { ModBrowser } from './ModBrowser';
import { ModCard } from './ModCard';

vi.mock('../../services/modEngine', () => ({ detectAppliedMods: vi.fn() }));

function renderLibrary() {
  // Strict mode runs effects twice, as development does: the vehicle must still be read once.
  return render(
    <StrictMode>
      <MemoryRouter>
        <ModBrowser />
      </MemoryRouter>
    </StrictMode>,
  );
}

const everything = `${modCatalogue.length} mods found`;
const searchField = () => screen.getByRole('searchbox', { name: 'Search mods' });
const settle = () => act(() => vi.advanceTimersByTime(150));
const status = () => screen.getAllByRole('status').at(-1)?.textContent;
const card = (id: string) => screen.getByTestId(`mod-card-${id}`);
const cardIds = () => screen.queryAllByTestId(/^mod-card-/).map((c) => c.dataset.testid?.replace('mod-card-', ''));

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(detectAppliedMods).mockReset();
});
afterEach(() => {
  for (const mod of getAppliedMods()) setModApplied(mod.id, false);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('Mod Library', () => {
  it('groups every mod by category; categories without a presentation have no button and show their key', () => {
    renderLibrary();
    expect(screen.getByRole('heading', { level: 1, name: 'Mod Library' })).toBeInTheDocument();
    expect(searchField()).toHaveAttribute('placeholder', 'Search mods... Ctrl+K');
    expect(status()).toBe('120 mods found');

    const comfort = screen.getByRole('region', { name: 'Comfort' });
    expect(within(comfort).getByRole('heading')).toHaveTextContent('🛋️Comfort18');
    const gauges = screen.getByRole('region', { name: 'gauges' });
    expect(within(gauges).getByRole('heading')).toHaveTextContent(/^gauges10$/);
    expect(within(card('12-cluster-features')).getByText('gauges')).toBeInTheDocument();
    expect(card('double-honk-delete')).toHaveAttribute('href', '/mods/double-honk-delete');

    const categories = within(screen.getByRole('group', { name: 'Category filter' })).getAllByRole('button');
    expect(categories.map((b) => b.textContent)).toEqual([
      'All',
      '🛋️Comfort',
      '💡Lighting',
      '📺Display',
      '📷Camera',
      '❄️HVAC',
      '🔒Security',
      '⚡Performance',
      '🔋Battery',
      '🎵Infotainment',
      '✨Cosmetic',
      '🔧Retrofit',
    ]);
    const risks = within(screen.getByRole('group', { name: 'Risk filter' })).getAllByRole('button');
    expect(risks.map((b) => b.textContent)).toEqual(['All Risks', 'Safe', 'Moderate', 'Advanced']);
    expect(screen.queryByRole('button', { name: '✕ Clear all' })).not.toBeInTheDocument();
  });

  it('waits 150 ms after the last change, then lists the matches flat', () => {
    renderLibrary();
    fireEvent.change(searchField(), { target: { value: 'fog' } });
    expect(status()).toBe('Searching...');
    expect(screen.getByTestId('mod-placeholders').children).toHaveLength(6);
    act(() => vi.advanceTimersByTime(100));
    fireEvent.change(searchField(), { target: { value: 'fog drl' } });
    act(() => vi.advanceTimersByTime(100));
    expect(status()).toBe('Searching...'); // the newer change restarted the wait
    settle();
    expect(status()).toBe('1 mod found');
    expect(cardIds()).toEqual(['fog-lights-as-drl']);
    expect(screen.queryByRole('region')).not.toBeInTheDocument();
  });

  it('combines risk and category filters, and clears everything at once', () => {
    renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Moderate' }));
    fireEvent.click(screen.getByRole('button', { name: 'Comfort' }));
    settle();
    const expected = searchMods('').filter((m) => m.riskLevel === 'medium' && m.category === 'comfort');
    expect(cardIds()).toEqual(expected.map((m) => m.id));
    expect(status()).toBe(`${expected.length} mod${expected.length === 1 ? '' : 's'} found`);
    expect(screen.getByRole('button', { name: 'Moderate' })).toHaveAttribute('aria-pressed', 'true');

    fireEvent.click(screen.getByRole('button', { name: '✕ Clear all' }));
    settle();
    expect(status()).toBe(everything);
    expect(screen.getByRole('button', { name: 'All Risks' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.queryByRole('button', { name: '✕ Clear all' })).not.toBeInTheDocument();
  });

  it('offers to clear the filters when nothing matches', () => {
    renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Advanced' })); // no record is high risk
    settle();
    expect(screen.getByText('No mods found matching your filters.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Clear Filters' }));
    settle();
    expect(status()).toBe(everything);
  });

  it('Ctrl+K focuses the search; Escape empties it and leaves the field', () => {
    renderLibrary();
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    expect(searchField()).toHaveFocus();
    fireEvent.change(searchField(), { target: { value: 'honk' } });
    settle();
    fireEvent.keyDown(searchField(), { key: 'Escape' });
    expect(searchField()).toHaveValue('');
    expect(searchField()).not.toHaveFocus();
    settle();
    expect(status()).toBe(everything);
  });

  it('shows a mod marked applied at once', () => {
    renderLibrary();
    expect(within(card('double-honk-delete')).queryByText('Applied')).not.toBeInTheDocument();
    act(() => setModApplied('double-honk-delete', true));
    expect(within(card('double-honk-delete')).getByText('Applied')).toBeInTheDocument();

    expect(within(card('double-honk-delete')).queryByText('Unconfirmed values')).not.toBeInTheDocument();
  });

  it('tags a card whose values are not confirmed', () => {
    const honk = searchMods('double honk')[0];
    render(
      <MemoryRouter>
        <ModCard mod={{ ...honk, confirmed: false }} />
      </MemoryRouter>,
    );
    expect(within(card('double-honk-delete')).getByText('Unconfirmed values')).toBeInTheDocument();
  });
});

describe('Mod Library on a connected vehicle', () => {
  function connected() {
    vi.spyOn(connectionService, 'isOperational').mockReturnValue(true);
    vi.spyOn(connectionService, 'getVehicleInfo').mockReturnValue({} as VehicleRecord);
  }
  const checking = 'Checking which mods are active on your vehicle...';

  it('asks the vehicle once which mods it carries, and shows what it finds', async () => {
    connected();
    let answer: (ids: string[]) => void = () => undefined;
    vi.mocked(detectAppliedMods).mockImplementation(
      () =>
        new Promise((resolve) => {
          answer = (ids) => {
            for (const id of ids) setModApplied(id, true);
            resolve(ids);
          };
        }),
    );
    renderLibrary();
    expect(screen.getByText(checking)).toBeInTheDocument();
    await act(async () => answer(['seatbelt-chime-disable']));
    expect(detectAppliedMods).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(checking)).not.toBeInTheDocument();
    expect(within(card('seatbelt-chime-disable')).getByText('Applied')).toBeInTheDocument();
  });

  it('says so when the vehicle cannot be read', async () => {
    connected();
    vi.mocked(detectAppliedMods).mockRejectedValue(new Error('Module 726 did not answer'));
    renderLibrary();
    await act(async () => undefined);
    expect(screen.getByText('Could not check the vehicle: Module 726 did not answer')).toBeInTheDocument();
    expect(screen.queryByText(checking)).not.toBeInTheDocument();
  });

  it('does not ask without a vehicle', () => {
    vi.spyOn(connectionService, 'isOperational').mockReturnValue(true);
    renderLibrary();
    expect(detectAppliedMods).not.toHaveBeenCalled();
    expect(screen.queryByText(checking)).not.toBeInTheDocument();
  });
});

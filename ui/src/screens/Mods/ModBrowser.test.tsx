import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { modCatalogue } from '../../data/modCatalogue';
import { connectionService, type VehicleRecord } from '../../services/connectionService';
import { getAppliedMods, searchMods, setModApplied } from '../../services/modCatalogue';
import { detectAppliedMods } from '../../services/modEngine';
import { ModBrowser } from './ModBrowser';
import { ModCard } from './ModCard';

vi.mock('../../services/modEngine', () => ({ detectAppliedMods: vi.fn() }));

function renderLibrary({ strict = false } = {}) {
  const page = (
    <MemoryRouter>
      <ModBrowser />
    </MemoryRouter>
  );
  return render(strict ? <StrictMode>{page}</StrictMode> : page);
}

const everything = `${modCatalogue.length} mods found`;
const searchField = () => screen.getByLabelText<HTMLInputElement>('Search mods', { selector: 'input' });
const settle = () => act(() => vi.advanceTimersByTime(150));
const status = () => screen.getByTestId('mod-count').textContent;
// Role queries walk the whole page, slow with 120 cards: the filter buttons are looked up in their group.
const filterGroup = (name: 'Risk filter' | 'Category filter') => element(`[role="group"][aria-label="${name}"]`);
const element = (selector: string) => {
  const found = document.querySelector<HTMLElement>(selector);
  if (!found) throw new Error(`nothing matches ${selector}`);
  return found;
};
const filterButton = (group: 'Risk filter' | 'Category filter', name: string) =>
  within(filterGroup(group)).getByRole('button', { name });
const clearAllButton = () => within(filterGroup('Category filter')).queryByRole('button', { name: '✕ Clear all' });
const card = (id: string) => screen.getByTestId(`mod-card-${id}`);
const cardIds = () => screen.queryAllByTestId(/^mod-card-/).map((c) => c.dataset.testid?.replace('mod-card-', ''));

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(detectAppliedMods).mockReset();
});
afterEach(() => {
  cleanup(); // unmount first: the marks cleared below would otherwise redraw a page no test looks at
  for (const mod of getAppliedMods()) setModApplied(mod.id, false);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// A whole page of 120 cards in jsdom takes a few seconds on a busy two-core machine.
describe('Mod Library', { timeout: 20_000 }, () => {
  it('groups every mod by category; categories without a presentation have no button and show their key', () => {
    renderLibrary();
    expect(element('h1')).toHaveTextContent('Mod Library');
    expect(searchField()).toHaveAttribute('placeholder', 'Search mods... Ctrl+K');
    expect(status()).toBe('120 mods found');

    const comfort = element('section[aria-label="Comfort"]');
    expect(within(comfort).getByRole('heading', { level: 2 })).toHaveTextContent('🛋️Comfort18');
    const gauges = element('section[aria-label="gauges"]');
    expect(within(gauges).getByRole('heading', { level: 2 })).toHaveTextContent(/^gauges10$/);
    expect(within(card('12-cluster-features')).getByText('gauges')).toBeInTheDocument();
    expect(card('double-honk-delete')).toHaveAttribute('href', '/mods/double-honk-delete');

    const categories = within(filterGroup('Category filter')).getAllByRole('button');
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
    const risks = within(filterGroup('Risk filter')).getAllByRole('button');
    expect(risks.map((b) => b.textContent)).toEqual(['All Risks', 'Safe', 'Moderate', 'Advanced']);
    expect(clearAllButton()).not.toBeInTheDocument();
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
    expect(document.querySelector('section')).toBeNull();
  });

  it('combines risk and category filters, and clears everything at once', () => {
    renderLibrary();
    fireEvent.click(filterButton('Risk filter', 'Moderate'));
    fireEvent.click(filterButton('Category filter', 'Comfort'));
    settle();
    const expected = searchMods('').filter((m) => m.riskLevel === 'medium' && m.category === 'comfort');
    expect(cardIds()).toEqual(expected.map((m) => m.id));
    expect(status()).toBe(`${expected.length} mod${expected.length === 1 ? '' : 's'} found`);
    expect(filterButton('Risk filter', 'Moderate')).toHaveAttribute('aria-pressed', 'true');

    fireEvent.click(clearAllButton()!);
    settle();
    expect(status()).toBe(everything);
    expect(filterButton('Risk filter', 'All Risks')).toHaveAttribute('aria-pressed', 'true');
    expect(clearAllButton()).not.toBeInTheDocument();
  });

  it('offers to clear the filters when nothing matches', () => {
    renderLibrary();
    fireEvent.click(filterButton('Risk filter', 'Advanced')); // no record is high risk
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

  it('fits the list to the connected truck; the switch shows the mods for other vehicles, never applied here', () => {
    const truck = { vin: '1FTFW1E50PFA12345', year: '2023', make: 'Ford', model: 'F-150', trim: 'Lariat' };
    vi.spyOn(connectionService, 'getVehicleInfo').mockReturnValue(truck);
    act(() => setModApplied('double-honk-delete', true));
    renderLibrary();
    expect(screen.getByTestId('mod-fit')).toHaveTextContent('Showing the mods for your 2023 F-150');
    const fitted = cardIds();
    expect(fitted).toContain('double-honk-delete');
    expect(fitted).not.toContain('bronco-double-honk-delete');
    expect(fitted).not.toContain('ranger-double-honk-delete');
    expect(status()).toBe(`${fitted.length} mods found`);
    expect(fitted.length).toBeLessThan(120);

    const toggle = screen.getByRole('switch', { name: 'Show mods for other vehicles' });
    expect(toggle).toHaveAttribute('aria-checked', 'false');
    fireEvent.click(toggle);
    settle();
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    expect(status()).toBe('120 mods found');
    expect(within(card('bronco-double-honk-delete')).getByText('For Bronco')).toBeInTheDocument();
    expect(within(card('bronco-double-honk-delete')).queryByText('Applied')).toBeNull();
    expect(within(card('ranger-double-honk-delete')).queryByText('Applied')).toBeNull();
    expect(within(card('double-honk-delete')).getByText('Applied')).toBeInTheDocument();
  });

  it('with no vehicle known lists every mod and says so', () => {
    renderLibrary();
    expect(screen.getByTestId('mod-fit')).toHaveTextContent('No vehicle connected: showing the mods for every vehicle.');
    expect(screen.queryByRole('switch')).toBeNull();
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

describe('Mod Library on a connected vehicle', { timeout: 20_000 }, () => {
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
    // Strict mode runs effects twice, as development does: the vehicle must still be read once.
    renderLibrary({ strict: true });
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

  it('asks only once a vehicle is connected, and only once', async () => {
    vi.spyOn(connectionService, 'isOperational').mockReturnValue(true);
    let changed = () => undefined as void;
    vi.spyOn(connectionService, 'onStateChange').mockImplementation((listener) => {
      changed = () => listener('connected');
      return () => undefined;
    });
    vi.mocked(detectAppliedMods).mockResolvedValue([]);
    renderLibrary();
    expect(detectAppliedMods).not.toHaveBeenCalled();
    expect(screen.queryByText(checking)).not.toBeInTheDocument();

    vi.spyOn(connectionService, 'getVehicleInfo').mockReturnValue({} as VehicleRecord);
    await act(async () => changed());
    await act(async () => changed());
    expect(detectAppliedMods).toHaveBeenCalledTimes(1);
  });
});

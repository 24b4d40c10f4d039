import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ModRecord, ModSummary } from '../../data/modTypes';
import type { VehicleFit } from '../../services/modFitment';
import type { ApplyProgress, ByteChange, ModPreview } from '../../services/modEngine';
import * as engine from '../../services/modEngine';
import { ToastProvider } from '../../shell/toast';
import { ModDetailPage } from './ModDetailPage';

// A small catalogue with its own applied store, and an engine whose answers each test decides.
const fake = vi.hoisted(() => {
  const applied = new Set<string>();
  const listeners = new Set<() => void>();
  return {
    records: new Map<string, ModRecord>(),
    /** The connected vehicle the catalogue is fitted to. */
    vehicle: { vin: '1FTFW1E50PFA12345', model: 'F-150', year: 2023 } as VehicleFit | null,
    applied,
    listeners,
    setApplied(id: string, on: boolean) {
      if (on) applied.add(id);
      else applied.delete(id);
      for (const l of [...listeners]) l();
    },
  };
});

vi.mock('../../services/modCatalogue', async (importOriginal) => ({
  modulesWritten: (await importOriginal<typeof import('../../services/modCatalogue')>()).modulesWritten,
  currentVehicleFit: () => fake.vehicle,
  getModRecord: (id: string) => fake.records.get(id),
  getModById: (id: string): ModSummary | undefined => {
    const r = fake.records.get(id);
    if (!r) return undefined;
    const risk = { green: 'low', yellow: 'medium', red: 'high' } as const;
    return {
      id: r.id,
      name: r.name,
      description: r.description,
      category: r.category.toLowerCase(),
      riskLevel: risk[r.riskLevel],
      modules: [...r.modulesAffected],
      warnings: r.warnings,
      applied: fake.applied.has(id),
      confirmed: r.confirmed,
      models: [...r.models],
      fitsVehicle: fake.vehicle === null || r.models.includes(fake.vehicle.model!),
    };
  },
  onModsChanged: (listener: () => void) => {
    fake.listeners.add(listener);
    return () => fake.listeners.delete(listener);
  },
}));

vi.mock('../../services/modEngine', () => ({
  placeholdersOf: (mod: ModRecord) =>
    mod.id === 'tire-size-calibration' ? [{ name: 'YYYY', digits: 4, label: 'Tire circumference (hex)' }] : [],
  previewMod: vi.fn(),
  applyMod: vi.fn(),
  previewRemoval: vi.fn(),
  removeMod: vi.fn(),
}));

const previewMod = vi.mocked(engine.previewMod);
const applyMod = vi.mocked(engine.applyMod);
const previewRemoval = vi.mocked(engine.previewRemoval);
const removeMod = vi.mocked(engine.removeMod);

function record(id: string, name: string, extra: Partial<ModRecord> = {}): ModRecord {
  return {
    id,
    name,
    description: `${name} in one line`,
    longDescription: `${name} explained at length.`,
    category: 'Comfort',
    riskLevel: 'green',
    complexity: 'beginner',
    supportedGenerations: ['14th-gen-2021-2023'],
    compatibleGenerations: ['14th-gen-2021-2023'],
    models: ['F-150'],
    modulesAffected: ['BCM'],
    parameters: [{ address: '726-43-01', description: 'Horn chirp on lock', beforeValue: '01xx', afterValue: '02xx' }],
    reversible: true,
    tags: [],
    confirmed: true,
    ...extra,
  };
}

const honk = record('double-honk-delete', 'Double Honk Delete');
const tire = record('tire-size-calibration', 'Tire Size Calibration', {
  category: 'Calibration',
  modulesAffected: ['IPC', 'PCM'],
  parameters: [{ address: '720-51-01', description: 'Tire circumference', beforeValue: 'XXXX', afterValue: 'YYYY' }],
  confirmed: false,
});

const byteChange: ByteChange = {
  module: 'BCM',
  moduleAddress: '726',
  network: 'MS-CAN',
  address: '726-43-01',
  block: 0x43,
  byteIndex: 1,
  currentValue: '01 5A',
  newValue: '02 5A',
  description: 'Horn chirp on lock',
};

function preview(extra: Partial<ModPreview> = {}): ModPreview {
  return {
    modId: 'double-honk-delete',
    changes: [byteChange],
    affectedModules: ['BCM'],
    estimatedTimeSeconds: 2,
    alreadyApplied: false,
    direction: 'apply',
    ...extra,
  };
}

function renderAt(id: string) {
  render(
    <ToastProvider>
      <MemoryRouter initialEntries={[`/mods/${id}`]}>
        <Routes>
          <Route path="/mods/:modId" element={<ModDetailPage />} />
        </Routes>
      </MemoryRouter>
    </ToastProvider>,
  );
}

/** A promise the test settles by hand, to look at the page while the engine works. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const toasts = () => Array.from(document.querySelectorAll('[data-toast-type]')).map((t) => [t.getAttribute('data-toast-type'), t.textContent]);
const pageButton = (name: string) => within(screen.getByRole('complementary', { name: 'Actions' })).getByRole('button', { name });
const click = (el: HTMLElement) => act(async () => void fireEvent.click(el));

beforeEach(() => {
  fake.records.clear();
  fake.applied.clear();
  fake.vehicle = { vin: '1FTFW1E50PFA12345', model: 'F-150', year: 2023 };
  for (const r of [honk, tire]) fake.records.set(r.id, r);
  vi.clearAllMocks();
});
afterEach(() => {
  Reflect.deleteProperty(navigator, 'clipboard');
});

describe('ModDetailPage', () => {
  it('an unknown id offers the way back to the browser', () => {
    renderAt('no-such-mod');
    expect(screen.getByRole('heading', { name: 'Mod not found' })).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'Back to Mod Browser' })).toHaveAttribute('href', '/mods');
  });

  it('previews, applies through the caution dialog with progress, and then offers removal', async () => {
    renderAt('double-honk-delete');
    expect(screen.getByRole('link', { name: 'Mod Browser' })).toHaveAttribute('href', '/mods');
    // The core puts the adapter on each module's network: no switch to flip.
    expect(screen.queryByText(/adapter switch/i)).toBeNull();
    expect(within(screen.getByRole('list', { name: 'Modules' })).getByRole('listitem')).toHaveTextContent('BCM726 · MS-CAN');

    previewMod.mockResolvedValue(preview());
    await click(pageButton('Preview Changes'));
    expect(previewMod).toHaveBeenCalledWith(honk, {});
    expect(toasts()).toContainEqual(['success', 'Simulation complete — review changes before applying']);
    const results = screen.getByRole('region', { name: 'Simulation Results' });
    expect(within(results).getByRole('listitem')).toHaveTextContent('BCM - Horn chirp on lock726-43-0101 5A→02 5A');

    await click(pageButton('Apply Mod'));
    expect(previewMod).toHaveBeenCalledTimes(1); // the preview already made is the one applied
    const dialog = screen.getByRole('dialog', { name: 'Apply Modification' });

    const write = deferred<void>();
    let report: (p: ApplyProgress) => void = () => {};
    applyMod.mockImplementation((_mod, _preview, onProgress) => {
      report = onProgress ?? report;
      return write.promise;
    });
    await click(within(dialog).getByRole('button', { name: 'Apply Mod' }));
    expect(applyMod).toHaveBeenCalledWith(honk, preview(), expect.any(Function));
    expect(within(dialog).getByRole('button', { name: 'Applying...' })).toBeDisabled();

    act(() => report({ step: 'backup', module: 'BCM', percent: 35 }));
    expect(pageButton('Applying... 35%')).toBeDisabled();
    expect(screen.getAllByText('Backing up BCM (726)...').length).toBeGreaterThan(0);
    expect(screen.getAllByRole('progressbar')[0]).toHaveAttribute('aria-valuenow', '35');

    await act(async () => {
      fake.setApplied('double-honk-delete', true); // the engine marks the mod
      write.resolve();
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toasts()).toContainEqual(['success', 'Double Honk Delete applied successfully!']);
    expect(screen.getByText('Applied')).toBeInTheDocument();
    expect(pageButton('Remove Mod')).toBeEnabled();
    expect(screen.queryByRole('region', { name: 'Simulation Results' })).toBeNull();
  });

  it('Apply Mod without a preview previews first; a failed write toasts "Failed: " and keeps the dialog open', async () => {
    renderAt('double-honk-delete');
    previewMod.mockResolvedValue(preview());
    applyMod.mockRejectedValue(new Error('BCM did not answer'));
    await click(pageButton('Apply Mod'));
    expect(previewMod).toHaveBeenCalledTimes(1);
    const dialog = screen.getByRole('dialog', { name: 'Apply Modification' });
    await click(within(dialog).getByRole('button', { name: 'Apply Mod' }));
    expect(toasts()).toContainEqual(['error', 'Failed: BCM did not answer']);
    expect(screen.getByRole('dialog', { name: 'Apply Modification' })).toBeInTheDocument();
    expect(screen.queryByText('Applied')).toBeNull();
  });

  it.each([
    {
      what: 'a failed preview shows what the module holds',
      answer: () => Promise.reject(new Error('726-43-01 holds 05, not the expected 01')),
      shown: '726-43-01 holds 05, not the expected 01',
      toast: 'error',
    },
    {
      what: 'an already-applied preview says nothing is to be written',
      answer: () => Promise.resolve(preview({ changes: [], alreadyApplied: true })),
      shown: 'Already applied on this vehicle: nothing to write',
      toast: 'info',
    },
  ])('$what, and Apply opens no dialog', async ({ answer, shown, toast }) => {
    renderAt('double-honk-delete');
    previewMod.mockImplementation(answer);
    await click(pageButton('Apply Mod'));
    expect(within(screen.getByRole('region', { name: 'Simulation Results' })).getByText(shown)).toBeInTheDocument();
    expect(toasts()).toContainEqual([toast, shown]);
    expect(screen.queryByRole('dialog')).toBeNull();
    if (toast === 'info') expect(pageButton('Apply Mod')).toBeDisabled();
  });

  it('the placeholder value, typed or taken from the tyre calculator, goes into the preview; an edit drops the preview', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    renderAt('tire-size-calibration');
    expect(
      screen.getByText(
        "Coding values not confirmed for your vehicle: compare the bytes below with your vehicle's documentation before applying",
      ),
    ).toBeInTheDocument();
    // What it lists and asks for is what it writes: the cluster's block 51 only, although the
    // record names the PCM among its modules.
    expect(screen.queryByText('Both CAN Buses Required')).toBeNull();
    expect(screen.queryByText(/adapter switch/i)).toBeNull();
    expect(within(screen.getByRole('list', { name: 'Modules' })).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'IPC720 · MS-CAN',
    ]);

    const field = screen.getByLabelText('Tire circumference (hex)');
    expect(pageButton('Preview Changes')).toBeDisabled();
    fireEvent.change(field, { target: { value: '0a4' } });
    expect(field).toHaveValue('0A4');
    expect(pageButton('Preview Changes')).toBeDisabled();
    fireEvent.change(field, { target: { value: '0a49' } });

    previewMod.mockResolvedValue(preview({ modId: 'tire-size-calibration' }));
    await click(pageButton('Preview Changes'));
    expect(previewMod).toHaveBeenLastCalledWith(tire, { YYYY: '0A49' });
    expect(screen.getByRole('region', { name: 'Simulation Results' })).toBeInTheDocument();

    // 37 inches: 2952 mm, 0B88.
    fireEvent.change(screen.getByRole('textbox', { name: 'Tire size input' }), { target: { value: '37' } });
    expect(screen.getAllByRole('button', { name: /^Copy hex value for / }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Copy hex value for 720-51-02 (IPC)',
    ]);
    expect(screen.queryByText(/PCM/)).toBeNull();
    await click(screen.getByRole('button', { name: 'Use 0B88 for this mod' }));
    expect(field).toHaveValue('0B88');
    expect(writeText).toHaveBeenCalledWith('0B88');
    expect(toasts()).toContainEqual(['success', 'Hex value 0B88 copied — use in As-Built Editor at 720-51-02']);
    expect(screen.queryByRole('region', { name: 'Simulation Results' })).toBeNull();

    await click(pageButton('Preview Changes'));
    expect(previewMod).toHaveBeenLastCalledWith(tire, { YYYY: '0B88' });
  });

  it('an applied mod is removed through the dialog in remove mode', async () => {
    fake.applied.add('double-honk-delete');
    renderAt('double-honk-delete');
    expect(screen.queryByRole('button', { name: 'Preview Changes' })).toBeNull();

    previewRemoval.mockResolvedValue(preview({ direction: 'remove', changes: [{ ...byteChange, currentValue: '02 5A', newValue: '01 5A' }] }));
    await click(pageButton('Remove Mod'));
    expect(previewRemoval).toHaveBeenCalledWith(honk);
    const dialog = screen.getByRole('dialog', { name: 'Remove Modification' });
    expect(within(dialog).getByRole('listitem')).toHaveTextContent('02 5A→01 5A');

    removeMod.mockRejectedValueOnce(new Error('Cannot create backup: Connection state is disconnected'));
    await click(within(dialog).getByRole('button', { name: 'Remove Mod' }));
    expect(toasts()).toContainEqual(['error', 'Failed: Cannot create backup: Connection state is disconnected']);
    expect(screen.getByRole('dialog', { name: 'Remove Modification' })).toBeInTheDocument();

    const removal = deferred<void>();
    removeMod.mockReturnValueOnce(removal.promise);
    await click(within(dialog).getByRole('button', { name: 'Remove Mod' }));
    expect(removeMod).toHaveBeenLastCalledWith(honk, expect.objectContaining({ direction: 'remove' }), expect.any(Function));
    expect(pageButton('Removing...')).toBeDisabled();
    await act(async () => {
      fake.setApplied('double-honk-delete', false);
      removal.resolve();
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toasts()).toContainEqual(['success', 'Double Honk Delete removed successfully!']);
    expect(pageButton('Preview Changes')).toBeEnabled();
  });

  it('a mod for another model says so and offers nothing to apply on this truck', () => {
    fake.records.set('bronco-double-honk-delete', record('bronco-double-honk-delete', 'Double Honk Delete (Bronco)', { models: ['Bronco'] }));
    renderAt('bronco-double-honk-delete');
    const actions = screen.getByRole('complementary', { name: 'Actions' });
    expect(within(actions).getByRole('note')).toHaveTextContent(
      'Made for the Bronco, not for your 2023 F-150. It cannot be applied to this vehicle.',
    );
    expect(within(actions).queryByRole('button', { name: /Apply Mod|Preview Changes/ })).toBeNull();
  });
});

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError, type BlockData, type WriteResult } from '../../bridge';
import type { QuickPreset } from '../../data/modTypes';
import { ModuleReadError, ModuleWriteError } from '../../services/connectionService';
import { ToastProvider } from '../../shell/toast';
import { AsBuiltEditor } from './AsBuiltEditor';

// A truck behind the core, which reaches each module on its own network; a module read stops at
// the first missing block and never goes past block 20, as the core's does.
const fake = vi.hoisted(() => {
  type Module = { blocks: Record<number, string> };
  const state = {
    operational: true,
    modules: {} as Record<string, Module>,
    calls: [] as string[],
  };
  const reach = (id: string) => {
    if (!state.operational) throw new Error('Cannot read module: Connection state is disconnected');
    const m = state.modules[id];
    if (!m) {
      // As the connection service raises it: its words in front, the core's failure as the cause.
      throw new ModuleReadError(id, new CommandError('read_module', { kind: 'NoData', message: `No data received from module ${id}` }));
    }
    return m;
  };
  const service = {
    isOperational: () => state.operational,
    onStateChange: () => () => undefined,
    readModule: async (id: string) => {
      state.calls.push(`read ${id}`);
      const m = reach(id);
      const blocks: { block_number: number; data: string }[] = [];
      for (let n = 1; n <= 20 && m.blocks[n] !== undefined; n++) blocks.push({ block_number: n, data: m.blocks[n] });
      return { module: id, data: { module_id: id, blocks }, timestamp: new Date() };
    },
    readBlocks: async (id: string, numbers: readonly number[]) => {
      state.calls.push(`blocks ${id} ${numbers.join(',')}`);
      const m = reach(id);
      return numbers.filter((n) => m.blocks[n] !== undefined).map((n) => ({ block_number: n, data: m.blocks[n] }));
    },
    writeModule: (() => undefined) as unknown as (id: string, blocks: unknown, options: unknown) => Promise<unknown>,
    // The editor's writes go into the safety log with the vehicle's VIN.
    getVehicleInfo: () => null,
  };
  return { state, service };
});

// Outside the desktop shell there is no core to ask for a write's progress; the tests that want
// one say so.
const shell = vi.hoisted(() => ({ desktop: false, progress: null as unknown }));
vi.mock('../../bridge', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../bridge')>()),
  isDesktopShell: () => shell.desktop,
  invoke: async (cmd: string) => {
    if (cmd !== 'get_write_progress') throw new Error(`unexpected command ${cmd}`);
    return shell.progress;
  },
}));

vi.mock('../../services/connectionService', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../services/connectionService')>()),
  connectionService: fake.service,
}));

// The presets panel is its own component: here it only hands presets to the editor.
const presets = vi.hoisted(() => ({ list: [] as QuickPreset[] }));
vi.mock('../../components/QuickPresetsPanel', () => ({
  QuickPresetsPanel: ({ onApply }: { onApply: (p: QuickPreset) => boolean | Promise<boolean> }) => (
    <div>
      {presets.list.map((p) => (
        <button key={p.id} type="button" onClick={() => void onApply(p)}>
          {`Stage ${p.name}`}
        </button>
      ))}
    </div>
  ),
}));

const OK: WriteResult = { success: true, backup_created: true, backup_path: '/b.json', verification_passed: true, errors: [], error_details: [] };
const writeModule = vi.fn<(id: string, blocks: BlockData[], options: unknown) => Promise<WriteResult>>();

function preset(extra: Partial<QuickPreset>): QuickPreset {
  return {
    id: 'p',
    name: 'Bambi Mode',
    emoji: '🌫️',
    tagline: '',
    before: '',
    after: '',
    moduleId: '726',
    moduleName: 'BCM',
    blockNum: 0x40,
    byteIndex: 0,
    fromValue: '00',
    toValue: '01',
    risk: 'low',
    vehicles: '',
    confirmed: true,
    ...extra,
  };
}

beforeEach(() => {
  fake.state.operational = true;
  fake.state.calls = [];
  fake.state.modules = {
    // Block 01 keeps a checksum (01 + 02 = 03); block 02 does not; block 40 is past the module read.
    '726': { blocks: { 1: '010203', 2: 'A0B1C2', 0x40: '00112233' } },
    '720': { blocks: { 1: '0A0B0C', 2: '1122', 0x51: '0A490000' } },
  };
  writeModule.mockReset();
  writeModule.mockResolvedValue(OK);
  fake.service.writeModule = writeModule as typeof fake.service.writeModule;
  presets.list = [];
  shell.desktop = false;
  shell.progress = null;
  vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x');
  vi.spyOn(URL, 'revokeObjectURL').mockReturnValue(undefined);
});

afterEach(() => vi.restoreAllMocks());

function renderEditor() {
  return render(
    <ToastProvider>
      <AsBuiltEditor />
    </ToastProvider>,
  );
}

const byte = (address: string) => screen.getByLabelText(`Byte ${address}`) as HTMLInputElement;
const block = (label: string) => screen.getByRole('region', { name: `Block ${label}` });

async function chooseModule(search: string, name: RegExp) {
  fireEvent.click(screen.getByRole('button', { name: /^Module/ }));
  fireEvent.change(screen.getByPlaceholderText('Search modules...'), { target: { value: search } });
  fireEvent.click(within(screen.getByRole('listbox', { name: 'Modules' })).getByRole('option', { name }));
}

async function readModule(search: string, name: RegExp) {
  await chooseModule(search, name);
  fireEvent.click(screen.getByRole('button', { name: 'Read Module' }));
  await screen.findByRole('button', { name: 'Refresh' });
}

/** Types into a byte field as a person does: focus (which selects), then the text. */
function type(address: string, text: string) {
  const field = byte(address);
  act(() => field.focus());
  fireEvent.change(field, { target: { value: text } });
}

describe('choosing and reading a module', () => {
  it('finds modules by id or by words, and says so when none match', async () => {
    renderEditor();
    expect(screen.getByText('Select a module to read...')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /^Module/ }));
    const search = screen.getByPlaceholderText('Search modules...');
    expect(search).toHaveFocus();
    const names = () => within(screen.getByRole('listbox', { name: 'Modules' })).getAllByRole('option').map((b) => b.textContent);
    fireEvent.change(search, { target: { value: '7d0' } });
    expect(names()).toEqual([expect.stringContaining('APIM')]);
    fireEvent.change(search, { target: { value: 'door' } });
    expect(names()).toEqual(['DDM', 'PDM', 'DDM', 'PDM'].map((name) => expect.stringContaining(name)));
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByText('No modules match "zzz"')).toBeInTheDocument();
  });

  it('reads the module, then by number the named blocks it did not answer, and shows the gaps between them', async () => {
    renderEditor();
    await readModule('726', /BCM/);
    // The module read stops at its first gap (03); block 40 lies far above it.
    expect(await screen.findByText('Read 3 blocks from BCM (726)')).toBeInTheDocument();
    expect(fake.state.calls).toHaveLength(2);
    expect(fake.state.calls[0]).toBe('read 726');
    expect(fake.state.calls[1].split(' ').slice(0, 2)).toEqual(['blocks', '726']);
    expect(fake.state.calls[1].split(' ')[2].split(',').map(Number)).toEqual(expect.arrayContaining([0x40, 0x43]));
    const first = block('01');
    expect(within(first).getByText('DID 0xDE01')).toBeInTheDocument();
    expect(within(first).getByText('3 bytes')).toBeInTheDocument();
    expect(byte('726-01-03')).toHaveValue('03');
    expect(byte('726-01-03')).toHaveAttribute('title', '726-01-03');
    expect(block('40')).toBeInTheDocument();
    const gaps = screen.getAllByTestId('block-gap').map((g) => g.textContent);
    expect(gaps[0]).toBe('blocks 03–3F not held by the module');
    expect(gaps[1]).toMatch(/^blocks 41–[0-9A-F]{2} not held by the module$/);

    // Export carries every block on screen.
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    const blob = vi.mocked(URL.createObjectURL).mock.calls[0][0] as Blob;
    const exported = JSON.parse(await blob.text()) as { blocks: { block: number }[] };
    expect(exported.blocks.map((b) => b.block)).toEqual([1, 2, 0x40]);
  });

  it('reads a further block by number, hex or decimal, and says plainly what was wrong', async () => {
    fake.state.modules['726'].blocks[0x9a] = 'C0FFEE';
    renderEditor();
    await readModule('726', /BCM/);
    const field = screen.getByRole('textbox', { name: 'Read block' });
    const read = async (text: string) => {
      fireEvent.change(field, { target: { value: text } });
      await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Read' })));
    };

    for (const bad of ['', '0', '100', 'G1', '0x']) {
      await read(bad);
      expect(screen.getByRole('alert')).toHaveTextContent('Enter a block number from 01 to FF (hex)');
    }
    await read('5');
    expect(screen.getByRole('alert')).toHaveTextContent('The BCM (726) does not hold block 05');

    await read('0x9a');
    expect(block('9A')).toBeInTheDocument();
    expect(field).toHaveValue('');
    expect(screen.getAllByTestId('block-gap').map((g) => g.textContent)).toContain('blocks 41–99 not held by the module');

    fireEvent.change(screen.getByRole('combobox', { name: 'Block number base' }), { target: { value: 'dec' } });
    await read('256');
    expect(screen.getByRole('alert')).toHaveTextContent('Enter a block number from 1 to 255');
    await read('64');
    expect(screen.getByRole('alert')).toHaveTextContent('Block 40 is already shown');
  });

  it('tells why a read failed', async () => {
    fake.state.modules = {};
    renderEditor();
    await chooseModule('ipc', /IPC/);
    fireEvent.click(screen.getByRole('button', { name: 'Read Module' }));
    expect(await screen.findByText('Failed to read IPC: No data received from module 720')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Read Module' })).toBeEnabled();
  });
});

describe('byte fields', () => {
  it('turn one digit into a byte, move on after two, and cross block boundaries', async () => {
    renderEditor();
    await readModule('726', /BCM/);

    type('726-01-01', '7');
    expect(byte('726-01-01')).toHaveFocus();
    expect(within(block('01')).getByTestId('raw-data')).toHaveTextContent('700203');
    expect(within(block('01')).getByText('MODIFIED')).toBeInTheDocument();

    fireEvent.change(byte('726-01-01'), { target: { value: '7g5' } });
    expect(byte('726-02-01')).not.toHaveFocus();
    expect(byte('726-01-02')).toHaveFocus();
    expect(byte('726-01-01')).toHaveValue('75');
    expect(byte('726-01-01')).toHaveAttribute('title', '726-01-01 (was 01)');
    expect(within(block('01')).getByText('was 01')).toBeInTheDocument();

    // The last byte of a block leads to the first of the next one.
    type('726-01-03', 'ab');
    expect(byte('726-02-01')).toHaveFocus();
    expect(byte('726-01-03')).toHaveValue('AB');
  });

  it('move back with Backspace in an empty field and with the arrows, across blocks', async () => {
    renderEditor();
    await readModule('726', /BCM/);

    type('726-02-01', '');
    fireEvent.keyDown(byte('726-02-01'), { key: 'Backspace' });
    expect(byte('726-01-03')).toHaveFocus();
    // An emptied field keeps its byte.
    expect(byte('726-02-01')).toHaveValue('A0');

    fireEvent.keyDown(byte('726-01-03'), { key: 'ArrowRight' });
    expect(byte('726-02-01')).toHaveFocus();
    fireEvent.keyDown(byte('726-02-01'), { key: 'ArrowLeft' });
    expect(byte('726-01-03')).toHaveFocus();
  });
});

describe('writing', () => {
  it('shows every changed byte with the checksum the write sets, writes it, and takes the result as the new original', async () => {
    renderEditor();
    await readModule('726', /BCM/);
    type('726-01-01', '05');
    expect(screen.getByText('1 byte modified')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: /Write Changes/ }));
    const rows = within(screen.getByRole('table', { name: 'Changes to write' })).getAllByRole('row').slice(1);
    expect(rows.map((r) => r.textContent)).toEqual(['726-01-0101→05', '726-01-03checksum03→07']);

    fireEvent.click(screen.getByRole('button', { name: 'Write to Module' }));
    expect(await screen.findByText('Wrote 1 change(s) to BCM')).toBeInTheDocument();
    expect(writeModule).toHaveBeenCalledWith('726', [{ block_number: 1, data: '050207' }], { autoBackup: true });
    expect(screen.queryByText('Confirm Write')).not.toBeInTheDocument();
    expect(within(block('01')).queryByText('MODIFIED')).not.toBeInTheDocument();
    expect(byte('726-01-03')).toHaveValue('07');
  });

  it('shows the core’s progress while the write runs, and only that module’s fields wait', async () => {
    shell.desktop = true;
    shell.progress = { module_id: '726', step: 'write', block: 2, blocks_done: 0, blocks_total: 1 };
    let finish: (r: WriteResult) => void = () => undefined;
    writeModule.mockReturnValueOnce(new Promise((resolve) => (finish = resolve)));
    renderEditor();
    await readModule('726', /BCM/);
    type('726-02-02', 'FF');
    fireEvent.click(screen.getByRole('button', { name: /Write Changes/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Write to Module' }));

    expect(await screen.findByText('Writing block 02 (1 of 1)...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Writing...' })).toBeDisabled();
    expect(byte('726-01-01')).toBeDisabled();
    // The rest of the screen stays usable: another module can be chosen meanwhile.
    await chooseModule('ipc', /IPC/);
    expect(screen.getByRole('button', { name: 'Read Module' })).toBeEnabled();
    expect(screen.getByText('Writing block 02 (1 of 1)...')).toBeInTheDocument();

    await act(async () => finish(OK));
    expect(await screen.findByText('Wrote 1 change(s) to BCM')).toBeInTheDocument();
    expect(screen.queryByTestId('write-progress')).not.toBeInTheDocument();
  });

  it('refuses to send a block edited to all zeros', async () => {
    renderEditor();
    await readModule('726', /BCM/);
    type('726-02-01', '00');
    type('726-02-02', '00');
    type('726-02-03', '00');
    fireEvent.click(screen.getByRole('button', { name: /Write Changes/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Write to Module' }));
    expect(
      await screen.findByText('SAFETY ABORT: Block 2 is all zeros. This would erase the module. Aborting write.'),
    ).toBeInTheDocument();
    expect(writeModule).not.toHaveBeenCalled();
  });

  it('keeps the changes pending when the write fails, and says why', async () => {
    const answer: WriteResult = {
      ...OK,
      success: false,
      verification_passed: false,
      errors: ['Adapter not connected', 'Backup failed'],
      error_details: [
        { block: null, kind: 'AdapterNotConnected', message: 'Adapter not connected' },
        { block: null, kind: 'BackupRequired', message: 'Backup failed' },
      ],
    };
    const lost = new CommandError('write_module', { kind: 'Internal', message: 'Connection to Kestrune core lost' });
    writeModule.mockRejectedValueOnce(new ModuleWriteError('Failed to write module 726: Adapter not connected; Backup failed', answer));
    writeModule.mockRejectedValueOnce(new ModuleWriteError('Failed to write module 726: Connection to Kestrune core lost', null, { cause: lost }));
    renderEditor();
    await readModule('726', /BCM/);
    type('726-02-02', 'FF');
    fireEvent.click(screen.getByRole('button', { name: /Write Changes/ }));

    fireEvent.click(screen.getByRole('button', { name: 'Write to Module' }));
    expect(await screen.findByText('Write failed: Adapter not connected; Backup failed')).toBeInTheDocument();
    expect(within(block('02')).getByText('MODIFIED')).toBeInTheDocument();
    expect(screen.getByText('1 byte modified')).toBeInTheDocument();

    fireEvent.click(await screen.findByRole('button', { name: 'Write to Module' }));
    expect(await screen.findByText('Write failed: Connection to Kestrune core lost')).toBeInTheDocument();
    expect(byte('726-02-02')).toHaveValue('FF');
  });
});

describe('quick presets', () => {
  it('read a block past the module read directly and stage the byte with its checksum', async () => {
    presets.list = [preset({})];
    renderEditor();
    fireEvent.click(screen.getByRole('button', { name: 'Stage Bambi Mode' }));
    expect(await screen.findByText('⚡ Preset "Bambi Mode" staged on real data — review and confirm write below')).toBeInTheDocument();
    expect(fake.state.calls).toHaveLength(2);
    expect(fake.state.calls[1]).toMatch(/^blocks 726 (\d+,)*64(,\d+)*$/);
    const rows = within(screen.getByRole('table', { name: 'Changes to write' })).getAllByRole('row').slice(1);
    expect(rows.map((r) => r.textContent)).toEqual(['726-40-0100→01', '726-40-04checksum33→34']);
    expect(screen.getByRole('button', { name: 'Module: 726 BCM' })).toBeInTheDocument();
  });

  it('leave the blocks as they were when the module lacks the block or cannot be read', async () => {
    presets.list = [preset({ id: 'a', name: 'Missing Block', blockNum: 0x55 }), preset({ id: 'b', name: 'Cluster', moduleId: '720' })];
    renderEditor();
    await readModule('726', /BCM/);
    type('726-02-02', 'FF');

    fireEvent.click(screen.getByRole('button', { name: 'Stage Missing Block' }));
    expect(
      await screen.findByText('Block 85 not found in module BCM. Module may not support this preset.'),
    ).toBeInTheDocument();
    expect(byte('726-02-02')).toHaveValue('FF');

    fake.state.operational = false;
    fireEvent.click(screen.getByRole('button', { name: 'Stage Cluster' }));
    expect(
      await screen.findByText(
        'Failed to read module for preset: Cannot read module: Connection state is disconnected. Connect to vehicle first.',
      ),
    ).toBeInTheDocument();
    expect(byte('726-02-02')).toHaveValue('FF');
  });
});

describe('import', () => {
  const importFile = (content: string) => {
    const file = new File([content], 'asbuilt.json', { type: 'application/json' });
    fireEvent.change(screen.getByLabelText('Import As-Built file'), { target: { files: [file] } });
  };
  const asBuilt = (module: string, blocks: { block: number; data: string }[]) =>
    JSON.stringify({ module, timestamp: '2026-01-01T00:00:00.000Z', blocks });

  it.each([
    ['{"blocks": []}', 'Import failed: Invalid As-Built file format'],
    ['{"module": "726", "blocks": {}}', 'Import failed: Invalid As-Built file format'],
    [asBuilt('999', []), 'Import failed: Unknown module ID: 999'],
    ['not json', /^Import failed: .*JSON/],
  ])('refuses %s', async (content, message) => {
    renderEditor();
    importFile(content);
    expect(await screen.findByText(message)).toBeInTheDocument();
  });

  it('takes originals from the file’s own module, not from another module on screen', async () => {
    renderEditor();
    await readModule('726', /BCM/);
    // Same bytes as the BCM's block 01, but the cluster holds 0A0B0C there.
    importFile(asBuilt('720', [{ block: 1, data: '010203' }, { block: 2, data: '1122' }]));
    expect(await screen.findByText('Imported 2 blocks for IPC')).toBeInTheDocument();
    expect(fake.state.calls).toContain('read 720');
    expect(screen.getByText('3 bytes modified')).toBeInTheDocument();
    expect(byte('720-01-01')).toHaveAttribute('title', '720-01-01 (was 0A)');
    expect(within(block('02')).queryByText('MODIFIED')).not.toBeInTheDocument();
  });

  it('marks every imported byte as a change when the module cannot be read', async () => {
    fake.state.operational = false;
    renderEditor();
    importFile(asBuilt('720', [{ block: 1, data: '0a0b0c' }]));
    expect(await screen.findByText('Imported 1 blocks for IPC')).toBeInTheDocument();
    expect(screen.getByText('3 bytes modified')).toBeInTheDocument();
    expect(byte('720-01-01')).toHaveAttribute('title', '720-01-01 (was --)');
  });
});

describe('tyre size', () => {
  it('shows block 51 with the module and puts the calculator value in its first two bytes, naming only that place', async () => {
    renderEditor();
    await readModule('ipc', /IPC/);
    expect(block('51')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Lifted truck\? Block 51 needs a tire size calculation\./ }));
    fireEvent.change(screen.getByLabelText('Tire size input'), { target: { value: '37' } });
    expect(screen.getAllByRole('button', { name: /^Copy hex value for / }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Copy hex value for 720-51-01 (IPC)',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Use 0B88 for this mod' }));
    expect(await screen.findByText('Tire value 0B88 set in block 51 — review and write changes')).toBeInTheDocument();
    expect(within(block('51')).getByTestId('raw-data')).toHaveTextContent('0B880000');
    expect(screen.getByText('2 bytes modified')).toBeInTheDocument();
  });
});

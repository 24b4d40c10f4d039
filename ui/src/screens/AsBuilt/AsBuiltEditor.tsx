import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ChangeEvent } from 'react';
import { Database, Download, LoaderCircle, RefreshCw, RotateCcw, Save, Upload } from 'lucide-react';
import { QuickPresetsPanel } from '../../components/QuickPresetsPanel';
import { TireSizeCalculator } from '../../components/TireSizeCalculator';
import { findEditorModule, type EditorModule } from '../../data/editorModules';
import { moduleByAddress } from '../../data/moduleDirectory';
import type { QuickPreset } from '../../data/modTypes';
import {
  allZeroBlock,
  blockRows,
  byteAddress,
  blocksFromRead,
  blocksToWrite,
  changedBytes,
  checkedImportBlocks,
  editorNamedBlocks,
  gapText,
  hex2,
  importedEditorBlocks,
  joinHexBytes,
  markWritten,
  modifiedByteCount,
  replaceBytes,
  resetBlocks,
  sortBlocks,
  splitHexBytes,
  type EditorBlock,
} from '../../services/asBuiltEditor';
import {
  asBuiltFileName,
  buildAsBuiltFile,
  downloadTextFile,
  parseAsBuiltFile,
  readTextFile,
  serializeAsBuiltFile,
} from '../../services/asBuiltFile';
import { connectionService, ModuleWriteError } from '../../services/connectionService';
import { errorMessage, type BlockData } from '../../services/core';
import { TIRE_CALIBRATION_TARGETS, type TireTarget } from '../../services/tireSize';
import { useWriteProgress } from '../../services/writeProgress';
import { useToast } from '../../shell/toast';
import { AsBuiltCompare } from './AsBuiltCompare';
import { BlockCard } from './BlockCard';
import { ConfirmPanel, WriteProgressLine } from './ConfirmPanel';
import {
  readEditorBlocks,
  readEditorModule,
  readFailureText,
  writeEditorModule,
  type EditorWriteOrigin,
} from './editorConnection';
import { ModuleSelector } from './ModuleSelector';
import { ReadBlockField } from './ReadBlockField';

/**
 * Where the calculator's value goes here: the block the tyre-size calibration writes (the
 * cluster's block 51), its first two bytes as the editor counts them. The calculator lists this
 * place and no other.
 */
const TIRE_TARGET: TireTarget = (() => {
  const mod = TIRE_CALIBRATION_TARGETS[0];
  const module = mod?.module ?? '720';
  const block = mod?.block ?? 0x51;
  return {
    address: byteAddress(module, block, 0),
    module,
    acronym: moduleByAddress(module)?.acronym ?? module,
    block,
    byteIndex: 0,
    purpose: mod?.purpose ?? 'Tire circumference',
  };
})();
const TIRE_MODULE = TIRE_TARGET.module;
const TIRE_BLOCK = TIRE_TARGET.block;
const COPIED_TICK_MS = 1500;
const POPULAR = ['726', '720', '7D0'];

const button =
  'inline-flex items-center justify-center gap-2 rounded-lg px-3.5 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const secondaryButton = `${button} border border-border bg-surface-elevated text-gray-200 hover:bg-surface-hover`;

const bytesWord = (n: number) => `${n} ${n === 1 ? 'byte' : 'bytes'}`;

/** A write's failure without the service's "Failed to write module 726: " in front: the reason it keeps as its cause. */
function writeFailureText(error: unknown): string {
  const reason = error instanceof ModuleWriteError && error.cause !== undefined ? error.cause : error;
  return errorMessage(reason) || 'Unknown error';
}

const subscribeToConnection = (notify: () => void) => connectionService.onStateChange(() => notify());
const isOperational = () => connectionService.isOperational();

function useOperational(): boolean {
  return useSyncExternalStore(subscribeToConnection, isOperational);
}

function copyText(text: string): Promise<void> {
  return navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error('No clipboard'));
}

/** The "/asbuilt" screen: a module's As-Built blocks byte by byte, edited, staged and written back. */
export function AsBuiltEditor() {
  const { showToast } = useToast();
  const connected = useOperational();

  const [selected, setSelected] = useState<EditorModule | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [blocks, setBlocks] = useState<EditorBlock[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  /** The module being read (for a read, a preset or an import), shown instead of the blocks. */
  const [reading, setReading] = useState<EditorModule | null>(null);
  /** The module being written: only its write button and byte fields wait for the write. */
  const [writing, setWriting] = useState<EditorModule | null>(null);
  const [copiedAddress, setCopiedAddress] = useState<string | null>(null);
  const [tireOpen, setTireOpen] = useState(false);

  // Bumped whenever the blocks on screen are replaced: a write that ends afterwards must not mark
  // other blocks as written.
  const generation = useRef(0);
  // Bumped by every read and every module choice: only the latest read may fill the screen.
  const readSeq = useRef(0);
  const fields = useRef(new Map<string, HTMLInputElement>());
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const fileInput = useRef<HTMLInputElement>(null);
  const confirmPanel = useRef<HTMLElement>(null);

  const progress = useWriteProgress(writing?.id ?? null);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  useEffect(() => {
    if (confirmOpen) confirmPanel.current?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [confirmOpen]);

  const modifiedCount = modifiedByteCount(blocks);
  const changes = selected ? changedBytes(blocks, selected.id) : [];
  const writingShown = writing !== null && writing.id === selected?.id;

  // What the next write carries beyond the user's own edits, for the history.
  const writeOrigin = useRef<EditorWriteOrigin>({ kind: 'edit' });

  /** Puts new blocks on screen for a module. */
  const show = (module: EditorModule, next: EditorBlock[], openConfirm: boolean) => {
    generation.current += 1;
    writeOrigin.current = { kind: 'edit' };
    setSelected(module);
    setBlocks(next);
    setLoaded(true);
    setConfirmOpen(openConfirm);
    setTireOpen(false);
  };

  const chooseModule = (module: EditorModule) => {
    readSeq.current += 1;
    generation.current += 1;
    writeOrigin.current = { kind: 'edit' };
    setSelected(module);
    setListOpen(false);
    setSearch('');
    setBlocks([]);
    setLoaded(false);
    setConfirmOpen(false);
    setReading(null);
    setTireOpen(false);
  };

  const setListOpenAndClear = useCallback((open: boolean) => {
    setListOpen(open);
    if (!open) setSearch('');
  }, []);

  // ---- reading ---------------------------------------------------------------------------------

  const readSelected = async () => {
    const module = selected;
    if (!module || reading) return;
    // A refresh reads again the blocks shown beyond the module read's range (staged presets).
    const shown = loaded ? blocks.map((b) => b.block_number) : [];
    const seq = ++readSeq.current;
    generation.current += 1;
    setBlocks([]);
    setLoaded(false);
    setConfirmOpen(false);
    setReading(module);
    try {
      const read = await readEditorModule(module, shown);
      if (seq !== readSeq.current) return;
      show(module, blocksFromRead(read), false);
      showToast('success', `Read ${read.length} blocks from ${module.name} (${module.id})`);
    } catch (e) {
      if (seq !== readSeq.current) return;
      showToast('error', `Failed to read ${module.name}: ${readFailureText(e)}`);
    } finally {
      if (seq === readSeq.current) setReading(null);
    }
  };

  /** Reads one more block by number; answers the line to show under the field, or null. */
  const readExtraBlock = async (number: number): Promise<string | null> => {
    const module = selected;
    if (!module || !loaded) return null;
    const label = `${module.name} (${module.id})`;
    if (blocks.some((b) => b.block_number === number)) {
      fields.current.get(fieldKey(number, 0))?.focus();
      return `Block ${hex2(number)} is already shown`;
    }
    const gen = generation.current;
    try {
      const read = blocksFromRead(await readEditorBlocks(module, [number]));
      if (gen !== generation.current) return null;
      const block = read.find((b) => b.block_number === number);
      if (!block) return `The ${label} does not hold block ${hex2(number)}`;
      setBlocks((list) => (list.some((b) => b.block_number === number) ? list : sortBlocks([...list, block])));
      showToast('success', `Read block ${hex2(number)} from ${label}`);
      return null;
    } catch (e) {
      return `Failed to read ${module.name}: ${readFailureText(e)}`;
    }
  };

  // ---- quick presets ---------------------------------------------------------------------------

  /** Stages a preset on freshly read data; nothing is written until the user confirms. */
  const stagePreset = async (preset: QuickPreset): Promise<boolean> => {
    const module = findEditorModule(preset.moduleId);
    if (!module) {
      showToast('error', `Module ${preset.moduleId} not found`);
      return false;
    }
    const seq = ++readSeq.current;
    setListOpenAndClear(false);
    setReading(module);
    try {
      // Blocks past the module read's range are read by identifier in the same pass.
      const read = await readEditorModule(module, [preset.blockNum]);
      if (seq !== readSeq.current) return false;
      if (read.length === 0) {
        showToast('error', `Could not read module ${module.name} — cannot apply preset without reading current data first`);
        return false;
      }
      const fresh = blocksFromRead(read);
      const target = fresh.find((b) => b.block_number === preset.blockNum);
      if (!target) {
        showToast(
          'error',
          `Block ${preset.blockNum} not found in module ${module.name}. Module may not support this preset.`,
        );
        return false;
      }
      const bytes = splitHexBytes(target.current);
      if (preset.byteIndex >= bytes.length) {
        showToast(
          'error',
          `Byte index ${preset.byteIndex} is out of range for block ${preset.blockNum} (${bytes.length} bytes)`,
        );
        return false;
      }
      const from = preset.fromValue.toUpperCase();
      const to = preset.toValue.toUpperCase().padStart(2, '0');
      const found = bytes[preset.byteIndex];
      if (found !== from && found !== to) {
        showToast(
          'warning',
          `Note: expected byte ${preset.byteIndex} to be ${from}, but found ${found}. Preset may already be applied or module differs.`,
        );
      }
      bytes[preset.byteIndex] = to;
      const staged = fresh.map((b) => (b === target ? { ...b, current: joinHexBytes(bytes) } : b));
      show(module, staged, true);
      writeOrigin.current = { kind: 'preset', name: preset.name };
      showToast('info', `⚡ Preset "${preset.name}" staged on real data — review and confirm write below`);
      return true;
    } catch (e) {
      if (seq !== readSeq.current) return false;
      showToast('error', `Failed to read module for preset: ${readFailureText(e)}. Connect to vehicle first.`);
      return false;
    } finally {
      if (seq === readSeq.current) setReading(null);
    }
  };

  // ---- tyre size -------------------------------------------------------------------------------

  /** The calculator's value replaces the first two bytes of the cluster's tyre block. */
  const takeTireValue = async (hex: string) => {
    const module = selected;
    if (!module || module.id !== TIRE_MODULE) return;
    const gen = generation.current;
    let block: EditorBlock | undefined = blocks.find((b) => b.block_number === TIRE_BLOCK);
    if (!block) {
      // The module read stops before block 51: read it by its identifier.
      try {
        const read = await readEditorBlocks(module, [TIRE_BLOCK]);
        block = blocksFromRead(read).find((b) => b.block_number === TIRE_BLOCK);
      } catch (e) {
        showToast('error', `Failed to read ${module.name}: ${readFailureText(e)}`);
        return;
      }
      if (!block) {
        showToast('error', `Block ${hex2(TIRE_BLOCK)} not found in module ${module.name}. Module may not support this tire size value.`);
        return;
      }
      if (gen !== generation.current) return;
    }
    if (splitHexBytes(block.current).length < 2) return;
    const value = hex.toUpperCase().slice(0, 4);
    const fetched = block;
    setBlocks((list) => {
      const withBlock = list.some((b) => b.block_number === TIRE_BLOCK) ? list : sortBlocks([...list, fetched]);
      return withBlock.map((b) => (b.block_number === TIRE_BLOCK ? replaceBytes(b, 0, value) : b));
    });
    writeOrigin.current = { kind: 'tire-size', value };
    showToast('info', `Tire value ${value} set in block ${hex2(TIRE_BLOCK)} — review and write changes`);
  };

  // ---- editing ---------------------------------------------------------------------------------

  const fieldKey = (blockNumber: number, index: number) => `${blockNumber}:${index}`;
  const byteCountAt = (position: number) => splitHexBytes(blocks[position]?.current ?? '').length;

  const focusField = (position: number, index: number) => {
    const block = blocks[position];
    if (block) fields.current.get(fieldKey(block.block_number, index))?.focus();
  };

  const focusNext = (position: number, index: number) => {
    if (index + 1 < byteCountAt(position)) return focusField(position, index + 1);
    for (let p = position + 1; p < blocks.length; p++) {
      if (byteCountAt(p) > 0) return focusField(p, 0);
    }
  };

  const focusPrev = (position: number, index: number) => {
    if (index > 0) return focusField(position, index - 1);
    for (let p = position - 1; p >= 0; p--) {
      const count = byteCountAt(p);
      if (count > 0) return focusField(p, count - 1);
    }
  };

  const changeByte = (blockNumber: number, index: number, value: string) => {
    setBlocks((list) =>
      list.map((b) => {
        if (b.block_number !== blockNumber) return b;
        const bytes = splitHexBytes(b.current);
        if (index >= bytes.length) return b;
        bytes[index] = value;
        return { ...b, current: joinHexBytes(bytes) };
      }),
    );
  };

  const copyAddress = (address: string) => {
    copyText(address).then(
      () => {
        setCopiedAddress(address);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopiedAddress(null), COPIED_TICK_MS);
      },
      () => showToast('error', 'Could not copy to the clipboard'),
    );
  };

  const copyData = (data: string) => {
    copyText(data).then(
      () => showToast('info', 'Block data copied'),
      () => showToast('error', 'Could not copy to the clipboard'),
    );
  };

  const reset = () => {
    setBlocks(resetBlocks);
    setConfirmOpen(false);
    showToast('info', 'All changes reverted');
  };

  // ---- writing ---------------------------------------------------------------------------------

  const write = async () => {
    const module = selected;
    if (!module || writing || modifiedByteCount(blocks) === 0) return;
    const zero = allZeroBlock(blocks);
    if (zero) {
      showToast('error', `SAFETY ABORT: Block ${zero.block_number} is all zeros. This would erase the module. Aborting write.`);
      return;
    }
    const toWrite: BlockData[] = blocksToWrite(blocks);
    const count = modifiedByteCount(blocks);
    const gen = generation.current;
    setWriting(module);
    try {
      const result = await writeEditorModule(module, toWrite, undefined, writeOrigin.current);
      if (result.success) {
        writeOrigin.current = { kind: 'edit' };
        if (gen === generation.current) {
          setBlocks((list) => markWritten(list, toWrite));
          setConfirmOpen(false);
        }
        showToast('success', `Wrote ${count} change(s) to ${module.name}`);
      } else {
        showToast('error', `Write failed: ${result.errors.join('; ') || 'Unknown error'}`);
      }
    } catch (e) {
      const answer = e instanceof ModuleWriteError ? e.result : null;
      // A cut-off write says which blocks went out; its notice stays until the user acts.
      const reasons = answer && !answer.success && !answer.interrupted ? answer.errors.join('; ') : '';
      showToast('error', `Write failed: ${reasons || writeFailureText(e)}`);
    } finally {
      setWriting(null);
    }
  };

  // ---- files -----------------------------------------------------------------------------------

  const exportBlocks = () => {
    if (!selected || blocks.length === 0) return;
    const file = buildAsBuiltFile(
      selected.id,
      selected.name,
      blocks.map((b) => ({ block_number: b.block_number, data: b.current })),
    );
    downloadTextFile(asBuiltFileName(selected.id, selected.name), serializeAsBuiltFile(file), 'application/json');
    showToast('success', 'As-Built data exported');
  };

  /**
   * What the file's module holds, to mark the imported bytes that differ from it: the loaded
   * blocks when they are that module's, read from the vehicle while connected, else nothing.
   */
  const importReference = async (module: EditorModule, numbers: number[]): Promise<BlockData[] | null> => {
    const sameModule = loaded && selected?.id === module.id;
    let reference: BlockData[] | null = sameModule
      ? blocks.filter((b) => b.original !== '').map((b) => ({ block_number: b.block_number, data: b.original }))
      : null;
    if (!connectionService.isOperational()) return reference;
    try {
      if (reference) {
        const held = new Set(reference.map((b) => b.block_number));
        const missing = numbers.filter((n) => !held.has(n));
        if (missing.length > 0) reference = [...reference, ...(await readEditorBlocks(module, missing))];
      } else {
        setReading(module);
        reference = await readEditorModule(module, numbers);
      }
    } catch (e) {
      showToast('warning', `Could not read ${module.name} (${readFailureText(e)}): every imported byte is marked as a change`);
    }
    return reference;
  };

  const importFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    const chosen = input.files?.[0];
    // Cleared so that the same file can be chosen again.
    input.value = '';
    if (!chosen) return;
    const seq = ++readSeq.current;
    try {
      const file = parseAsBuiltFile(await readTextFile(chosen));
      const module = findEditorModule(file.module);
      if (!module) throw new Error(`Unknown module ID: ${file.module}`);
      const fileBlocks = checkedImportBlocks(file.blocks);
      const reference = await importReference(
        module,
        fileBlocks.map((b) => b.block),
      );
      if (seq !== readSeq.current) return;
      const imported = importedEditorBlocks(fileBlocks, reference);
      show(module, imported, false);
      setListOpenAndClear(false);
      showToast('success', `Imported ${imported.length} blocks for ${module.name}`);
    } catch (err) {
      if (seq !== readSeq.current) return;
      showToast('error', `Import failed: ${errorMessage(err) || 'Invalid file'}`);
    } finally {
      if (seq === readSeq.current) setReading(null);
    }
  };

  // ---- view ------------------------------------------------------------------------------------

  const readLabel = reading ? 'Reading...' : loaded ? 'Refresh' : 'Read Module';
  const ReadIcon = reading ? LoaderCircle : RefreshCw;

  return (
    <div className="mx-auto max-w-7xl space-y-5 p-4 md:p-6">
      <header>
        <h1 className="flex items-center gap-2.5 text-2xl font-bold text-white">
          <Database className="size-6 text-ford-blue-text" aria-hidden /> As-Built Editor
        </h1>
        <p className="mt-1 text-sm text-gray-400">Read, edit and write a module&apos;s raw As-Built configuration</p>
      </header>

      <div className="space-y-3 rounded-2xl border border-border bg-surface p-4">
        <div className="flex flex-wrap items-center gap-3">
          <ModuleSelector
            selected={selected}
            open={listOpen}
            search={search}
            onOpenChange={setListOpenAndClear}
            onSearchChange={setSearch}
            onChoose={chooseModule}
          />
          <button
            type="button"
            onClick={() => void readSelected()}
            disabled={!selected || reading !== null}
            className={`${button} bg-ford-blue text-white hover:bg-ford-blue-light`}
          >
            <ReadIcon className={`size-4 ${reading ? 'animate-spin' : ''}`} aria-hidden />
            {readLabel}
          </button>
        </div>

        <div className="flex flex-wrap items-center gap-2 border-t border-border-subtle pt-3">
          {loaded && (
            <button type="button" onClick={exportBlocks} disabled={blocks.length === 0} className={secondaryButton}>
              <Download className="size-4" aria-hidden /> Export
            </button>
          )}
          <button type="button" onClick={() => fileInput.current?.click()} className={secondaryButton}>
            <Upload className="size-4" aria-hidden /> Import
          </button>
          <input
            ref={fileInput}
            type="file"
            accept=".json,application/json"
            aria-label="Import As-Built file"
            className="hidden"
            onChange={(e) => void importFile(e)}
          />
          {loaded && modifiedCount > 0 && (
            <>
              <span className="ml-auto rounded-full bg-gold/15 px-2.5 py-1 text-xs font-semibold text-gold-light" aria-live="polite">
                {bytesWord(modifiedCount)} modified
              </span>
              <button type="button" onClick={reset} className={secondaryButton}>
                <RotateCcw className="size-4" aria-hidden /> Reset
              </button>
              <button
                type="button"
                onClick={() => setConfirmOpen(true)}
                disabled={writingShown}
                className={`${button} bg-risk-red-fill text-white hover:bg-risk-red-fill/90`}
              >
                <Save className="size-4" aria-hidden /> Write Changes
              </button>
            </>
          )}
        </div>
      </div>

      {writing && !(confirmOpen && writingShown && !reading) && (
        <div className="rounded-xl border border-border bg-surface p-3">
          <WriteProgressLine progress={progress} moduleName={writing.name} />
        </div>
      )}

      {confirmOpen && loaded && !reading && selected && (
        <ConfirmPanel
          ref={confirmPanel}
          moduleName={selected.name}
          changes={changes}
          writing={writingShown}
          blocked={writing !== null}
          progress={progress}
          onCancel={() => setConfirmOpen(false)}
          onWrite={() => void write()}
        />
      )}

      {reading ? (
        <ReadingState module={reading} />
      ) : loaded && selected ? (
        <div className="space-y-3">
          {selected.id === TIRE_MODULE && (
            <div className="rounded-xl border border-border bg-surface">
              <button
                type="button"
                aria-expanded={tireOpen}
                onClick={() => setTireOpen((o) => !o)}
                className="flex w-full flex-wrap items-center justify-between gap-2 px-4 py-3 text-left hover:bg-surface-hover"
              >
                <span className="text-sm text-gray-200">🛞 Lifted truck? Block 51 needs a tire size calculation.</span>
                <span className="inline-flex items-center gap-1 text-sm text-ford-blue-text">
                  Click to open tire calculator →
                </span>
              </button>
              {tireOpen && (
                <div className="border-t border-border p-4">
                  <TireSizeCalculator compact targets={[TIRE_TARGET]} onValueSelect={(hex) => void takeTireValue(hex)} />
                </div>
              )}
            </div>
          )}
          <ReadBlockField disabled={writingShown} onRead={readExtraBlock} />
          <div className="max-h-[65vh] space-y-3 overflow-y-auto pr-1" aria-label="As-Built blocks" role="region">
            {blocks.length === 0 ? (
              <p className="rounded-xl border border-border bg-surface p-6 text-center text-sm text-gray-500">
                The module answered no As-Built blocks.
              </p>
            ) : (
              blockRows(
                blocks.map((b) => b.block_number),
                Math.max(0, ...editorNamedBlocks(selected.id)),
              ).map((row) => {
                if (row.kind === 'gap') {
                  return (
                    <p
                      key={`gap-${row.from}`}
                      data-testid="block-gap"
                      className="rounded-lg border border-dashed border-border px-4 py-2 text-center font-mono text-xs text-gray-500"
                    >
                      {gapText(row)}
                    </p>
                  );
                }
                const position = blocks.findIndex((b) => b.block_number === row.block);
                const block = blocks[position];
                return (
                  <BlockCard
                    key={block.block_number}
                    moduleId={selected.id}
                    block={block}
                    disabled={writingShown}
                    copied={copiedAddress === `${selected.id}-${block.block_number.toString(16).toUpperCase().padStart(2, '0')}`}
                    onCopyAddress={copyAddress}
                    onCopyData={copyData}
                    onByteChange={(index, value) => changeByte(block.block_number, index, value)}
                    onNext={(index) => focusNext(position, index)}
                    onPrev={(index) => focusPrev(position, index)}
                    registerField={(index, el) => {
                      const key = fieldKey(block.block_number, index);
                      if (el) fields.current.set(key, el);
                      else fields.current.delete(key);
                    }}
                  />
                );
              })
            )}
          </div>
        </div>
      ) : (
        <EmptyState onPick={chooseModule} />
      )}

      <QuickPresetsPanel onApply={stagePreset} connected={connected} />
      <AsBuiltCompare />
    </div>
  );
}

function ReadingState({ module }: { module: EditorModule }) {
  return (
    <div className="flex flex-col items-center gap-2 rounded-2xl border border-border bg-surface p-10 text-center" role="status">
      <LoaderCircle className="size-8 animate-spin text-ford-blue-text" aria-hidden />
      <p className="font-medium text-white">Reading {module.name}...</p>
      <p className="text-sm text-gray-400">
        Communicating with module {module.id} on {module.bus}
      </p>
    </div>
  );
}

function EmptyState({ onPick }: { onPick: (module: EditorModule) => void }) {
  const popular = POPULAR.map(findEditorModule).filter((m): m is EditorModule => m !== undefined);
  return (
    <div className="rounded-2xl border border-border bg-surface p-8 text-center">
      <Database className="mx-auto mb-3 size-10 text-gray-600" aria-hidden />
      <h2 className="text-lg font-semibold text-white">As-Built Data Editor</h2>
      <p className="mx-auto mt-2 max-w-xl text-sm text-gray-400">
        Select a module above and click <strong className="text-gray-200">Read Module</strong> to view its raw As-Built
        configuration data. Edit individual bytes and write changes back to the vehicle.
      </p>
      <p className="mt-4 text-sm text-gray-400">
        💡 Popular modules:{' '}
        {popular.map((m, i) => (
          <span key={m.id}>
            {i > 0 && ', '}
            <button type="button" onClick={() => onPick(m)} className="text-gray-300 hover:text-white hover:underline">
              <strong className="text-gray-100">{m.name}</strong> ({m.id})
            </button>
          </span>
        ))}
      </p>
      <p className="mt-2 text-xs text-gray-500">📋 Addresses use FORScan format: MODULE-BLOCK-BYTE</p>
    </div>
  );
}

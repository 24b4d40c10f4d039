import { useId, useState, type ChangeEvent } from 'react';
import { FileJson, GitCompare, TriangleAlert, Upload } from 'lucide-react';
import {
  compareAsBuilt,
  parseAsBuiltFile,
  readTextFile,
  type AsBuiltFile,
  type CompareBlock,
} from '../../services/asBuiltFile';

type SlotKey = 'A' | 'B';

interface LoadedFile {
  label: string;
  file: AsBuiltFile;
}

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function FileSlot({ slot, loaded, onLoad }: { slot: SlotKey; loaded: LoadedFile | null; onLoad: (f: LoadedFile) => void }) {
  const pick = async (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    const chosen = input.files?.[0];
    // Cleared so that choosing the same file again (after editing it) loads it again.
    input.value = '';
    if (!chosen) return;
    try {
      const file = parseAsBuiltFile(await readTextFile(chosen));
      onLoad({ label: chosen.name.replace(/\.json$/i, ''), file });
    } catch {
      // A file that is not an As-Built export simply does not load; the slot keeps what it had.
    }
  };

  return (
    <label
      className={`flex cursor-pointer items-center gap-3 rounded-lg border border-dashed p-3 transition-colors focus-within:border-ford-blue-light hover:bg-surface-hover ${
        loaded ? 'border-border bg-surface-elevated' : 'border-border'
      }`}
    >
      <input
        type="file"
        accept=".json,application/json"
        aria-label={`File ${slot}`}
        className="sr-only"
        onChange={(e) => void pick(e)}
      />
      <span
        className={`flex size-8 shrink-0 items-center justify-center rounded-md font-mono text-sm font-bold ${
          slot === 'A' ? 'bg-risk-red/15 text-risk-red' : 'bg-safety-green/15 text-safety-green'
        }`}
        aria-hidden
      >
        {slot}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block text-xs font-semibold tracking-wide text-gray-500 uppercase">File {slot}</span>
        {loaded ? (
          <>
            <span className="flex items-center gap-1.5 truncate text-sm font-medium text-white">
              <FileJson className="size-3.5 shrink-0 text-gold" aria-hidden />
              <span className="truncate">{loaded.label}</span>
            </span>
            <span className="block text-xs text-gray-400">
              {`${loaded.file.moduleName ?? loaded.file.module} · ${loaded.file.blocks.length} blocks`}
            </span>
          </>
        ) : (
          <>
            <span className="flex items-center gap-1.5 text-sm font-medium text-gray-200">
              <Upload className="size-3.5 text-gray-500" aria-hidden />
              {`Load File ${slot}`}
            </span>
            <span className="block text-xs text-gray-500">Click to select .json</span>
          </>
        )}
      </span>
    </label>
  );
}

function cellClass(differs: boolean, side: SlotKey) {
  if (!differs) return 'text-gray-400';
  return side === 'A' ? 'bg-risk-red/20 font-semibold text-risk-red' : 'bg-safety-green/20 font-semibold text-safety-green';
}

function BlockDiff({ block }: { block: CompareBlock }) {
  const title = `Block ${hex2(block.block)}`;
  const rows: { side: SlotKey; bytes: (string | null)[] }[] = [
    { side: 'A', bytes: block.a },
    { side: 'B', bytes: block.b },
  ];
  return (
    <div className="rounded-lg border border-border bg-surface-elevated p-3">
      <h4 className="mb-2 font-mono text-sm font-semibold text-white">{title}</h4>
      <div className="overflow-x-auto">
        <table aria-label={title} className="border-separate border-spacing-0.5 font-mono text-xs">
          <thead>
            <tr>
              <td />
              {block.differs.map((_, i) => (
                <th key={i} scope="col" className="w-7 px-1 text-center font-normal text-gray-600">
                  {hex2(i + 1)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map(({ side, bytes }) => (
              <tr key={side}>
                <th scope="row" className="pr-2 text-left font-semibold text-gray-500">
                  {side}
                </th>
                {bytes.map((byte, i) => (
                  <td
                    key={i}
                    data-differs={block.differs[i] ? 'true' : undefined}
                    className={`rounded px-1 py-0.5 text-center ${cellClass(block.differs[i], side)}`}
                  >
                    {byte ?? '--'}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

function Result({ a, b }: { a: AsBuiltFile; b: AsBuiltFile }) {
  const result = compareAsBuilt(a, b);
  if (result.kind === 'mismatch') {
    return (
      <p role="alert" className="flex items-start gap-2 rounded-lg border border-warning-yellow/40 bg-warning-yellow/10 p-3 text-sm text-warning-yellow">
        <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
        {`Module mismatch: ${result.moduleA} vs ${result.moduleB} — select files from the same module`}
      </p>
    );
  }
  const identical = result.differences === 0;
  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-baseline gap-x-2 gap-y-1">
        <h3 className="font-semibold text-white">{result.moduleName ?? result.module}</h3>
        <span className="font-mono text-xs text-gray-500">({result.module})</span>
        <span
          className={`ml-auto rounded-full px-2 py-0.5 text-xs font-medium ${
            identical ? 'bg-safety-green/15 text-safety-green' : 'bg-warning-yellow/15 text-warning-yellow'
          }`}
        >
          {identical ? 'Identical' : `${plural(result.differences, 'byte')} different`}
        </span>
      </div>
      {identical ? (
        <p className="text-sm text-gray-400">Both files are identical — no byte differences found.</p>
      ) : (
        result.blocks.map((block) => <BlockDiff key={block.block} block={block} />)
      )}
    </div>
  );
}

/** Shows the byte differences between two exported As-Built files of one module. */
export function AsBuiltCompare() {
  const [fileA, setFileA] = useState<LoadedFile | null>(null);
  const [fileB, setFileB] = useState<LoadedFile | null>(null);
  const titleId = useId();

  return (
    <section aria-labelledby={titleId} className="space-y-4 rounded-2xl border border-border bg-surface p-4 md:p-5">
      <header>
        <h2 id={titleId} className="flex items-center gap-2 text-base font-semibold text-white">
          <GitCompare className="size-4 text-ford-blue-text" aria-hidden /> As-Built Compare
        </h2>
        <p className="mt-0.5 text-sm text-gray-400">Compare two exported As-Built files to find byte differences</p>
      </header>

      <div className="grid gap-3 sm:grid-cols-2">
        <FileSlot slot="A" loaded={fileA} onLoad={setFileA} />
        <FileSlot slot="B" loaded={fileB} onLoad={setFileB} />
      </div>

      {fileA && fileB ? (
        <Result a={fileA.file} b={fileB.file} />
      ) : (
        !fileA &&
        !fileB && (
          <div className="rounded-lg border border-border-subtle p-6 text-center">
            <h3 className="font-medium text-gray-200">Compare As-Built Data</h3>
            <p className="mx-auto mt-1 max-w-md text-sm text-gray-500">
              Load two exported As-Built JSON files to see byte-level differences. Great for comparing before/after
              changes, or your vehicle vs a forum reference.
            </p>
          </div>
        )
      )}
    </section>
  );
}

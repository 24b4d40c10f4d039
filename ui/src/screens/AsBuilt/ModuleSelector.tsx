import { useEffect, useId, useRef } from 'react';
import { ChevronDown, Cpu, Search } from 'lucide-react';
import { searchEditorModules, type EditorModule } from '../../data/editorModules';
import type { CANBus } from '../../services/core';

export interface ModuleSelectorProps {
  selected: EditorModule | null;
  open: boolean;
  search: string;
  onOpenChange: (open: boolean) => void;
  onSearchChange: (text: string) => void;
  onChoose: (module: EditorModule) => void;
}

function BusTag({ bus }: { bus: CANBus }) {
  const tone = bus === 'MS-CAN' ? 'border-gold/40 text-gold-light' : 'border-ford-blue-light/50 text-ford-blue-text';
  return <span className={`shrink-0 rounded border px-1.5 py-0.5 font-mono text-[11px] ${tone}`}>{bus}</span>;
}

/** The module picker: the chosen module, and a searchable list below it while open. */
export function ModuleSelector({ selected, open, search, onOpenChange, onSearchChange, onChoose }: ModuleSelectorProps) {
  const listId = useId();
  const root = useRef<HTMLDivElement>(null);
  const matches = searchEditorModules(search);

  // A click anywhere else closes the list.
  useEffect(() => {
    if (!open) return;
    const onPointer = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) onOpenChange(false);
    };
    document.addEventListener('mousedown', onPointer);
    return () => document.removeEventListener('mousedown', onPointer);
  }, [open, onOpenChange]);

  return (
    <div ref={root} className="relative min-w-0 flex-1">
      <button
        type="button"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={selected ? `Module: ${selected.id} ${selected.name}` : 'Module: Select a module to read...'}
        onClick={() => onOpenChange(!open)}
        className="flex w-full items-center gap-3 rounded-lg border border-border bg-surface-elevated px-3 py-2.5 text-left hover:bg-surface-hover"
      >
        <Cpu className="size-4.5 shrink-0 text-ford-blue-text" aria-hidden />
        {selected ? (
          <span className="flex min-w-0 flex-1 items-center gap-2">
            <span className="font-mono text-sm font-semibold text-white">{selected.id}</span>
            <span className="text-sm font-semibold text-gray-100">{selected.name}</span>
            <span className="truncate text-sm text-gray-400">— {selected.description}</span>
            <span className="ml-auto">
              <BusTag bus={selected.bus} />
            </span>
          </span>
        ) : (
          <span className="flex-1 text-sm text-gray-500">Select a module to read...</span>
        )}
        <ChevronDown className={`size-4 shrink-0 text-gray-400 transition-transform ${open ? 'rotate-180' : ''}`} aria-hidden />
      </button>

      {open && (
        <div
          id={listId}
          className="absolute inset-x-0 top-full z-30 mt-1 rounded-lg border border-border bg-surface shadow-2xl shadow-black/60"
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.stopPropagation();
              onOpenChange(false);
            }
          }}
        >
          <div className="flex items-center gap-2 border-b border-border px-3 py-2">
            <Search className="size-4 text-gray-500" aria-hidden />
            <input
              // The list opens for typing: the search field takes the focus at once.
              autoFocus
              type="text"
              value={search}
              onChange={(e) => onSearchChange(e.target.value)}
              placeholder="Search modules..."
              aria-label="Search modules"
              autoComplete="off"
              spellCheck={false}
              className="w-full bg-transparent text-sm text-gray-100 placeholder:text-gray-600 focus:outline-none"
            />
          </div>
          {matches.length === 0 ? (
            <p className="px-3 py-4 text-sm text-gray-500">No modules match &quot;{search}&quot;</p>
          ) : (
            <ul aria-label="Modules" className="max-h-80 overflow-y-auto py-1">
              {matches.map((m) => (
                <li key={m.id}>
                  <button
                    type="button"
                    aria-current={selected?.id === m.id || undefined}
                    onClick={() => onChoose(m)}
                    className="flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-surface-hover aria-[current=true]:bg-surface-hover"
                  >
                    <span className="w-9 font-mono text-xs text-gray-400">{m.id}</span>
                    <span className="w-12 text-sm font-semibold text-gray-100">{m.name}</span>
                    <span className="min-w-0 flex-1 truncate text-sm text-gray-400">{m.description}</span>
                    <BusTag bus={m.bus} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

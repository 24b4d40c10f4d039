import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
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

/**
 * The module picker: the chosen module, and below it while open a search field (a combobox) over
 * the list of modules (a listbox). Arrow keys move through the list, Home and End jump to its
 * ends, Enter chooses, Escape closes and gives the focus back to the picker's button.
 */
export function ModuleSelector({ selected, open, search, onOpenChange, onSearchChange, onChoose }: ModuleSelectorProps) {
  const listId = useId();
  const optionPrefix = useId();
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const matches = searchEditorModules(search);
  const [active, setActive] = useState(0);

  const optionId = (index: number) => `${optionPrefix}-option-${index}`;

  // On opening, the chosen module is the active option; a new search starts at the first match.
  useEffect(() => {
    if (!open) return;
    const chosen = selected ? searchEditorModules('').findIndex((m) => m.id === selected.id) : -1;
    setActive(Math.max(0, chosen));
    // Only on opening: the selection does not change while the list is open.
  }, [open]);

  // A click anywhere else closes the list.
  useEffect(() => {
    if (!open) return;
    const onPointer = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) onOpenChange(false);
    };
    document.addEventListener('mousedown', onPointer);
    return () => document.removeEventListener('mousedown', onPointer);
  }, [open, onOpenChange]);

  const activeIndex = Math.min(active, matches.length - 1);

  useEffect(() => {
    if (!open || activeIndex < 0) return;
    document.getElementById(optionId(activeIndex))?.scrollIntoView?.({ block: 'nearest' });
  }, [open, activeIndex]);

  const close = () => {
    onOpenChange(false);
    trigger.current?.focus();
  };

  const choose = (module: EditorModule) => {
    onChoose(module);
    trigger.current?.focus();
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const last = matches.length - 1;
    const moves: Record<string, () => number> = {
      ArrowDown: () => (activeIndex >= last ? 0 : activeIndex + 1),
      ArrowUp: () => (activeIndex <= 0 ? last : activeIndex - 1),
      Home: () => 0,
      End: () => last,
    };
    if (e.key in moves) {
      e.preventDefault();
      if (matches.length > 0) setActive(moves[e.key]());
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (activeIndex >= 0) choose(matches[activeIndex]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === 'Tab') {
      onOpenChange(false);
    }
  };

  const onTriggerKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!open && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      onOpenChange(true);
    }
  };

  return (
    <div ref={root} className="relative min-w-0 flex-1">
      <button
        ref={trigger}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={selected ? `Module: ${selected.id} ${selected.name}` : 'Module: Select a module to read...'}
        onClick={() => onOpenChange(!open)}
        onKeyDown={onTriggerKey}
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
        <div className="absolute inset-x-0 top-full z-30 mt-1 rounded-lg border border-border bg-surface shadow-2xl shadow-black/60">
          <div className="flex items-center gap-2 border-b border-border px-3 py-2">
            <Search className="size-4 text-gray-500" aria-hidden />
            <input
              // The list opens for typing: the search field takes the focus at once.
              autoFocus
              type="text"
              role="combobox"
              aria-expanded={matches.length > 0}
              aria-controls={listId}
              aria-autocomplete="list"
              aria-activedescendant={activeIndex >= 0 ? optionId(activeIndex) : undefined}
              value={search}
              onChange={(e) => {
                onSearchChange(e.target.value);
                setActive(0);
              }}
              onKeyDown={onSearchKey}
              placeholder="Search modules..."
              aria-label="Search modules"
              autoComplete="off"
              spellCheck={false}
              className="w-full bg-transparent text-sm text-gray-100 placeholder:text-gray-600 focus:outline-none"
            />
          </div>
          {matches.length === 0 ? (
            <p className="px-3 py-4 text-sm text-gray-500" role="status">
              No modules match &quot;{search}&quot;
            </p>
          ) : (
            <ul id={listId} role="listbox" aria-label="Modules" className="max-h-80 overflow-y-auto py-1">
              {matches.map((m, i) => (
                <li
                  key={m.id}
                  id={optionId(i)}
                  role="option"
                  aria-selected={i === activeIndex}
                  aria-current={selected?.id === m.id || undefined}
                  // The focus stays in the search field; a click chooses.
                  onMouseDown={(e) => e.preventDefault()}
                  onMouseMove={() => i !== activeIndex && setActive(i)}
                  onClick={() => choose(m)}
                  className={`flex w-full cursor-pointer items-center gap-3 px-3 py-2 text-left hover:bg-surface-hover ${
                    i === activeIndex ? 'bg-surface-hover outline-1 -outline-offset-1 outline-ford-blue-light' : ''
                  }`}
                >
                  <span className="w-9 font-mono text-xs text-gray-400">{m.id}</span>
                  <span className="w-12 text-sm font-semibold text-gray-100">{m.name}</span>
                  <span className="min-w-0 flex-1 truncate text-sm text-gray-400">{m.description}</span>
                  <BusTag bus={m.bus} />
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

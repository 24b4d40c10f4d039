import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { Keyboard, X } from 'lucide-react';
import { createShortcuts, platformShortcut, shortcutLabel, TOGGLE_SHORTCUTS_HELP, useShortcuts } from './shortcuts';

function Key({ children }: { children: string }) {
  return (
    <kbd className="rounded-md border border-border bg-deep-navy px-2 py-0.5 font-mono text-xs whitespace-nowrap text-gray-300">
      {children}
    </kbd>
  );
}

/** Registers the global shortcut table and shows it on demand. */
export function ShortcutsHelp() {
  const navigate = useNavigate();
  const shortcuts = useMemo(() => createShortcuts((path) => void navigate(path)), [navigate]);
  useShortcuts(shortcuts);

  const [open, setOpen] = useState(false);
  useEffect(() => {
    const toggle = () => setOpen((o) => !o);
    const closeOnEscape = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    window.addEventListener(TOGGLE_SHORTCUTS_HELP, toggle);
    window.addEventListener('keydown', closeOnEscape);
    return () => {
      window.removeEventListener(TOGGLE_SHORTCUTS_HELP, toggle);
      window.removeEventListener('keydown', closeOnEscape);
    };
  }, []);

  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
      onClick={(e) => e.target === e.currentTarget && setOpen(false)}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcuts-help-title"
        className="flex max-h-[80vh] w-full max-w-lg flex-col rounded-2xl border border-border bg-surface shadow-2xl"
      >
        <div className="flex items-center justify-between border-b border-border px-5 py-4">
          <h2 id="shortcuts-help-title" className="flex items-center gap-2 text-lg font-semibold text-white">
            <Keyboard className="size-5 text-ford-blue-text" aria-hidden /> Keyboard Shortcuts
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={() => setOpen(false)}
            className="rounded-md p-1 text-gray-400 hover:bg-surface-hover hover:text-white"
          >
            <X className="size-5" />
          </button>
        </div>
        <ul className="flex-1 divide-y divide-border-subtle overflow-y-auto px-5">
          {shortcuts.map((s) => (
            <li key={shortcutLabel(s)} className="flex items-center justify-between gap-4 py-2.5 text-sm">
              <span className="text-gray-300">{s.description}</span>
              <Key>{platformShortcut(shortcutLabel(s))}</Key>
            </li>
          ))}
        </ul>
        <p className="border-t border-border px-5 py-3 text-xs text-gray-500">
          <strong className="text-gray-300">Tip:</strong> Press <Key>Shift+?</Key> anytime to toggle this help.
        </p>
      </div>
    </div>
  );
}

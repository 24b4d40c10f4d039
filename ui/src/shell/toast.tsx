import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { CircleCheck, CircleX, Info, TriangleAlert, X, type LucideIcon } from 'lucide-react';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  /** Milliseconds; 0 or less keeps the toast until it is closed. */
  duration: number;
}

export interface ToastApi {
  showToast: (type: ToastType, message: string, duration?: number) => string;
  hideToast: (id: string) => void;
}

export const DEFAULT_TOAST_DURATION = 5000;

const ToastContext = createContext<ToastApi | null>(null);

function toastId(): string {
  let id = '';
  while (id.length < 7) id += Math.floor(Math.random() * 36).toString(36);
  return id;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const hideToast = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const showToast = useCallback(
    (type: ToastType, message: string, duration = DEFAULT_TOAST_DURATION) => {
      const id = toastId();
      setToasts((list) => [...list, { id, type, message, duration }]);
      if (duration > 0) timers.current.set(id, setTimeout(() => hideToast(id), duration));
      return id;
    },
    [hideToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const api = useMemo(() => ({ showToast, hideToast }), [showToast, hideToast]);
  return (
    <ToastContext.Provider value={api}>
      {children}
      <ToastStack toasts={toasts} onClose={hideToast} />
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast must be used within ToastProvider');
  return api;
}

const STYLE: Record<ToastType, { icon: LucideIcon; accent: string; label: string }> = {
  success: { icon: CircleCheck, accent: 'var(--color-safety-green)', label: 'Success' },
  error: { icon: CircleX, accent: 'var(--color-risk-red)', label: 'Error' },
  warning: { icon: TriangleAlert, accent: 'var(--color-warning-yellow)', label: 'Warning' },
  info: { icon: Info, accent: 'var(--color-ford-blue-text)', label: 'Info' },
};

function ToastStack({ toasts, onClose }: { toasts: Toast[]; onClose: (id: string) => void }) {
  return (
    <div
      aria-live="polite"
      className="toast-stack pointer-events-none fixed right-4 bottom-20 z-50 flex max-w-md flex-col gap-2 md:bottom-4"
    >
      {toasts.map((toast) => {
        const { icon: Icon, accent, label } = STYLE[toast.type];
        return (
          <div
            key={toast.id}
            role={toast.type === 'error' ? 'alert' : 'status'}
            data-toast-type={toast.type}
            className="animate-toast-in pointer-events-auto flex min-w-80 items-start gap-3 rounded-xl border bg-surface-elevated px-4 py-3 text-sm shadow-2xl shadow-black/60"
            style={{
              borderColor: `color-mix(in srgb, ${accent} 40%, transparent)`,
              background: `linear-gradient(0deg, color-mix(in srgb, ${accent} 8%, transparent), color-mix(in srgb, ${accent} 8%, transparent)), var(--color-surface-elevated)`,
            }}
          >
            <Icon aria-label={label} className="mt-0.5 size-5 shrink-0" style={{ color: accent }} />
            <p className="flex-1 leading-snug break-words text-gray-100">{toast.message}</p>
            <button
              type="button"
              aria-label="Close notification"
              onClick={() => onClose(toast.id)}
              className="-mr-1 rounded p-0.5 text-gray-400 hover:bg-white/10 hover:text-white"
            >
              <X className="size-4" />
            </button>
          </div>
        );
      })}
    </div>
  );
}

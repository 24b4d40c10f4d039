import { useEffect } from 'react';

/** Escape cancels the open dialog, except while it is busy writing: closing cannot stop a write. */
export function useCancelOnEscape(onCancel: () => void, busy: boolean) {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || busy) return;
      e.preventDefault();
      onCancel();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [busy, onCancel]);
}

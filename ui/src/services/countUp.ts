// A number that counts up to its value when it appears or changes: an exponential ease-out over a
// fixed time, drawn frame by frame.

import { useEffect, useState } from 'react';

export const COUNT_UP_MS = 1200;

/**
 * The number shown `elapsedMs` after the count towards `target` began:
 * round(target × (1 − 2^(−10·p))), p the elapsed fraction. The curve only nears the target
 * (it ends at 99.9% of it), so once the time is up the target itself is shown.
 */
export function countUpValue(target: number, elapsedMs: number, durationMs = COUNT_UP_MS): number {
  if (!(elapsedMs < durationMs)) return target;
  const p = Math.max(0, elapsedMs) / durationMs;
  return Math.round(target * (1 - 2 ** (-10 * p)));
}

function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-reduced-motion: reduce)').matches
    : false;
}

/**
 * `target`, counted up from 0 over COUNT_UP_MS each time it changes. With reduced motion asked
 * for, or without animation frames, the target shows at once.
 */
export function useCountUp(target: number): number {
  const [shown, setShown] = useState(() => (prefersReducedMotion() ? target : 0));

  useEffect(() => {
    if (prefersReducedMotion() || typeof requestAnimationFrame !== 'function') {
      setShown(target);
      return;
    }
    let frame = 0;
    let start: number | null = null;
    const step = (now: number) => {
      start ??= now;
      const elapsed = now - start;
      setShown(countUpValue(target, elapsed));
      if (elapsed < COUNT_UP_MS) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target]);

  return shown;
}

import { useState } from 'react';
import { ChevronDown, ChevronRight, Route } from 'lucide-react';

const STEPS: readonly [string, string][] = [
  [
    'Cold Soak (8+ hours)',
    'Park with ignition off for at least 8 hours before running the drive cycle. This allows ECT and IAT sensors to equalize with ambient temp — required for EVAP cold-start test.',
  ],
  [
    'Idle 2–3 Minutes (EVAP)',
    'Start engine from cold. Idle for 2–3 minutes without touching the throttle. The PCM runs its evaporative emission purge test during this phase.',
  ],
  [
    'Highway Cruise 55–60 mph (Catalyst)',
    'Steady throttle cruise at 55–60 mph for 5+ minutes. Avoid hills or heavy load. The catalyst efficiency test requires consistent exhaust temp — this phase completes it on most F-150s.',
  ],
  [
    'Moderate Acceleration x3 (O2 Sensors)',
    'Accelerate from 30 to 60 mph at moderate throttle (30–40%), then decelerate with no throttle. Repeat 3 times. This cycles O2 sensors through lean-to-rich transitions.',
  ],
  [
    'City Driving 10 Minutes (EGR/VVT)',
    'Drive at varying speeds (25–45 mph) with normal stops and starts. Variable Valve Timing is exercised during transient load — 10 minutes of mixed city driving typically completes it.',
  ],
];

/** How to get incomplete monitors to run: a general Ford drive cycle, folded away until asked for. */
export function ReadinessDriveCycleGuide() {
  const [open, setOpen] = useState(false);
  return (
    <section className="rounded-xl border border-border bg-surface-elevated">
      <button
        type="button"
        onClick={() => setOpen((o) => !o)}
        aria-expanded={open}
        className="flex w-full items-center gap-3 p-4 text-left hover:bg-surface-hover"
      >
        <Route className="size-5 shrink-0 text-gold" aria-hidden />
        <span className="flex-1">
          <span className="block font-semibold text-white">How to Complete Incomplete Monitors</span>
          <span className="block text-xs text-gray-500">Ford drive cycle guide — click to expand</span>
        </span>
        <span className="flex items-center gap-1 text-xs text-gray-400">
          {open ? 'Collapse' : 'Expand'}
          {open ? <ChevronDown className="size-4" aria-hidden /> : <ChevronRight className="size-4" aria-hidden />}
        </span>
      </button>
      {open && (
        <div className="space-y-4 border-t border-border p-4">
          <ol className="space-y-3">
            {STEPS.map(([title, text], i) => (
              <li key={title} className="flex gap-3">
                <span className="flex size-6 shrink-0 items-center justify-center rounded-full bg-ford-blue-light text-xs font-bold text-white">
                  {i + 1}
                </span>
                <div>
                  <p className="font-medium text-white">{title}</p>
                  <p className="text-sm text-gray-400">{text}</p>
                </div>
              </li>
            ))}
          </ol>
          <p className="text-xs text-gray-500">
            <strong>Note:</strong> Specific drive cycles vary by vehicle and model year. The above is a general Ford OBD-II
            drive cycle guide. After completion, rescan in Kestrune to verify all monitors show Complete.
          </p>
        </div>
      )}
    </section>
  );
}

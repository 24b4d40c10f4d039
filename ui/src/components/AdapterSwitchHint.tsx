import { ArrowLeftRight, ToggleRight } from 'lucide-react';

export type RequiredBus = 'both' | 'MS-CAN' | 'HS-CAN';

const MS_GOLD = '#D4A853';
const HS_BLUE = '#003478';

const NETWORK_DESCRIPTION: Record<'MS-CAN' | 'HS-CAN', string> = {
  'MS-CAN': 'body modules (lights, locks, windows, interior)',
  'HS-CAN': 'engine & drivetrain (PCM, transmission, ABS)',
};

/** The adapter's physical HS/MS toggle, drawn with its knob where it has to stand. */
function SwitchDrawing({ side }: { side: 'HS' | 'MS' }) {
  const colour = side === 'MS' ? MS_GOLD : HS_BLUE;
  return (
    <div role="img" aria-label={`Adapter switch set to ${side}`} data-switch-position={side} className="flex shrink-0 items-center gap-2">
      <span className={`font-mono text-xs font-bold ${side === 'HS' ? 'text-white' : 'text-gray-500'}`}>HS</span>
      <span
        className={`relative flex h-6 w-11 items-center rounded-full border border-white/15 px-0.5 ${side === 'MS' ? 'justify-end' : 'justify-start'}`}
        style={{ background: `color-mix(in srgb, ${colour} 30%, #111111)` }}
      >
        <span className="size-4.5 rounded-full shadow ring-2 ring-white/70" style={{ background: colour }} />
      </span>
      <span className={`font-mono text-xs font-bold ${side === 'MS' ? 'text-white' : 'text-gray-500'}`}>MS</span>
    </div>
  );
}

/** Tells the user where the adapter's network switch must stand for the modules a task touches. */
export function AdapterSwitchHint({ required }: { required: RequiredBus }) {
  if (required === 'both') {
    return (
      <div className="flex items-start gap-3 rounded-xl border border-gold/30 bg-gold/10 p-4" data-testid="adapter-switch-hint">
        <ArrowLeftRight className="mt-0.5 size-5 shrink-0 text-gold" aria-hidden />
        <div>
          <p className="text-sm font-semibold text-gold-light">Both CAN Buses Required</p>
          <p className="mt-1 text-sm text-gray-300">
            This modification affects modules on both HS-CAN and MS-CAN. You'll need to flip the adapter switch partway
            through. Kestrune will tell you when.
          </p>
        </div>
      </div>
    );
  }

  const side = required === 'MS-CAN' ? 'MS' : 'HS';
  const accent = side === 'MS' ? MS_GOLD : HS_BLUE;
  return (
    <div
      className="flex flex-wrap items-center gap-4 rounded-xl border p-4"
      style={{ borderColor: `color-mix(in srgb, ${accent} 45%, transparent)`, background: `color-mix(in srgb, ${accent} 10%, transparent)` }}
      data-testid="adapter-switch-hint"
    >
      <div className="flex min-w-0 flex-1 items-start gap-3">
        <ToggleRight className="mt-0.5 size-5 shrink-0 text-gray-300" aria-hidden />
        <div className="min-w-0">
          <p className="text-sm font-semibold text-white">Set adapter switch to {side}</p>
          <p className="mt-1 text-sm text-gray-300">
            This feature uses {required} — {NETWORK_DESCRIPTION[required]}. Check the physical toggle switch on your OBD
            adapter.
          </p>
        </div>
      </div>
      <SwitchDrawing side={side} />
    </div>
  );
}

import type { ConnectionState } from '../services/connectionService';
import { lookOf } from '../shell/ConnectionIndicator';

/** The connection state as a coloured pill; `pulse` rings the dot while connected. */
export function ConnectionBadge({ state, pulse = false }: { state: ConnectionState; pulse?: boolean }) {
  const look = lookOf(state);
  return (
    <span
      className="inline-flex items-center gap-2 rounded-full border px-3 py-1 text-xs font-medium"
      style={{
        color: look.color,
        borderColor: `color-mix(in srgb, ${look.color} 40%, transparent)`,
        background: `color-mix(in srgb, ${look.color} 10%, transparent)`,
      }}
    >
      <span className="relative flex size-2" aria-hidden>
        {pulse && state === 'connected' && (
          <span
            className="absolute inline-flex size-full animate-ping rounded-full opacity-75 motion-reduce:hidden"
            style={{ background: look.color }}
          />
        )}
        <span className="relative inline-flex size-2 rounded-full" style={{ background: look.color }} />
      </span>
      {look.text}
    </span>
  );
}

// Side view of a crew-cab pickup in outline, drawn in the current text colour.

export function VehicleOutline({ className = '' }: { className?: string }) {
  return (
    <svg
      viewBox="0 0 260 96"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      aria-hidden
      focusable="false"
    >
      {/* body: tailgate, bed, cab, windscreen, hood and nose, with both wheel arches */}
      <path d="M12 70 V38 a2 2 0 0 1 2-2 H92 L97 15 a3 3 0 0 1 3-2.4 H155 a4 4 0 0 1 3.2 1.6 L178 34 L232 37.5 a6 6 0 0 1 4.6 2.6 L246 52 V66 a4 4 0 0 1-4 4 H221 a21 21 0 0 0-42 0 H81 a21 21 0 0 0-42 0 H14 a2 2 0 0 1-2-2 Z" />
      {/* side windows either side of the centre pillar */}
      <path d="M103 18 H125 V33 H100 Z M131 18 H153 L168 33 H131 Z" strokeWidth={1.5} opacity={0.7} />
      {/* door seams, bed side, door handles */}
      <path d="M97 37 V64 M128 34 V66 M172 36 V62" strokeWidth={1.2} opacity={0.45} />
      <path d="M16 46 H88" strokeWidth={1.2} opacity={0.45} />
      <path d="M116 42 h6 M158 42 h6" strokeWidth={1.5} opacity={0.6} />
      {/* lights */}
      <path d="M236 43 l7 2" strokeWidth={3} />
      <path d="M15 42 v8" strokeWidth={3} opacity={0.8} />
      {/* wheels */}
      <circle cx={60} cy={72} r={15} />
      <circle cx={60} cy={72} r={6} opacity={0.6} />
      <circle cx={200} cy={72} r={15} />
      <circle cx={200} cy={72} r={6} opacity={0.6} />
      <path d="M4 91 H256" strokeWidth={1} opacity={0.25} strokeDasharray="2 6" />
    </svg>
  );
}

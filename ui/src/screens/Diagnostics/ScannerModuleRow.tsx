import {
  ChevronDown,
  ChevronRight,
  CircleCheck,
  CircleX,
  LoaderCircle,
  Snowflake,
  Trash2,
  TriangleAlert,
  type LucideIcon,
} from 'lucide-react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { lookupDtc, severityStyle, statusBadge } from '../../data/dtcLibrary';
import type { DTC, FreezeFrameData, ModuleStatus } from '../../services/core';
import type { FreezeFrameOutcome, ScanMode, ScannedModule } from '../../services/diagnosticsService';
import { codeDescription } from '../../services/scanReport';
import { dtcCountText, keepsFreezeFrame, noFreezeFrameText } from '../../services/scanStore';

/** A freeze frame as the scanner holds it: every load ends in data, none, or an error. */
export type FreezeFrameState = FreezeFrameOutcome | { kind: 'loading' } | { kind: 'error'; message: string };

/** An opened code is kept by module and code: the same code under two modules opens apart. */
export const codeKey = (address: string, code: string) => `${address}/${code}`;

const STATUS_ICON: Record<ModuleStatus, { icon: LucideIcon; className: string }> = {
  ok: { icon: CircleCheck, className: 'text-safety-green' },
  fault: { icon: CircleX, className: 'text-risk-red' },
  noresponse: { icon: TriangleAlert, className: 'text-gray-500' },
  unknown: { icon: TriangleAlert, className: 'text-gray-500' },
};

const STATUS_LABEL: Record<ModuleStatus, { text: string; className: string }> = {
  ok: { text: 'OK', className: 'text-safety-green' },
  fault: { text: 'FAULT', className: 'text-risk-red' },
  noresponse: { text: 'N/R', className: 'text-gray-500' },
  unknown: { text: 'N/R', className: 'text-gray-500' },
};

const FREEZE_FIELDS: readonly [label: string, field: keyof Omit<FreezeFrameData, 'dtc_code'>, unit: string][] = [
  ['RPM', 'rpm', 'rpm'],
  ['Speed', 'speed', 'km/h'],
  ['Coolant', 'coolant_temp', '°C'],
  ['Load', 'engine_load', '%'],
  ['Throttle', 'throttle_position', '%'],
  ['Timing', 'timing_advance', '°'],
  ['MAF', 'maf_rate', 'g/s'],
  ['MAP', 'intake_pressure', 'kPa'],
  ['Intake Temp', 'intake_temp', '°C'],
  ['STFT', 'fuel_trim_short', '%'],
  ['LTFT', 'fuel_trim_long', '%'],
];

function FreezeFrameBody({ state, moduleAddress }: { state: FreezeFrameState | undefined; moduleAddress: string }) {
  if (!keepsFreezeFrame(moduleAddress)) return <p className="text-sm text-gray-400">{noFreezeFrameText(moduleAddress)}</p>;
  if (!state || state.kind === 'loading') {
    return (
      <p className="flex items-center gap-2 text-sm text-gray-400">
        <LoaderCircle className="size-4 animate-spin" aria-hidden /> Loading freeze frame...
      </p>
    );
  }
  if (state.kind === 'none') return <p className="text-sm text-gray-400">{state.text}</p>;
  if (state.kind === 'error') {
    return (
      <p role="alert" className="text-sm text-risk-red">
        Could not read the freeze frame: {state.message}. Close and open the code to try again.
      </p>
    );
  }
  return <FreezeFrameGrid frame={state.frame} />;
}

function FreezeFrameGrid({ frame }: { frame: FreezeFrameData }) {
  return (
    <dl className="grid grid-cols-2 gap-2 sm:grid-cols-4 lg:grid-cols-6">
          {FREEZE_FIELDS.map(([label, field, unit]) => {
            const value = frame[field];
            return (
              <div key={field} className="rounded-md bg-surface px-2 py-1.5">
                <dt className="text-[11px] text-gray-500">{label}</dt>
                <dd className="font-mono text-sm text-gray-100">
                  {value === null ? '—' : value.toFixed(1)} <span className="text-xs text-gray-500">{unit}</span>
                </dd>
              </div>
            );
          })}
        </dl>
  );
}

interface CodeRowProps {
  dtc: DTC;
  moduleAddress: string;
  mode: ScanMode;
  expanded: boolean;
  frame: FreezeFrameState | undefined;
  onToggle: () => void;
}

function CodeRow({ dtc, moduleAddress, mode, expanded, frame, onToggle }: CodeRowProps) {
  const hasFrame = keepsFreezeFrame(moduleAddress);
  const entry = lookupDtc(dtc.code);
  const severity = severityStyle(entry.severity);
  const badge = statusBadge(dtc.status);
  return (
    <li className="rounded-lg border border-border-subtle bg-surface-elevated/60">
      <button
        type="button"
        aria-expanded={expanded}
        onClick={onToggle}
        className="flex w-full flex-wrap items-center gap-x-3 gap-y-1 px-3 py-2 text-left hover:bg-surface-hover"
      >
        <span className="size-2 shrink-0 rounded-full" style={{ background: severity.color }} aria-hidden />
        <span className="font-mono text-sm font-semibold" style={{ color: severity.color }}>
          {dtc.code}
        </span>
        <span className="min-w-0 flex-1 text-sm text-gray-200">{codeDescription(dtc)}</span>
        {(mode === 'all' || dtc.status !== 'stored') && (
          <span
            className="rounded px-1.5 py-0.5 text-[10px] font-bold tracking-wide"
            style={{ color: badge.color, background: `color-mix(in srgb, ${badge.color} 15%, transparent)` }}
          >
            {badge.label}
          </span>
        )}
        <span className="text-xs font-medium" style={{ color: severity.color }}>
          {severity.label}
        </span>
        <span className="text-xs text-gray-500">{entry.system}</span>
        {expanded ? (
          <ChevronDown className="size-4 text-gray-400" aria-hidden />
        ) : hasFrame ? (
          <Snowflake className="size-4 text-sky-300" aria-label="Freeze frame" />
        ) : (
          <ChevronRight className="size-4 text-gray-400" aria-hidden />
        )}
      </button>
      {expanded && (
        <div className="px-3 pb-3">
          <div className="mt-2 rounded-lg border border-border bg-deep-navy/60 p-3">
            <p className="mb-2 text-xs font-semibold tracking-wide text-gray-400 uppercase">Freeze Frame Data</p>
            <FreezeFrameBody state={frame} moduleAddress={moduleAddress} />
          </div>
        </div>
      )}
    </li>
  );
}

interface ClearControlProps {
  open: boolean;
  clearing: boolean;
  onOpen: () => void;
  onCancel: () => void;
  onConfirm: () => void;
}

function ClearControl({ open, clearing, onOpen, onCancel, onConfirm }: ClearControlProps) {
  return (
    <>
      <button
        type="button"
        onClick={onOpen}
        disabled={clearing}
        className="inline-flex items-center gap-2 self-start rounded-lg border border-risk-red/40 px-3 py-1.5 text-sm text-risk-red hover:bg-risk-red/10"
      >
        <Trash2 className="size-4" aria-hidden /> Clear Codes
      </button>
      {open && (
        <ConfirmDialog
          title="Clear all DTCs from this module?"
          message="This will reset the MIL (check engine light). DTCs will return if the underlying issue persists."
          confirmLabel="Clear"
          busyLabel="Clearing..."
          tone="danger"
          typedWord={CLEAR_WORD}
          busy={clearing}
          onConfirm={onConfirm}
          onCancel={onCancel}
        />
      )}
    </>
  );
}

/** Typed exactly, in capitals, before a module's codes are cleared. */
export const CLEAR_WORD = 'CLEAR';

export interface ScannerModuleRowProps {
  module: ScannedModule;
  codes: DTC[] | undefined;
  /** Why the module shows "N/R"; null when it answered. */
  notResponding?: string | null;
  mode: ScanMode;
  expanded: boolean;
  /** Opened codes, by `codeKey`. */
  expandedCodes: ReadonlySet<string>;
  /** Freeze frames by code. */
  freezeFrames: Readonly<Record<string, FreezeFrameState>>;
  confirmOpen: boolean;
  clearing: boolean;
  /** What the last clear of this module came to, when it did not simply empty it. */
  clearNote: string | undefined;
  onToggle: () => void;
  onToggleCode: (code: string) => void;
  onOpenConfirm: () => void;
  onCancelConfirm: () => void;
  onClear: () => void;
}

/** One module of the scan: its status, and when expanded its codes and the clear control. */
export function ScannerModuleRow(props: ScannerModuleRowProps) {
  const { module, codes, expanded } = props;
  const { icon: Icon, className: iconClass } = STATUS_ICON[module.status] ?? STATUS_ICON.unknown;
  const label = STATUS_LABEL[module.status] ?? STATUS_LABEL.unknown;
  const fault = module.status === 'fault';
  // Counted from the codes listed under the row, never from the probe's count.
  const listed = codes?.length ?? 0;
  return (
    <li
      data-testid={`module-${module.address}`}
      className={`rounded-xl border bg-surface ${fault ? 'border-risk-red/30' : 'border-border'}`}
    >
      <button
        type="button"
        aria-expanded={expanded}
        onClick={props.onToggle}
        className="flex w-full items-center gap-3 px-4 py-3 text-left hover:bg-surface-hover"
      >
        <Icon className={`size-5 shrink-0 ${iconClass}`} aria-hidden />
        <span className="min-w-0 flex-1">
          <span className="flex flex-wrap items-center gap-2">
            <span className="font-medium text-white">{module.name}</span>
            {listed > 0 && (
              <span className="rounded-full bg-risk-red/15 px-2 py-0.5 text-xs font-semibold text-red-300">
                {dtcCountText(listed)}
              </span>
            )}
          </span>
          <span className="mt-0.5 block font-mono text-xs text-gray-500">
            0x{module.address}
            {module.firmware_version && ` · ${module.firmware_version}`}
            {module.network && ` · ${module.network}`}
          </span>
        </span>
        <span className="flex flex-col items-end">
          <span className={`text-xs font-bold tracking-wide ${label.className}`} title={props.notResponding ?? undefined}>
            {label.text}
          </span>
          {props.notResponding && <span className="text-[11px] text-gray-500">{props.notResponding}</span>}
        </span>
        {fault &&
          (expanded ? (
            <ChevronDown className="size-4 text-gray-400" aria-hidden />
          ) : (
            <ChevronRight className="size-4 text-gray-400" aria-hidden />
          ))}
      </button>
      {expanded && props.clearNote && (
        <p role="status" className="mx-4 mb-3 rounded-md bg-warning-yellow/10 px-3 py-2 text-sm text-warning-yellow">
          {props.clearNote}
        </p>
      )}
      {expanded && codes && codes.length > 0 && (
        <div className="flex flex-col gap-3 border-t border-border-subtle px-4 py-3">
          <ul className="flex flex-col gap-2" aria-label={`Codes of ${module.name}`}>
            {codes.map((dtc, i) => (
              <CodeRow
                key={`${dtc.code}-${i}`}
                dtc={dtc}
                moduleAddress={module.address}
                mode={props.mode}
                expanded={props.expandedCodes.has(codeKey(module.address, dtc.code))}
                frame={props.freezeFrames[dtc.code]}
                onToggle={() => props.onToggleCode(dtc.code)}
              />
            ))}
          </ul>
          <ClearControl
            open={props.confirmOpen}
            clearing={props.clearing}
            onOpen={props.onOpenConfirm}
            onCancel={props.onCancelConfirm}
            onConfirm={props.onClear}
          />
        </div>
      )}
    </li>
  );
}

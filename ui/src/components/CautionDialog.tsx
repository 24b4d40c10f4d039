import { useEffect, useRef, useState, type ReactNode } from 'react';
import { CircleCheck, OctagonAlert, ShieldCheck, Timer, TriangleAlert, Undo2, type LucideIcon } from 'lucide-react';
import type { ModSummary, RiskLevel } from '../data/modTypes';
import type { ModPreview } from '../services/modEngine';
import { ByteChangeList } from './ByteChangeList';
import { CancelButton } from './CancelButton';
import { TypedConfirmation } from './TypedConfirmation';
import { trapTab } from './trapTab';
import { useCancelOnEscape } from './useCancelOnEscape';

export type CautionLevel = 'green' | 'yellow' | 'red';

export const COOLDOWN_SECONDS = 30;
export const CONFIRM_WORD = 'CONFIRM';
export const UNCONFIRMED_NOTICE =
  "Coding values not confirmed for your vehicle: compare the bytes below with your vehicle's documentation before applying";

/** The dialog grows stricter with the risk: low is green, medium yellow, anything else red. */
export function cautionLevel(risk: RiskLevel): CautionLevel {
  if (risk === 'low') return 'green';
  if (risk === 'medium') return 'yellow';
  return 'red';
}

type Look = 'green' | 'yellow' | 'red' | 'remove';

const LOOKS: Record<Look, { icon: LucideIcon; iconClass: string; border: string; confirm: string }> = {
  green: {
    icon: CircleCheck,
    iconClass: 'text-safety-green',
    border: 'border-safety-green/40',
    confirm: 'bg-safety-green text-black hover:bg-safety-green/90',
  },
  yellow: {
    icon: TriangleAlert,
    iconClass: 'text-warning-yellow',
    border: 'border-warning-yellow/40',
    confirm: 'bg-warning-yellow text-black hover:bg-warning-yellow/90',
  },
  red: {
    icon: OctagonAlert,
    iconClass: 'text-risk-red',
    border: 'border-risk-red/50',
    confirm: 'bg-risk-red-fill text-white hover:bg-risk-red-fill/90',
  },
  remove: {
    icon: Undo2,
    iconClass: 'text-ford-blue-text',
    border: 'border-ford-blue-light/50',
    confirm: 'bg-ford-blue text-white hover:bg-ford-blue-light',
  },
};

const TEXTS: Record<Look, { title: string; subtitle: (name: string) => string; confirm: string; busy: string }> = {
  green: { title: 'Apply Modification', subtitle: (name) => `Ready to apply ${name}?`, confirm: 'Apply Mod', busy: 'Applying...' },
  yellow: {
    title: 'Caution Required',
    subtitle: () => 'This modification requires additional confirmation',
    confirm: 'Proceed with Caution',
    busy: 'Applying...',
  },
  red: {
    title: '⚠️ HIGH RISK MODIFICATION',
    subtitle: () => 'This modification requires expert knowledge',
    confirm: 'Apply High-Risk Mod',
    busy: 'Applying...',
  },
  remove: {
    title: 'Remove Modification',
    subtitle: () => 'Write the original values back?',
    confirm: 'Remove Mod',
    busy: 'Removing...',
  },
};

const YELLOW_ACK =
  'I understand the risks and warnings. I have read the description and know that this modification can be reversed if needed.';
const RED_ACK =
  'I understand this is a HIGH RISK modification. I accept full responsibility for any consequences, including potential warranty voiding, legal issues, or vehicle malfunctions.';

const GREEN_SUMMARY_LIMIT = 3;

export function UnconfirmedNotice() {
  return (
    <p role="note" className="flex items-start gap-2 rounded-lg border border-warning-yellow/40 bg-warning-yellow/10 p-3 text-sm text-yellow-200">
      <TriangleAlert className="mt-0.5 size-4 shrink-0 text-warning-yellow" aria-hidden />
      <span>{UNCONFIRMED_NOTICE}</span>
    </p>
  );
}

function SectionLabel({ children }: { children: ReactNode }) {
  return <p className="mb-2 text-sm font-semibold text-gray-200">{children}</p>;
}

function WarningList({ heading, warnings, tone }: { heading: string; warnings?: string[]; tone: 'yellow' | 'red' }) {
  if (!warnings || warnings.length === 0) return null;
  const box = tone === 'red' ? 'border-risk-red/40 bg-risk-red/10 text-red-200' : 'border-warning-yellow/40 bg-warning-yellow/10 text-yellow-100';
  return (
    <div className={`rounded-lg border p-3 ${box}`}>
      <p className="mb-1.5 text-sm font-bold">{heading}</p>
      <ul className="list-disc space-y-1 pl-5 text-sm">
        {warnings.map((w) => (
          <li key={w}>{w}</li>
        ))}
      </ul>
    </div>
  );
}

function Acknowledge({ text, checked, onChange, disabled }: { text: string; checked: boolean; onChange: (v: boolean) => void; disabled: boolean }) {
  return (
    <label className="flex cursor-pointer items-start gap-3 rounded-lg border border-border bg-surface-elevated p-3 text-sm text-gray-200">
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 size-4 shrink-0 accent-ford-blue-light"
      />
      <span>{text}</span>
    </label>
  );
}

/** Counts down once from `start` seconds in one-second steps; re-renders do not restart it. */
function useCountdown(start: number): number {
  const [left, setLeft] = useState(start);
  const running = left > 0;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setLeft((s) => Math.max(0, s - 1)), 1000);
    return () => clearInterval(timer);
  }, [running]);
  return left;
}


export interface CautionDialogProps {
  mod: ModSummary;
  preview: ModPreview;
  onConfirm: () => void;
  onCancel: () => void;
  busy: boolean;
  /** Shown above the buttons, e.g. the progress of a running write. */
  status?: ReactNode;
}

/**
 * Asks before bytes are written. How much it asks depends on the risk; removal only puts the
 * original bytes back, so it asks for no acknowledgement. Every level lists every byte to be written.
 */
export function CautionDialog({ mod, preview, onConfirm, onCancel, busy, status }: CautionDialogProps) {
  const removing = preview.direction === 'remove';
  const level = cautionLevel(mod.riskLevel);
  const look: Look = removing ? 'remove' : level;
  const texts = TEXTS[look];
  const { icon: Icon, iconClass, border, confirm: confirmClass } = LOOKS[look];

  const [ticked, setTicked] = useState(false);
  const [typed, setTyped] = useState('');
  const secondsLeft = useCountdown(look === 'red' ? COOLDOWN_SECONDS : 0);

  const allowed =
    look === 'remove' ||
    look === 'green' ||
    (look === 'yellow' && ticked) ||
    (look === 'red' && ticked && secondsLeft === 0 && typed === CONFIRM_WORD);

  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    return () => before?.focus();
  }, []);

  useCancelOnEscape(onCancel, busy);


  const changes = preview.changes;
  // Checksum bytes follow from the others: listed with the bytes, not counted as changes in words.
  const described = changes.filter((c) => !c.isChecksum);
  const titleId = 'caution-dialog-title';

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-4 backdrop-blur-sm">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby="caution-dialog-subtitle"
        tabIndex={-1}
        onKeyDown={(e) => trapTab(panel.current, e)}
        data-level={look}
        // The panel takes focus only to start the Tab order inside it; no ring around the whole dialog.
        style={{ outline: 'none' }}
        className={`flex max-h-[90vh] w-full max-w-xl flex-col rounded-2xl border bg-surface shadow-2xl shadow-black/60 ${border}`}
      >
        <header className="flex items-start gap-3 border-b border-border px-5 py-4">
          <Icon className={`mt-0.5 size-6 shrink-0 ${iconClass}`} aria-hidden />
          <div className="min-w-0">
            <h2 id={titleId} className="text-lg font-bold text-white">
              {texts.title}
            </h2>
            <p id="caution-dialog-subtitle" className="text-sm text-gray-400">
              {texts.subtitle(mod.name)}
            </p>
          </div>
        </header>

        <div className="flex-1 space-y-4 overflow-y-auto px-5 py-4">
          {!mod.confirmed && <UnconfirmedNotice />}

          {(look === 'green' || look === 'remove') && (
            <div className="rounded-lg border border-border bg-surface-elevated p-3">
              <p className="font-semibold text-white">{mod.name}</p>
              <p className="mt-1 text-sm text-gray-400">{mod.description}</p>
              {look === 'green' && (
                <p className="mt-2 flex items-center gap-1.5 text-xs font-medium text-safety-green">
                  <ShieldCheck className="size-3.5" aria-hidden /> Low risk - easily reversible
                </p>
              )}
            </div>
          )}

          {look === 'yellow' && <WarningList heading="⚠️ Important Warnings" warnings={mod.warnings} tone="yellow" />}
          {look === 'red' && <WarningList heading="🛑 CRITICAL WARNINGS" warnings={mod.warnings} tone="red" />}

          {look === 'green' && described.length > 0 && (
            <div>
              <SectionLabel>Changes to be made:</SectionLabel>
              <ul className="list-disc space-y-0.5 pl-5 text-sm text-gray-300">
                {described.slice(0, GREEN_SUMMARY_LIMIT).map((c) => (
                  <li key={`${c.address}-${c.description}`}>{c.description}</li>
                ))}
              </ul>
              {described.length > GREEN_SUMMARY_LIMIT && (
                <p className="mt-1 text-xs text-gray-500">+ {described.length - GREEN_SUMMARY_LIMIT} more changes</p>
              )}
            </div>
          )}

          {look === 'red' && (
            <div>
              <SectionLabel>Modules to be Modified:</SectionLabel>
              <div className="flex flex-wrap gap-2">
                {preview.affectedModules.map((m) => (
                  <span key={m} className="rounded-md border border-risk-red/40 bg-risk-red/10 px-2 py-0.5 font-mono text-xs text-red-200">
                    {m}
                  </span>
                ))}
              </div>
              <p className="mt-2 text-xs text-gray-400">
                {described.length} {described.length === 1 ? 'parameter' : 'parameters'} will be modified
              </p>
            </div>
          )}

          {changes.length > 0 && (
            <div>
              <SectionLabel>{look === 'green' || look === 'red' ? 'Bytes to be written:' : 'Changes to be made:'}</SectionLabel>
              <ByteChangeList changes={changes} label="Bytes to be written" />
            </div>
          )}

          {look === 'green' && (
            <p className="text-xs text-gray-400">Automatic backup will be created before applying</p>
          )}
          {look === 'remove' && (
            <p className="text-xs text-gray-400">Automatic backup will be created before removing</p>
          )}

          {look === 'yellow' && <Acknowledge text={YELLOW_ACK} checked={ticked} onChange={setTicked} disabled={busy} />}
          {look === 'red' && <Acknowledge text={RED_ACK} checked={ticked} onChange={setTicked} disabled={busy} />}

          {look === 'red' &&
            (secondsLeft > 0 ? (
              <div className="flex items-start gap-3 rounded-lg border border-border bg-surface-elevated p-3" aria-live="polite">
                <Timer className="mt-0.5 size-5 shrink-0 text-risk-red" aria-hidden />
                <div>
                  <p className="text-sm font-semibold text-white">Safety Cooldown</p>
                  <p className="text-sm text-gray-400">
                    Please read all warnings carefully. You can proceed in{' '}
                    <span data-testid="cooldown-seconds" className="font-mono font-bold text-white">
                      {secondsLeft}
                    </span>{' '}
                    seconds
                  </p>
                </div>
              </div>
            ) : (
              <TypedConfirmation
                word={CONFIRM_WORD}
                purpose="proceed"
                value={typed}
                onChange={setTyped}
                onSubmit={() => allowed && !busy && onConfirm()}
                disabled={busy}
              />
            ))}

          {status}
        </div>

        <footer className="flex flex-wrap justify-end gap-3 border-t border-border px-5 py-4">
          <CancelButton onClick={onCancel} disabled={busy} />
          <button
            type="button"
            onClick={onConfirm}
            disabled={!allowed || busy}
            className={`rounded-lg px-4 py-2 text-sm font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-40 ${confirmClass}`}
          >
            {busy ? texts.busy : texts.confirm}
          </button>
        </footer>
      </div>
    </div>
  );
}

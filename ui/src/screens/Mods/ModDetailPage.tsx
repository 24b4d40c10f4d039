import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { Link, useParams } from 'react-router';
import {
  ArrowLeft,
  Check,
  CircleAlert,
  CircleCheck,
  Cpu,
  Eye,
  FileText,
  Info,
  ListChecks,
  LoaderCircle,
  Play,
  ShieldAlert,
  ShieldCheck,
  TriangleAlert,
  Undo2,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import { ByteChangeList } from '../../components/ByteChangeList';
import { CautionDialog, UnconfirmedNotice } from '../../components/CautionDialog';
import { categoryInfo } from '../../components/categories';
import { RiskBadge } from '../../components/RiskBadge';
import { TireSizeCalculator } from '../../components/TireSizeCalculator';
import { moduleByAddress, moduleDirectory, type ModuleEntry } from '../../data/moduleDirectory';
import type { ModRecord, ModSummary } from '../../data/modTypes';
import { currentVehicleFit, getModById, getModRecord, modulesWritten, onModsChanged } from '../../services/modCatalogue';
import { vehicleFitLabel } from '../../services/modFitment';
import {
  applyMod,
  placeholdersOf,
  previewMod,
  previewRemoval,
  removeMod,
  type ApplyProgress,
  type ApplyStep,
  type ModPreview,
  type PlaceholderInput,
} from '../../services/modEngine';
import { shownAddress } from '../../services/modPatterns';
import { tireTargets } from '../../services/tireSize';
import { useToast } from '../../shell/toast';

const ALREADY_APPLIED = 'Already applied on this vehicle: nothing to write';
const SAFETY_CHECKS = ['Auto-backup enabled', 'Write verification', 'Restore after a lost connection', 'Safety log recording'];

const STEP_VERBS: Record<ApplyStep, string> = {
  backup: 'Backing up',
  read: 'Reading',
  write: 'Writing',
  verify: 'Verifying',
};

const buttonBase =
  'inline-flex w-full items-center justify-center gap-2 rounded-lg px-4 py-2.5 text-sm font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const primaryButton = `${buttonBase} bg-ford-blue text-white hover:bg-ford-blue-light`;
const secondaryButton = `${buttonBase} border border-border bg-surface-elevated text-gray-200 hover:bg-surface-hover`;

const errorText = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

function moduleEntry(name: string): ModuleEntry | undefined {
  const upper = name.toUpperCase();
  return moduleByAddress(upper) ?? moduleDirectory.find((m) => m.acronym === upper);
}

/** "BCM (726)" whether the engine names the module by acronym or by address. */
function moduleLabel(name: string): string {
  const entry = moduleEntry(name);
  return entry ? `${entry.acronym} (${entry.address})` : name;
}

const isHexOf = (value: string, digits: number) => new RegExp(`^[0-9A-F]{${digits}}$`).test(value);

function useModSummary(id: string): ModSummary | undefined {
  // Bumped by the applied store, so "Applied" and the actions follow apply, remove and detection.
  const [, setRevision] = useState(0);
  useEffect(() => onModsChanged(() => setRevision((r) => r + 1)), []);
  return getModById(id);
}

function Section({ icon: Icon, title, children, id }: { icon?: LucideIcon; title: string; children: ReactNode; id?: string }) {
  const headingId = useId();
  return (
    <section id={id} aria-labelledby={headingId} className="rounded-2xl border border-border bg-surface p-5">
      <h2 id={headingId} className="mb-3 flex items-center gap-2 text-base font-semibold text-white">
        {Icon && <Icon className="size-4.5 text-ford-blue-text" aria-hidden />}
        {title}
      </h2>
      {children}
    </section>
  );
}

function WriteProgress({ progress, removing }: { progress: ApplyProgress | null; removing: boolean }) {
  const percent = progress?.percent ?? 0;
  const line = progress
    ? `${[STEP_VERBS[progress.step], moduleLabel(progress.module)].filter(Boolean).join(' ')}...`
    : removing
      ? 'Preparing removal...'
      : 'Preparing write...';
  return (
    <div className="space-y-1.5" data-testid="write-progress">
      <div
        role="progressbar"
        aria-label={removing ? 'Removal progress' : 'Apply progress'}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        className="h-2 overflow-hidden rounded-full bg-border"
      >
        <div className="h-full rounded-full bg-ford-blue-light transition-[width] duration-300" style={{ width: `${percent}%` }} />
      </div>
      <p className="text-xs text-gray-400" aria-live="polite">
        {line}
      </p>
    </div>
  );
}

function PlaceholderField({
  input,
  value,
  onChange,
  disabled,
}: {
  input: PlaceholderInput;
  value: string;
  onChange: (value: string) => void;
  disabled: boolean;
}) {
  const id = useId();
  const invalid = value !== '' && !isHexOf(value, input.digits);
  return (
    <div>
      <label htmlFor={id} className="mb-1 block text-sm font-medium text-gray-300">
        {input.label}
      </label>
      <input
        id={id}
        type="text"
        value={value}
        maxLength={input.digits}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value.toUpperCase().replace(/[^0-9A-F]/g, ''))}
        placeholder={input.name}
        aria-invalid={invalid || undefined}
        aria-describedby={`${id}-hint`}
        autoComplete="off"
        spellCheck={false}
        className="w-full rounded-lg border border-border bg-surface-elevated px-3 py-2 font-mono text-sm tracking-widest text-gray-100 placeholder:text-gray-600 aria-invalid:border-risk-red/60"
      />
      <p id={`${id}-hint`} className="mt-1 text-xs text-gray-500">
        {input.digits} hex digits, written in place of {input.name}
      </p>
    </div>
  );
}

function NotFound() {
  return (
    <div className="mx-auto max-w-3xl p-4 md:p-8">
      <Link to="/mods" className="inline-flex items-center gap-1.5 text-sm text-ford-blue-text hover:text-white">
        <ArrowLeft className="size-4" aria-hidden /> Back to Mod Browser
      </Link>
      <div className="mt-6 rounded-2xl border border-border bg-surface p-8 text-center">
        <CircleAlert className="mx-auto mb-3 size-8 text-gray-500" aria-hidden />
        <h1 className="text-xl font-semibold text-white">Mod not found</h1>
      </div>
    </div>
  );
}

/** The "/mods/:modId" screen: what a mod changes, a preview against the vehicle, apply and remove. */
export function ModDetailPage() {
  const { modId = '' } = useParams();
  const summary = useModSummary(modId);
  const record = useMemo(() => getModRecord(modId), [modId]);
  if (!summary || !record) return <NotFound />;
  // A fresh detail per mod: values, preview and dialog belong to the mod they were made for.
  return <ModDetail key={modId} summary={summary} record={record} />;
}

function ModDetail({ summary, record }: { summary: ModSummary; record: ModRecord }) {
  const { showToast } = useToast();
  const placeholders = useMemo(() => placeholdersOf(record), [record]);
  const [values, setValues] = useState<Record<string, string>>(() =>
    Object.fromEntries(placeholders.map((p) => [p.name, ''])),
  );
  const [preview, setPreview] = useState<ModPreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [dialog, setDialog] = useState<ModPreview | null>(null);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<ApplyProgress | null>(null);
  // Counts value edits, so a preview that finishes after an edit is not shown for the new values.
  const edits = useRef(0);
  const results = useRef<HTMLDivElement>(null);

  const valuesReady = placeholders.every((p) => isHexOf(values[p.name] ?? '', p.digits));
  const idle = !previewing && !busy;
  const removing = dialog?.direction === 'remove';
  // The calculator serves the mods that write the tyre value, and names only where they write it.
  const tire = tireTargets(record);
  // The modules the write reaches; the core puts the adapter on each one's network itself.
  const written = modulesWritten(record);
  const fit = currentVehicleFit();
  const otherVehicle = !summary.fitsVehicle;
  const category = categoryInfo(summary.category);
  const showResults = previewError !== null || (preview !== null && (preview.alreadyApplied || preview.changes.length > 0));

  // A mark that changes under the screen (a detection, another screen) outdates the preview.
  useEffect(() => {
    setPreview(null);
    setPreviewError(null);
  }, [summary.applied]);

  useEffect(() => {
    if (showResults) results.current?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [showResults, preview, previewError]);

  const changeValue = (name: string, value: string) => {
    edits.current += 1;
    setValues((v) => ({ ...v, [name]: value }));
    setPreview(null);
    setPreviewError(null);
  };

  const runPreview = async (): Promise<ModPreview | null> => {
    const edit = edits.current;
    setPreviewing(true);
    setPreviewError(null);
    try {
      const result = await previewMod(record, values);
      if (edit !== edits.current) return null;
      setPreview(result);
      if (result.alreadyApplied) showToast('info', ALREADY_APPLIED);
      else showToast('success', 'Simulation complete — review changes before applying');
      return result;
    } catch (e) {
      if (edit !== edits.current) return null;
      // The engine's message says what the module holds, which tells more than a generic retry.
      const message = errorText(e, 'Simulation failed. Please try again.');
      setPreview(null);
      setPreviewError(message);
      showToast('error', message);
      return null;
    } finally {
      setPreviewing(false);
    }
  };

  const startApply = async () => {
    const ready = preview ?? (await runPreview());
    if (ready && !ready.alreadyApplied) setDialog(ready);
  };

  const startRemove = async () => {
    setPreviewing(true);
    setPreviewError(null);
    try {
      setDialog(await previewRemoval(record));
    } catch (e) {
      const message = errorText(e, 'Simulation failed. Please try again.');
      setPreviewError(message);
      showToast('error', message);
    } finally {
      setPreviewing(false);
    }
  };

  const confirm = async () => {
    if (!dialog || busy) return;
    const direction = dialog.direction;
    setBusy(true);
    setProgress(null);
    try {
      if (direction === 'remove') await removeMod(record, dialog, setProgress);
      else await applyMod(record, dialog, setProgress);
      setDialog(null);
      // What the vehicle holds has changed: the old preview no longer describes it.
      setPreview(null);
      setPreviewError(null);
      showToast('success', `${summary.name} ${direction === 'remove' ? 'removed' : 'applied'} successfully!`);
    } catch (e) {
      showToast('error', `Failed: ${errorText(e, 'Unknown error')}`);
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };

  const takeTireValue = (hex: string) => {
    const target = placeholders.find((p) => p.digits === hex.length);
    if (target) changeValue(target.name, hex);
    const copied = navigator.clipboard ? navigator.clipboard.writeText(hex) : Promise.reject(new Error('no clipboard'));
    copied.then(
      () => showToast('success', `Hex value ${hex} copied — use in As-Built Editor at ${shownAddress(tire[0]?.address ?? '720-51-01')}`),
      () => showToast('warning', `Hex value ${hex} could not be copied to the clipboard`),
    );
  };

  const applyLabel = busy && !removing ? `Applying... ${progress?.percent ?? 0}%` : 'Apply Mod';

  return (
    <div className="mx-auto max-w-6xl space-y-5 p-4 md:p-8">
      <Link to="/mods" className="inline-flex items-center gap-1.5 text-sm text-ford-blue-text hover:text-white">
        <ArrowLeft className="size-4" aria-hidden /> Mod Browser
      </Link>

      <header className="space-y-2">
        <h1 className="flex items-center gap-3 text-2xl font-bold text-white md:text-3xl">
          {category.icon && (
            <span aria-hidden className="text-2xl">
              {category.icon}
            </span>
          )}
          {summary.name}
        </h1>
        <div className="flex flex-wrap items-center gap-2">
          <span className="rounded-full border border-border bg-surface-elevated px-2.5 py-0.5 text-xs text-gray-300">
            {category.label}
          </span>
          <RiskBadge level={summary.riskLevel} />
          {summary.applied && (
            <span className="inline-flex items-center gap-1 rounded-full bg-safety-green/15 px-2.5 py-0.5 text-xs font-medium text-safety-green">
              <Check className="size-3.5" aria-hidden /> Applied
            </span>
          )}
        </div>
      </header>

      {!summary.confirmed && <UnconfirmedNotice />}

      <div className="grid gap-5 lg:grid-cols-[minmax(0,1fr)_20rem]">
        <div className="min-w-0 space-y-5">
          <Section icon={FileText} title="Description">
            <p className="text-gray-200">{summary.description}</p>
            {record.longDescription && <p className="mt-3 text-sm leading-relaxed text-gray-400">{record.longDescription}</p>}
            {record.prerequisites && record.prerequisites.length > 0 && (
              <div className="mt-4">
                <h3 className="mb-1.5 text-sm font-semibold text-gray-200">Prerequisites</h3>
                <ul className="list-disc space-y-1 pl-5 text-sm text-gray-400">
                  {record.prerequisites.map((p) => (
                    <li key={p}>{p}</li>
                  ))}
                </ul>
              </div>
            )}
            {record.warnings && record.warnings.length > 0 && (
              <div className="mt-4 rounded-lg border border-warning-yellow/30 bg-warning-yellow/10 p-3">
                <h3 className="mb-1.5 flex items-center gap-1.5 text-sm font-semibold text-yellow-200">
                  <TriangleAlert className="size-4" aria-hidden /> Warnings
                </h3>
                <ul className="list-disc space-y-1 pl-5 text-sm text-yellow-100/90">
                  {record.warnings.map((w) => (
                    <li key={w}>{w}</li>
                  ))}
                </ul>
              </div>
            )}
          </Section>

          {tire.length > 0 && (
            <Section title="🛞 Tire Size Calculator">
              <TireSizeCalculator compact onValueSelect={takeTireValue} targets={tire} />
            </Section>
          )}

          {summary.beforeAfter && (
            <Section title="Before & After">
              <div className="grid gap-3 sm:grid-cols-2">
                <div className="rounded-lg border border-risk-red/30 bg-risk-red/5 p-3">
                  <p className="mb-1 text-xs font-semibold tracking-wide text-red-300 uppercase">Before</p>
                  <p className="text-sm text-gray-200">{summary.beforeAfter.before}</p>
                </div>
                <div className="rounded-lg border border-safety-green/30 bg-safety-green/5 p-3">
                  <p className="mb-1 text-xs font-semibold tracking-wide text-safety-green uppercase">After</p>
                  <p className="text-sm text-gray-200">{summary.beforeAfter.after}</p>
                </div>
              </div>
            </Section>
          )}

          <Section icon={Cpu} title="Modules Modified">
            <ul className="flex flex-wrap gap-2" aria-label="Modules">
              {written.map((m) => {
                const entry = moduleEntry(m);
                return (
                  <li key={m} className="rounded-lg border border-border bg-surface-elevated px-3 py-1.5 text-sm">
                    <span className="font-semibold text-white">{entry?.acronym ?? m}</span>
                    {entry && (
                      <span className="ml-2 font-mono text-xs text-gray-500">
                        {entry.address} · {entry.network}
                      </span>
                    )}
                  </li>
                );
              })}
            </ul>
          </Section>

          <Section icon={Wrench} title="As-Built Parameters">
            <ul className="space-y-3">
              {record.parameters.map((p) => (
                <li key={`${p.address}-${p.description}`} className="rounded-lg border border-border bg-surface-elevated p-3">
                  <div className="flex flex-wrap items-baseline justify-between gap-x-3">
                    <span className="text-sm text-gray-200">{p.description}</span>
                    <span className="font-mono text-xs text-ford-blue-text">{shownAddress(p.address)}</span>
                  </div>
                  <p className="mt-1 font-mono text-sm">
                    <span className="text-gray-400">{p.beforeValue}</span>
                    <span className="px-2 text-gray-500">→</span>
                    <span className="text-gold-light">{p.afterValue}</span>
                  </p>
                  {p.notes && <p className="mt-1 text-xs text-gray-500">{p.notes}</p>}
                </li>
              ))}
            </ul>
          </Section>

          {showResults && (
            <div ref={results}>
              <Section icon={Eye} title="Simulation Results">
                {previewError !== null ? (
                  <div role="alert" className="flex items-start gap-2 rounded-lg border border-risk-red/40 bg-risk-red/10 p-3 text-sm text-red-200">
                    <CircleAlert className="mt-0.5 size-4 shrink-0 text-risk-red" aria-hidden />
                    <span>{previewError}</span>
                  </div>
                ) : preview?.alreadyApplied ? (
                  <p className="flex items-center gap-2 text-sm text-safety-green">
                    <CircleCheck className="size-4" aria-hidden /> {ALREADY_APPLIED}
                  </p>
                ) : (
                  preview && (
                    <>
                      <ByteChangeList changes={preview.changes} label="Simulated changes" />
                      <p className="mt-2 text-xs text-gray-500">
                        Modules: {preview.affectedModules.join(', ')} · about {preview.estimatedTimeSeconds} s
                      </p>
                    </>
                  )
                )}
              </Section>
            </div>
          )}
        </div>

        <aside className="space-y-5 lg:sticky lg:top-4 lg:self-start" aria-label="Actions">
          <div className="space-y-3 rounded-2xl border border-border bg-surface p-5">
            {summary.applied ? (
              <>
                <button type="button" onClick={() => void startRemove()} disabled={!idle} className={secondaryButton}>
                  {busy ? (
                    <>
                      <LoaderCircle className="size-4 animate-spin" aria-hidden /> Removing...
                    </>
                  ) : previewing ? (
                    <>
                      <LoaderCircle className="size-4 animate-spin" aria-hidden /> Simulating...
                    </>
                  ) : (
                    <>
                      <Undo2 className="size-4" aria-hidden /> Remove Mod
                    </>
                  )}
                </button>
                {busy && <WriteProgress progress={progress} removing />}
              </>
            ) : otherVehicle ? (
              <p role="note" className="flex items-start gap-2 text-sm text-gray-300">
                <Info className="mt-0.5 size-4 shrink-0 text-ford-blue-text" aria-hidden />
                <span>
                  Made for the {summary.models.join(', ')}
                  {fit ? `, not for your ${vehicleFitLabel(fit)}` : ''}. It cannot be applied to this vehicle.
                </span>
              </p>
            ) : (
              <>
                {placeholders.map((p) => (
                  <PlaceholderField
                    key={p.name}
                    input={p}
                    value={values[p.name] ?? ''}
                    onChange={(v) => changeValue(p.name, v)}
                    disabled={busy}
                  />
                ))}
                <button
                  type="button"
                  onClick={() => void runPreview()}
                  disabled={!idle || !valuesReady}
                  className={secondaryButton}
                >
                  {previewing ? (
                    <>
                      <LoaderCircle className="size-4 animate-spin" aria-hidden /> Simulating...
                    </>
                  ) : (
                    <>
                      <Eye className="size-4" aria-hidden /> Preview Changes
                    </>
                  )}
                </button>
                <button
                  type="button"
                  onClick={() => void startApply()}
                  disabled={!idle || !valuesReady || preview?.alreadyApplied === true}
                  className={primaryButton}
                >
                  {busy ? <LoaderCircle className="size-4 animate-spin" aria-hidden /> : <Play className="size-4" aria-hidden />}
                  {applyLabel}
                </button>
                {busy && <WriteProgress progress={progress} removing={false} />}
                <p className="flex items-center justify-center gap-1.5 text-xs text-gray-500">
                  <ShieldCheck className="size-3.5" aria-hidden /> Automatic backup before changes
                </p>
              </>
            )}
          </div>

          {summary.riskLevel === 'high' && !summary.applied && (
            <div className="rounded-2xl border border-risk-red/40 bg-risk-red/10 p-4">
              <p className="flex items-center gap-2 text-sm font-semibold text-red-200">
                <ShieldAlert className="size-4" aria-hidden /> High Risk Modification
              </p>
              <p className="mt-1 text-sm text-red-200/80">
                Requires advanced knowledge. Ensure you understand all changes before applying.
              </p>
            </div>
          )}

          <div className="rounded-2xl border border-ford-blue-light/40 bg-ford-blue/15 p-4">
            <p className="flex items-center gap-2 text-sm font-semibold text-white">
              <Info className="size-4 text-ford-blue-text" aria-hidden /> Safety System
            </p>
            <p className="mt-1 text-sm text-gray-300">
              All modifications are logged, verified, and can be reversed from Dashboard or Backup Manager.
            </p>
          </div>

          <div className="rounded-2xl border border-border bg-surface p-4">
            <p className="mb-2 flex items-center gap-2 text-sm font-semibold text-white">
              <ListChecks className="size-4 text-ford-blue-text" aria-hidden /> Safety Checks
            </p>
            <ul className="space-y-1.5 text-sm text-gray-300">
              {SAFETY_CHECKS.map((item) => (
                <li key={item} className="flex items-center gap-2">
                  <Check className="size-4 text-safety-green" aria-hidden /> {item}
                </li>
              ))}
            </ul>
          </div>
        </aside>
      </div>

      {dialog && (
        <CautionDialog
          mod={summary}
          preview={dialog}
          onConfirm={() => void confirm()}
          onCancel={() => setDialog(null)}
          busy={busy}
          status={busy ? <WriteProgress progress={progress} removing={removing} /> : undefined}
        />
      )}
    </div>
  );
}

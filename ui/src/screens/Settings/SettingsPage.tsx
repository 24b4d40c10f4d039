import { useCallback, useEffect, useState, type ReactNode } from 'react';
import {
  BookOpen,
  Bluetooth,
  Cable,
  Info,
  LoaderCircle,
  Palette,
  Plug,
  RefreshCw,
  Settings,
  ShieldCheck,
  SquareTerminal,
  Unplug,
  Usb,
  Wifi,
  type LucideIcon,
} from 'lucide-react';
import { connectionService, type AdapterEntry, type ConnectionState } from '../../services/connectionService';
import { getPreferences, onPreferencesChange, setPreferences } from '../../services/preferences';
import { useAppVersion } from '../../shell/Sidebar';
import { askToUpdate, shellApi, UpdatesNotConfigured, type ShellApi } from '../../shell/shellApi';
import { useAsk } from '../../shell/useAsk';
import { useToast } from '../../shell/toast';

const OPERATIONAL: ReadonlySet<ConnectionState> = new Set<ConnectionState>(['connected', 'reading', 'writing']);
const TYPE_ICONS: Record<string, LucideIcon> = {
  usb: Usb,
  bluetooth: Bluetooth,
  wifi: Wifi,
  serial: Cable,
  pty: SquareTerminal,
};
/** What the list calls a port's kind; the core's pseudo-terminal is the simulator's way in. */
const kindName = (a: AdapterEntry) => (a.kind === 'pty' ? 'virtual' : (a.kind ?? a.type));

const firstLine = (name: string) => name.split('\n')[0];
const optionLabel = (a: AdapterEntry) => `${firstLine(a.name)} — ${a.port ?? a.type.toUpperCase()}`;

function Card({ icon: Icon, title, children }: { icon: LucideIcon; title: string; children: ReactNode }) {
  return (
    <section aria-labelledby={`settings-${title}`} className="rounded-2xl border border-border bg-surface p-5 md:p-6">
      <h2 id={`settings-${title}`} className="mb-4 flex items-center gap-2 text-lg font-semibold text-white">
        <Icon className="size-5 text-ford-blue-text" aria-hidden /> {title}
      </h2>
      {children}
    </section>
  );
}

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';
const secondaryButton = `${buttonBase} border border-border bg-surface-elevated text-gray-200 hover:bg-surface-hover`;

/** The select's entry for a held adapter the list does not show. */
const IN_USE_ID = 'in-use';

export function SettingsPage({ api = shellApi }: { api?: ShellApi }) {
  const { showToast } = useToast();
  const version = useAppVersion(api);
  const { ask, dialog: question } = useAsk(api);
  const [adapters, setAdapters] = useState<AdapterEntry[]>([]);
  const [selectedId, setSelectedId] = useState(() => connectionService.getCurrentAdapter()?.id ?? '');
  const [state, setState] = useState<ConnectionState>(() => connectionService.getState());
  const [scanning, setScanning] = useState(false);
  const [autoBackup, setAutoBackup] = useState(() => getPreferences().autoBackup);

  const busy = state === 'connecting' || state === 'reconnecting';
  const operational = OPERATIONAL.has(state);
  // A lost adapter is still the core's: it reconnects by itself, and the user may disconnect.
  const held = operational || state === 'lost';

  const scan = useCallback(async (): Promise<AdapterEntry[]> => {
    setScanning(true);
    try {
      const found = await connectionService.detectAdapters();
      setAdapters(found);
      return found;
    } finally {
      setScanning(false);
    }
  }, []);

  useEffect(() => {
    const off = connectionService.onStateChange((next) => {
      setState(next);
      const current = connectionService.getCurrentAdapter();
      if (current) setSelectedId(current.id);
    });
    scan().catch((e: unknown) => console.error('Failed to detect adapters:', e));
    return off;
  }, [scan]);

  const refresh = async () => {
    try {
      const found = await scan();
      showToast('success', `Found ${found.length} adapter${found.length === 1 ? '' : 's'}`);
    } catch {
      showToast('error', 'Failed to detect adapters');
    }
  };

  const connect = async () => {
    const adapter = adapters.find((a) => a.id === selectedId);
    if (!adapter) {
      showToast('error', 'Please select an adapter first');
      return;
    }
    try {
      await connectionService.connect(adapter);
      showToast('success', `Connected to ${firstLine(adapter.name)}`);
    } catch (e) {
      showToast('error', e instanceof Error && e.message ? e.message : 'Failed to connect to adapter');
    }
  };

  const disconnect = async () => {
    try {
      await connectionService.disconnect();
      showToast('success', 'Disconnected from adapter');
    } catch {
      showToast('error', 'Failed to disconnect');
    }
  };

  useEffect(() => onPreferencesChange((prefs) => setAutoBackup(prefs.autoBackup)), []);

  // The switch decides whether the interface's writes ask the core for a backup first.
  const toggleAutoBackup = () => {
    const on = !autoBackup;
    setPreferences({ autoBackup: on });
    if (on) showToast('success', 'Automatic backups enabled');
    else showToast('warning', 'Automatic backups disabled - Make sure to backup manually!');
  };

  const checkForUpdates = async () => {
    showToast('info', 'Checking for updates...');
    try {
      const offer = await api.checkForUpdate();
      if (!offer) {
        showToast('success', "You're on the latest version!");
        return;
      }
      showToast('success', `Update available: v${offer.version}. Downloading...`);
      if (await askToUpdate(ask, offer.version)) {
        await api.downloadAndInstall(() => undefined);
        await api.relaunch();
      }
    } catch (e) {
      if (e instanceof UpdatesNotConfigured) {
        showToast('info', 'Updates are not configured for this build');
        return;
      }
      console.error('Update check failed:', e);
      showToast('error', 'Could not check for updates. Try again later.');
    }
  };

  const current = connectionService.getCurrentAdapter();
  // While an adapter is held its entry is the one shown, marked "in use": the listed entry of the
  // same adapter (or port), else an entry of its own.
  const portInUse = held ? (current?.port ?? connectionService.getLinkState()?.port ?? null) : null;
  const inUse = held
    ? (adapters.find((a) => current && a.id === current.id) ?? adapters.find((a) => portInUse && a.port === portInUse))
    : undefined;
  const heldOnly = held && !inUse;
  const shownId = held ? (inUse?.id ?? IN_USE_ID) : selectedId;
  const heldLabel = portInUse ?? (current ? firstLine(current.name) : 'Adapter');

  return (
    <div className="mx-auto max-w-4xl space-y-6 p-4 md:p-8">
      <header>
        <h1 className="flex items-center gap-3 text-2xl font-bold text-white md:text-3xl">
          <Settings className="size-7 text-ford-blue-text" aria-hidden /> Settings
        </h1>
        <p className="mt-1 text-gray-400">Configure adapter connection and application preferences</p>
      </header>

      <Card icon={Plug} title="OBD Adapter">
        <div className="space-y-5">
          <div className="flex flex-wrap items-center justify-between gap-3">
            {operational && current ? (
              <p data-testid="settings-connected" className="flex items-center gap-2 text-sm font-medium text-safety-green">
                <span className="size-2 rounded-full bg-safety-green" aria-hidden />
                Connected to {firstLine(current.name)}
              </p>
            ) : state === 'lost' ? (
              <p data-testid="settings-lost" className="flex items-center gap-2 text-sm font-medium text-risk-red">
                <span className="size-2 rounded-full bg-risk-red" aria-hidden />
                Connection lost: waiting for the adapter to come back
              </p>
            ) : (
              <span />
            )}
            <button type="button" onClick={() => void refresh()} disabled={scanning || busy} className={secondaryButton}>
              <RefreshCw className={`size-4 ${scanning ? 'animate-spin' : ''}`} aria-hidden />
              {scanning ? 'Scanning...' : 'Refresh Adapters'}
            </button>
          </div>

          <label className="block">
            <span className="mb-1.5 block text-sm font-medium text-gray-300">Select Adapter</span>
            <select
              value={shownId}
              onChange={(e) => setSelectedId(e.target.value)}
              disabled={held || busy}
              className="w-full rounded-lg border border-border bg-surface-elevated px-3 py-2 text-sm text-gray-100 disabled:opacity-60"
            >
              {!held && <option value="">Choose an adapter...</option>}
              {heldOnly && <option value={IN_USE_ID}>{`${heldLabel} (in use)`}</option>}
              {adapters.map((a) => (
                <option key={a.id} value={a.id}>
                  {a === inUse ? `${optionLabel(a)} (in use)` : optionLabel(a)}
                </option>
              ))}
            </select>
          </label>

          <div>
            <p className="mb-2 text-sm font-medium text-gray-300">Available Adapters:</p>
            {adapters.length === 0 ? (
              <p className="rounded-lg border border-dashed border-border p-4 text-sm text-gray-500">
                No adapters detected. Make sure your OBD adapter is plugged in and try refreshing.
              </p>
            ) : (
              <ul className="space-y-2" aria-label="Available adapters">
                {adapters.map((a) => {
                  const Icon = TYPE_ICONS[a.kind ?? a.type] ?? Usb;
                  return (
                    <li
                      key={a.id}
                      className={`flex items-center gap-3 rounded-lg border p-3 ${
                        a.id === shownId ? 'border-ford-blue-light/60 bg-ford-blue/15' : 'border-border bg-surface-elevated'
                      }`}
                    >
                      <Icon className="size-5 shrink-0 text-ford-blue-text" aria-hidden />
                      <div className="min-w-0 flex-1">
                        <p className="truncate text-sm font-medium text-gray-100">{firstLine(a.name)}</p>
                        {a.port && <p className="truncate font-mono text-xs text-gray-500">{a.port}</p>}
                      </div>
                      <span className="text-xs tracking-wide text-gray-500 uppercase">{kindName(a)}</span>
                      {a.accessible === false && (
                        <span
                          className="rounded-full bg-warning-yellow/15 px-2 py-0.5 text-xs font-medium text-warning-yellow"
                          title="Your user may not open this port. Connecting to it tells what to do."
                        >
                          No access
                        </span>
                      )}
                      {(a === inUse || a.connected) && (
                        <span className="rounded-full bg-safety-green/15 px-2 py-0.5 text-xs font-medium text-safety-green">
                          In use
                        </span>
                      )}
                    </li>
                  );
                })}
              </ul>
            )}
          </div>

          {held ? (
            <button
              type="button"
              onClick={() => void disconnect()}
              className={`${buttonBase} w-full border border-risk-red/40 bg-risk-red/10 text-red-300 hover:bg-risk-red/20`}
            >
              <Unplug className="size-4" aria-hidden /> Disconnect Adapter
            </button>
          ) : (
            <button
              type="button"
              onClick={() => void connect()}
              disabled={!selectedId || busy}
              className={`${buttonBase} w-full bg-ford-blue text-white hover:bg-ford-blue-light`}
            >
              {busy ? (
                <>
                  <LoaderCircle className="size-4 animate-spin" aria-hidden /> Connecting to Adapter...
                </>
              ) : (
                <>
                  <Plug className="size-4" aria-hidden /> Connect to Adapter
                </>
              )}
            </button>
          )}
        </div>
      </Card>

      <Card icon={Palette} title="Appearance">
        <div className="flex items-center justify-between gap-4">
          <p className="text-sm font-medium text-gray-300">Theme</p>
          <p className="text-sm text-gray-100" data-testid="settings-theme">
            Dark
          </p>
        </div>
        <p className="mt-2 text-xs text-gray-500">Kestrune is designed with a dark theme optimized for automotive environments</p>
      </Card>

      <Card icon={ShieldCheck} title="Safety">
        <div className="flex items-center justify-between gap-4">
          <div>
            <p className="text-sm font-medium text-gray-100">Automatic Backups</p>
            <p className="text-xs text-gray-500">Create backup before every modification</p>
          </div>
          <button
            type="button"
            role="switch"
            aria-checked={autoBackup}
            aria-label="Toggle automatic backups"
            onClick={toggleAutoBackup}
            className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${autoBackup ? 'bg-safety-green' : 'bg-border'}`}
          >
            <span
              aria-hidden
              className={`absolute top-0.5 left-0.5 size-5 rounded-full bg-white shadow transition-transform ${
                autoBackup ? 'translate-x-5' : ''
              }`}
            />
          </button>
        </div>
        <p className="mt-4 rounded-lg border border-gold/30 bg-gold/10 p-3 text-xs text-gold-light">
          <strong>Recommended:</strong> Always keep automatic backups enabled. This ensures you can restore your vehicle
          configuration if anything goes wrong.
        </p>
      </Card>

      <Card icon={Info} title="About Kestrune">
        <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-2 text-sm">
          <dt className="text-gray-500">Version</dt>
          <dd className="font-mono text-gray-100" data-testid="settings-version">
            {version}
          </dd>
          <dt className="text-gray-500">Tagline</dt>
          <dd className="text-gray-100">The modern alternative to FORScan.</dd>
        </dl>
        <p className="mt-4 text-sm text-gray-400">
          Kestrune is the modern alternative to FORScan — safer, cross-platform, and easier than YouTube tutorials.
          Professional vehicle coding made accessible.
        </p>
        <div className="mt-4 flex flex-wrap gap-3">
          <button type="button" onClick={() => void checkForUpdates()} className={secondaryButton}>
            <RefreshCw className="size-4" aria-hidden /> Check for Updates
          </button>
          <button
            type="button"
            onClick={() => showToast('info', 'Documentation will open in your browser')}
            className={secondaryButton}
          >
            <BookOpen className="size-4" aria-hidden /> View Documentation
          </button>
        </div>
      </Card>
      {question}
    </div>
  );
}

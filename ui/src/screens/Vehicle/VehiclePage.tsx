import { useState, type FormEvent, type ReactNode } from 'react';
import {
  BadgeCheck,
  Car,
  CircleCheck,
  CircleHelp,
  CircleX,
  Cpu,
  Info,
  ListChecks,
  Plug,
  Search,
  TriangleAlert,
  type LucideIcon,
} from 'lucide-react';
import { ConnectionBadge } from '../../components/ConnectionBadge';
import { VehicleOutline } from '../../components/VehicleOutline';
import type { AdapterDetails, ConnectionState, VehicleRecord } from '../../services/connectionService';
import {
  cleanVinInput,
  formatVoltage,
  isSupportedModel,
  useAdapterDetails,
  useConnectionSnapshot,
  voltageWarning,
  VIN_LENGTH,
} from '../../services/vehicleProfile';
import { decodeVIN, isValidVIN } from '../../services/vin';
import { useToast } from '../../shell/toast';

const FEATURES: { name: string; note: string; available: boolean }[] = [
  { name: 'Module Programming', note: 'Write configurations to vehicle modules', available: true },
  { name: 'As-Built Editor', note: 'Edit module hex codes directly', available: true },
  { name: 'One-Click Mods', note: 'Apply mods without manual coding', available: true },
  { name: 'Automatic Backups', note: 'Save configurations before changes', available: true },
  { name: 'Live Module Reading', note: 'Read current module configurations', available: true },
];

const VEHICLES = [
  { model: 'F-150', years: '2015+', trims: 'all trims' },
  { model: 'Bronco', years: '2021+', trims: 'all models' },
  { model: 'Maverick', years: '2022+', trims: 'all trims' },
  { model: 'Explorer', years: '2020+', trims: 'all trims' },
  { model: 'Ranger', years: '2019+', trims: 'all trims' },
];

const ADAPTERS: { name: string; kind: string; recommended?: boolean }[] = [
  { name: 'OBDLink EX', kind: 'USB', recommended: true },
  { name: 'vLinker FS', kind: 'Bluetooth' },
  { name: 'OBDLink MX+', kind: 'Bluetooth' },
];

const GETTING_STARTED = [
  'Make sure your adapter is compatible and properly connected',
  'Vehicle must be in accessory mode (key on, engine off)',
  'Some mods may require specific hardware configurations',
  'Always create a backup before making changes',
];

const panel = 'rounded-2xl border border-border bg-surface p-5 md:p-6';

function Card({ icon: Icon, title, children }: { icon: LucideIcon; title: string; children: ReactNode }) {
  const id = `vehicle-${title.replace(/\s+/g, '-').toLowerCase()}`;
  return (
    <section aria-labelledby={id} className={panel}>
      <h2 id={id} className="mb-4 flex items-center gap-2 text-lg font-semibold text-white">
        <Icon className="size-5 text-ford-blue-text" aria-hidden /> {title}
      </h2>
      {children}
    </section>
  );
}

export function VehiclePage() {
  const { state, vehicle } = useConnectionSnapshot();
  const adapter = useAdapterDetails();

  return (
    <div className="mx-auto max-w-6xl space-y-6 p-4 md:p-8">
      <header>
        <h1 className="flex items-center gap-3 text-2xl font-bold text-white md:text-3xl">
          <Car className="size-7 text-ford-blue-text" aria-hidden /> Vehicle Profile
        </h1>
        <p className="mt-1 text-gray-400">Complete vehicle information and capability overview</p>
      </header>

      {vehicle && <VehicleHero state={state} vehicle={vehicle} adapter={adapter} />}

      <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">
        <Card icon={Info} title="Vehicle Information">
          {vehicle ? <VehicleDetails vehicle={vehicle} adapter={adapter} /> : <VinCheck />}
        </Card>
        <Card icon={ListChecks} title="Supported Features">
          <ul className="space-y-3">
            {FEATURES.map((f) => (
              <li key={f.name} className="flex items-start gap-3">
                {f.available ? (
                  <CircleCheck className="mt-0.5 size-5 shrink-0 text-safety-green" aria-label="Available" />
                ) : (
                  <CircleX className="mt-0.5 size-5 shrink-0 text-gray-500" aria-label="Not available" />
                )}
                <div>
                  <p className={`text-sm font-medium ${f.available ? 'text-gray-100' : 'text-gray-400'}`}>{f.name}</p>
                  <p className="text-xs text-gray-500">{f.note}</p>
                </div>
              </li>
            ))}
          </ul>
        </Card>
        <Card icon={Car} title="Supported Vehicles">
          <ul className="space-y-2 text-sm text-gray-300">
            {VEHICLES.map((v) => (
              <li key={v.model}>
                <strong className="font-semibold text-white">{v.model}:</strong> {v.years} ({v.trims})
              </li>
            ))}
          </ul>
          <p className="mt-4 text-xs text-gray-500">
            More vehicles supported. Check with your specific VIN for confirmation.
          </p>
        </Card>
        <Card icon={Plug} title="Supported Adapters">
          <ul className="space-y-2 text-sm text-gray-300">
            {ADAPTERS.map((a) => (
              <li key={a.name} className="flex flex-wrap items-center gap-x-2 gap-y-1">
                <span>
                  <strong className="font-semibold text-white">{a.name}:</strong> {a.kind}
                </span>
                {a.recommended && (
                  <span className="rounded-full bg-safety-green/15 px-2 py-0.5 text-xs font-medium text-safety-green">
                    Recommended
                  </span>
                )}
              </li>
            ))}
          </ul>
          <p className="mt-4 rounded-lg border border-ford-blue-light/40 bg-ford-blue/15 p-3 text-xs text-gray-300">
            <strong className="text-white">Note:</strong> Some features may vary by model year and trim level. Check
            individual mod compatibility before applying.
          </p>
        </Card>
      </div>

      <section aria-labelledby="vehicle-getting-started" className="rounded-2xl border border-gold/30 bg-surface p-5 md:p-6">
        <h2 id="vehicle-getting-started" className="mb-3 text-lg font-semibold text-white">
          Getting Started
        </h2>
        <ul className="grid grid-cols-1 gap-2 text-sm text-gray-300 md:grid-cols-2">
          {GETTING_STARTED.map((line) => (
            <li key={line} className="flex items-start gap-2">
              <span className="mt-2 size-1.5 shrink-0 rounded-full bg-gold" aria-hidden />
              {line}
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}

function CompatibilityBadge({ model }: { model: string }) {
  return isSupportedModel(model) ? (
    <span className="inline-flex items-center gap-1.5 rounded-full bg-safety-green/15 px-3 py-1 text-xs font-medium text-safety-green">
      <BadgeCheck className="size-4" aria-hidden /> Fully Compatible
    </span>
  ) : (
    <span className="inline-flex items-center gap-1.5 rounded-full border border-border bg-surface-elevated px-3 py-1 text-xs font-medium text-gray-400">
      <CircleHelp className="size-4" aria-hidden /> Compatibility not confirmed
    </span>
  );
}

function VehicleHero({
  state,
  vehicle,
  adapter,
}: {
  state: ConnectionState;
  vehicle: VehicleRecord;
  adapter: AdapterDetails | null;
}) {
  const facts: [string, string | undefined][] = [
    ['Engine', vehicle.engine],
    ['Drivetrain', vehicle.drivetrain],
    ['Cab', vehicle.cabStyle],
  ];
  return (
    <section
      aria-label="Connected vehicle"
      className={`${panel} bg-linear-to-br from-ford-blue/25 via-surface to-surface`}
    >
      <div className="flex flex-col gap-6 sm:flex-row sm:items-center">
        <div className="min-w-0 flex-1 space-y-3">
          <ConnectionBadge state={state} />
          <div>
            <h2 className="text-3xl font-bold tracking-tight text-white">
              {vehicle.year} {vehicle.model}
            </h2>
            <p className="mt-1 text-lg text-gray-300">{vehicle.trim}</p>
          </div>
          <div className="space-y-1 text-sm text-gray-400">
            {facts.map(([label, value]) =>
              value ? (
                <p key={label}>
                  {label}: <span className="text-gray-200">{value}</span>
                </p>
              ) : null,
            )}
            <p className="font-mono break-all">
              VIN: <span className="text-gray-200">{vehicle.vin}</span>
            </p>
          </div>
          <div className="flex flex-wrap items-center gap-3">
            <CompatibilityBadge model={vehicle.model} />
            {adapter && (
              <span data-testid="hero-adapter" className="font-mono text-sm text-gray-300">
                {formatVoltage(adapter.voltage)} <span className="text-gray-600">·</span> {adapter.activeBus}
              </span>
            )}
          </div>
        </div>
        <VehicleOutline className="w-full max-w-64 shrink-0 self-center text-ford-blue-text/80 sm:w-52 sm:max-w-none lg:w-96" />
      </div>
    </section>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <dt className="text-gray-500">{label}</dt>
      <dd className="min-w-0 break-words text-gray-100">{children}</dd>
    </>
  );
}

function VehicleDetails({ vehicle, adapter }: { vehicle: VehicleRecord; adapter: AdapterDetails | null }) {
  const warning = adapter ? voltageWarning(adapter.voltage) : null;
  return (
    <div className="space-y-5">
      <dl className="grid grid-cols-[7rem_1fr] gap-x-4 gap-y-2 text-sm">
        <Row label="Year">{vehicle.year}</Row>
        <Row label="Make">{vehicle.make}</Row>
        <Row label="Model">{vehicle.model}</Row>
        <Row label="Trim">{vehicle.trim}</Row>
        <Row label="VIN Number">
          <span className="font-mono break-all">{vehicle.vin}</span>
        </Row>
      </dl>
      {adapter && (
        <div>
          <h3 className="mb-2 flex items-center gap-2 text-sm font-semibold text-white">
            <Cpu className="size-4 text-ford-blue-text" aria-hidden /> Adapter Status
          </h3>
          <dl className="grid grid-cols-[7rem_1fr] gap-x-4 gap-y-2 text-sm" aria-label="Adapter Status">
            <Row label="Firmware">
              <span className="font-mono">{adapter.firmwareVersion}</span>
            </Row>
            <Row label="Voltage">
              <span data-testid="adapter-voltage" className="font-mono">
                {formatVoltage(adapter.voltage)}
              </span>
            </Row>
            <Row label="Active Bus">
              <span className="font-mono">{adapter.activeBus}</span>
            </Row>
          </dl>
          {warning && (
            <p
              role="alert"
              data-level={warning.level}
              className={`mt-3 flex items-start gap-2 rounded-lg border p-3 text-sm ${
                warning.level === 'critical'
                  ? 'border-risk-red/40 bg-risk-red/10 text-red-300'
                  : 'border-warning-yellow/40 bg-warning-yellow/10 text-yellow-200'
              }`}
            >
              <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
              {warning.text}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

function VinCheck() {
  const { showToast } = useToast();
  const [vin, setVin] = useState('');

  // The offline decoding answers at once, so there is no "checking" phase to show.
  const check = (event?: FormEvent) => {
    event?.preventDefault();
    if (vin.length !== VIN_LENGTH) {
      showToast('error', 'VIN must be exactly 17 characters');
      return;
    }
    if (!isValidVIN(vin)) {
      showToast('error', 'Invalid VIN format. VIN cannot contain I, O, or Q.');
      return;
    }
    const decoded = decodeVIN(vin);
    const name = `${decoded.year} ${decoded.model}`;
    if (isSupportedModel(decoded.model)) {
      showToast('success', `${name} is compatible with Kestrune!`);
    } else {
      showToast('warning', `${name} detected. Some features may be limited. Connect adapter for full compatibility check.`);
    }
  };

  return (
    <div className="space-y-4">
      <div>
        <p className="font-medium text-gray-100">No Vehicle Connected</p>
        <p className="mt-1 text-sm text-gray-400">
          Connect your OBD adapter in Settings for automatic detection, or manually enter your VIN below.
        </p>
      </div>
      <form onSubmit={check} className="space-y-3">
        <label className="block">
          <span className="mb-1.5 block text-sm font-medium text-gray-300">VIN Number (17 characters)</span>
          <input
            type="text"
            value={vin}
            onChange={(e) => setVin(cleanVinInput(e.target.value))}
            placeholder="1FTFW1E50NFA12345"
            autoComplete="off"
            spellCheck={false}
            aria-describedby="vin-count"
            className="w-full rounded-lg border border-border bg-surface-elevated px-3 py-2 font-mono tracking-wider text-gray-100 placeholder:text-gray-600 focus:border-ford-blue-light focus:outline-none"
          />
        </label>
        <p id="vin-count" className="text-xs text-gray-500">
          {vin.length}/17 characters
        </p>
        <button
          type="submit"
          disabled={vin.length !== VIN_LENGTH}
          className="inline-flex w-full items-center justify-center gap-2 rounded-lg bg-ford-blue px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-ford-blue-light disabled:cursor-not-allowed disabled:opacity-50"
        >
          <Search className="size-4" aria-hidden /> Check Compatibility
        </button>
      </form>
    </div>
  );
}

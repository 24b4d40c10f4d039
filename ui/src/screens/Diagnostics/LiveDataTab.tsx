import { useCallback, useEffect, useRef, useState } from 'react';
import { Activity, Circle, Download, ListPlus, Play, Square, Unplug } from 'lucide-react';
import { connectionService } from '../../services/connectionService';
import { errorMessage, type FordExtendedData, type SupportedPid } from '../../services/core';
import { diagnosticsService } from '../../services/diagnosticsService';
import {
  extraSamples,
  loadExtraPids,
  saveExtraPids,
  type ExtraSample,
  type LiveRow,
} from '../../services/liveExtras';
import { CONNECTION_LOST, lostReasonText } from '../../services/linkLoss';
import { downloadSessionCsv, liveRecorder, type LiveRecorder, type LiveSession } from '../../services/liveRecorder';
import { BarTile, DialGauge, gaugePids, isEmptyReading, tilePids } from './LiveGauges';
import { LiveFordPanel } from './LiveFordPanel';
import { LivePlotPanel, type PlotExtra } from './LivePlotPanel';
import { ExtraTile } from './LiveExtraTile';
import { LiveValuePicker } from './LiveValuePicker';

export const refreshRates = [
  { label: '100ms', ms: 100 },
  { label: '250ms', ms: 250 },
  { label: '500ms', ms: 500 },
  { label: '1s', ms: 1000 },
] as const;

const DEFAULT_RATE_MS = 500;
const FORD_PERIOD_MS = 1000;
/** The live plot keeps the last minute at the fastest rate. */
const STREAM_WINDOW = 600;
const RATE_WINDOW_MS = 5000;

/** Readings per second over the completion times given (oldest first); null until two are known. */
export function reachedRate(times: readonly number[]): number | null {
  if (times.length < 2) return null;
  const span = times[times.length - 1] - times[0];
  return span > 0 ? ((times.length - 1) * 1000) / span : null;
}

interface LinkLoss {
  lost: boolean;
  reason: string;
  port: string | null;
}

function readLinkLoss(): LinkLoss {
  const link = connectionService.getLinkState();
  return {
    lost: connectionService.getState() === 'lost',
    reason: lostReasonText(link?.lostReason),
    port: link?.port ?? null,
  };
}

/** Whether the adapter link is lost now, and why; follows the connection service. */
function useLinkLoss(): LinkLoss {
  const [loss, setLoss] = useState(readLinkLoss);
  useEffect(() => connectionService.onStateChange(() => setLoss(readLinkLoss())), []);
  return loss;
}

const buttonBase =
  'inline-flex items-center justify-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50';

export function LiveDataTab({ recorder = liveRecorder }: { recorder?: LiveRecorder }) {
  const [running, setRunning] = useState(false);
  const [rate, setRate] = useState(DEFAULT_RATE_MS);
  const [live, setLive] = useState<LiveRow | null>(null);
  const [ford, setFord] = useState<FordExtendedData | null>(null);
  const [fordOpen, setFordOpen] = useState(true);
  const [recording, setRecording] = useState(false);
  const [recorded, setRecorded] = useState(0);
  const [session, setSession] = useState<LiveSession | null>(null);
  const [samples, setSamples] = useState(0);
  const [stream, setStream] = useState<readonly LiveRow[]>([]);
  const [reached, setReached] = useState<number | null>(null);
  const [extraPids, setExtraPids] = useState<readonly string[]>(loadExtraPids);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [supported, setSupported] = useState<SupportedPid[] | null>(null);
  const [supportedLoading, setSupportedLoading] = useState(false);
  const [supportedError, setSupportedError] = useState<string | null>(null);
  const loss = useLinkLoss();
  // The reading loop asks for what is chosen at the time of each cycle.
  const extrasRef = useRef<readonly string[]>(extraPids);
  extrasRef.current = extraPids;
  const names = useRef(new Map<string, string>());

  const mounted = useRef(true);
  // Answers that arrive after a stop belong to a finished run and are dropped.
  const run = useRef(0);
  // One reading is a dozen requests to the vehicle: a tick that finds the previous read of its
  // kind still running is skipped, so requests never pile up on a slow link.
  const liveBusy = useRef(false);
  const fordBusy = useRef(false);
  const liveTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const fordTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const answered = useRef<number[]>([]);

  const finishRecording = useCallback(() => {
    setSession(recorder.stop());
    setRecording(false);
  }, [recorder]);

  const take = useCallback(
    (reading: LiveRow) => {
      const now = Date.now();
      answered.current = [...answered.current.filter((t) => now - t < RATE_WINDOW_MS), now];
      setReached(reachedRate(answered.current));
      setLive(reading);
      if (isEmptyReading(reading)) return;
      setSamples((n) => n + 1);
      setStream((rows) => [...rows.slice(-(STREAM_WINDOW - 1)), reading]);
      if (recorder.recording && recorder.add(reading)) {
        setRecorded(recorder.readings.length);
        if (recorder.full) finishRecording();
      }
    },
    [recorder, finishRecording],
  );

  const readLive = useCallback(async () => {
    if (liveBusy.current) return;
    liveBusy.current = true;
    const mine = run.current;
    try {
      const reading = await diagnosticsService.readLiveData();
      if (!mounted.current || mine !== run.current) return;
      // The chosen extra values: one request for all of them, after the live reading of the same cycle.
      const pids = extrasRef.current;
      if (pids.length === 0) {
        take(reading);
        return;
      }
      let extras: ExtraSample[];
      try {
        extras = extraSamples(await diagnosticsService.readPids(pids), names.current);
      } catch (e) {
        const problem = errorMessage(e);
        extras = pids.map((pid) => ({ key: `${pid}:0`, label: names.current.get(pid) ?? `PID ${pid}`, unit: '', value: null, problem }));
      }
      if (mounted.current && mine === run.current) take({ ...reading, extras });
    } catch (e) {
      if (mounted.current) console.error('Live data read failed:', e);
    } finally {
      liveBusy.current = false;
    }
  }, [take]);

  const readFord = useCallback(async () => {
    if (fordBusy.current) return;
    fordBusy.current = true;
    const mine = run.current;
    try {
      const reading = await diagnosticsService.readFordExtendedData();
      if (mounted.current && mine === run.current) setFord(reading);
    } catch (e) {
      if (mounted.current) console.error('Ford Extended read failed:', e);
    } finally {
      fordBusy.current = false;
    }
  }, []);

  const clearTimers = () => {
    if (liveTimer.current) clearInterval(liveTimer.current);
    if (fordTimer.current) clearInterval(fordTimer.current);
    liveTimer.current = fordTimer.current = null;
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimers();
      // Leaving the tab ends a recording and throws it away.
      if (recorder.recording) recorder.stop();
    };
  }, [recorder]);

  const startTimers = (ms: number) => {
    clearTimers();
    void readLive();
    void readFord();
    liveTimer.current = setInterval(() => void readLive(), ms);
    fordTimer.current = setInterval(() => void readFord(), FORD_PERIOD_MS);
  };

  const start = () => {
    run.current += 1;
    answered.current = [];
    setReached(null);
    setSamples(0);
    setRunning(true);
    // Started while the link is lost, it waits for the adapter like a paused run.
    if (!loss.lost) startTimers(rate);
  };

  // The vehicle cannot answer while the adapter is gone: asking it would only fail (or come back
  // empty), so the run pauses, drops answers still on their way, and goes on by itself once the
  // core has the adapter back.
  useEffect(() => {
    if (!running) return;
    if (loss.lost) {
      run.current += 1;
      clearTimers();
      answered.current = [];
      setReached(null);
    } else if (!liveTimer.current) {
      startTimers(rate);
    }
    // Only the link's changes pause or resume; start, stop and the rate handle their own timers.
  }, [loss.lost]);

  const stop = () => {
    run.current += 1;
    clearTimers();
    setRunning(false);
  };

  const chooseRate = (ms: number) => {
    setRate(ms);
    if (!running) return;
    // The reached rate is measured afresh against the new period.
    answered.current = [];
    setReached(null);
    // A paused run picks the new rate up when it resumes.
    if (!liveTimer.current) return;
    clearInterval(liveTimer.current);
    liveTimer.current = setInterval(() => void readLive(), ms);
  };

  const startRecording = () => {
    recorder.start();
    setRecorded(0);
    setSession(null);
    setRecording(true);
  };

  const openPicker = async () => {
    const open = !pickerOpen;
    setPickerOpen(open);
    if (!open || supported || supportedLoading) return;
    setSupportedLoading(true);
    setSupportedError(null);
    try {
      const answer = await diagnosticsService.readSupportedPids();
      for (const p of answer.pids) if (p.name) names.current.set(p.pid, p.name);
      if (mounted.current) setSupported(answer.pids);
    } catch (e) {
      if (mounted.current) setSupportedError(errorMessage(e));
    } finally {
      if (mounted.current) setSupportedLoading(false);
    }
  };

  const chooseExtras = (pids: readonly string[]) => {
    setExtraPids(pids);
    saveExtraPids(pids);
  };
  const toggleExtra = (pid: string) =>
    chooseExtras(extraPids.includes(pid) ? extraPids.filter((p) => p !== pid) : [...extraPids, pid]);

  const exportCsv = () => {
    if (session) downloadSessionCsv(session);
  };

  const empty = live !== null && isEmptyReading(live);
  // Only what is still chosen is shown; a recording keeps what it read.
  const shownExtras = (live?.extras ?? []).filter((e) => extraPids.includes(e.key.split(':')[0]));
  const plotExtras: PlotExtra[] = shownExtras
    .filter((e) => typeof e.value === 'number' || typeof e.value === 'boolean')
    .map(({ key, label, unit }) => ({ key, label, unit }));

  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center gap-2 rounded-2xl border border-border bg-surface p-3">
        {running ? (
          <button type="button" onClick={stop} className={`${buttonBase} bg-risk-red-fill/90 text-white hover:bg-risk-red-fill`}>
            <Square className="size-4" aria-hidden /> Stop
          </button>
        ) : (
          <button type="button" onClick={start} className={`${buttonBase} bg-ford-blue text-white hover:bg-ford-blue-light`}>
            <Play className="size-4" aria-hidden /> Start Live Data
          </button>
        )}
        <div className="flex gap-1 rounded-lg border border-border p-0.5" role="group" aria-label="Refresh rate">
          {refreshRates.map((r) => (
            <button
              key={r.ms}
              type="button"
              aria-pressed={rate === r.ms}
              onClick={() => chooseRate(r.ms)}
              className={`rounded-md px-3 py-1 text-xs font-medium ${rate === r.ms ? 'bg-ford-blue text-white' : 'text-gray-400 hover:bg-surface-hover'}`}
            >
              {r.label}
            </button>
          ))}
        </div>
        <button
          type="button"
          aria-expanded={pickerOpen}
          onClick={() => void openPicker()}
          className={`${buttonBase} border border-border text-gray-200 hover:bg-surface-hover`}
        >
          <ListPlus className="size-4" aria-hidden /> Choose values{extraPids.length > 0 ? ` (${extraPids.length})` : ''}
        </button>
        {running &&
          (recording ? (
            <button type="button" onClick={finishRecording} className={`${buttonBase} border border-risk-red/60 text-risk-red hover:bg-surface-hover`}>
              <Square className="size-4" aria-hidden /> Stop Recording
            </button>
          ) : (
            <button type="button" onClick={startRecording} className={`${buttonBase} border border-border text-gray-200 hover:bg-surface-hover`}>
              <Circle className="size-4 fill-risk-red text-risk-red" aria-hidden /> Record
            </button>
          ))}
        {session && (
          <button type="button" onClick={exportCsv} className={`${buttonBase} border border-border text-gray-200 hover:bg-surface-hover`}>
            <Download className="size-4" aria-hidden /> Export CSV ({session.readings.length} samples)
          </button>
        )}
        <div className="ml-auto flex flex-wrap items-center gap-3 text-xs text-gray-400">
          {recording && (
            <span className="inline-flex items-center gap-1 text-risk-red" role="status">
              <Circle className="size-2 animate-pulse fill-risk-red" aria-hidden /> Recording: {recorded} samples
            </span>
          )}
          {running && <span>{samples} samples</span>}
          {running && (
            <span title="Readings per second actually completed over the last few seconds">
              Reached: {reached === null ? '—' : `${reached.toFixed(1)}/s`}
            </span>
          )}
        </div>
      </div>

      {pickerOpen && (
        <LiveValuePicker
          supported={supported}
          loading={supportedLoading}
          error={supportedError}
          chosen={extraPids}
          onToggle={toggleExtra}
          onClear={() => chooseExtras([])}
        />
      )}

      {session?.capped && (
        <p role="status" className="rounded-xl border border-warning-yellow/40 bg-warning-yellow/10 p-3 text-sm text-warning-yellow">
          Recording stopped at its limit of {recorder.cap} samples (one hour at the fastest rate). Everything recorded
          up to it is kept.
        </p>
      )}

      {running && loss.lost && (
        <div role="status" className="flex items-center gap-3 rounded-2xl border border-risk-red/40 bg-risk-red/10 p-6">
          <Unplug className="size-6 shrink-0 text-risk-red" aria-hidden />
          <div>
            <p className="font-semibold text-white">{CONNECTION_LOST}</p>
            <p className="text-sm text-gray-300">{loss.reason}</p>
            <p className="text-sm text-gray-400">
              Live data is paused and resumes by itself when the adapter is back
              {loss.port ? ` on ${loss.port}` : ''}.
            </p>
          </div>
        </div>
      )}

      {live &&
        !loss.lost &&
        (empty ? (
          <div role="status" className="flex items-center gap-3 rounded-2xl border border-border bg-surface p-6">
            <Unplug className="size-6 text-warning-yellow" aria-hidden />
            <div>
              <p className="font-semibold text-white">No data from the engine module</p>
              <p className="text-sm text-gray-400">
                The adapter answered, but no value could be read. Check that the ignition is on and the adapter is on
                the engine's network.
              </p>
            </div>
          </div>
        ) : (
          <>
            <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
              {gaugePids.map((def) => (
                <DialGauge key={def.key} def={def} value={live[def.key]} />
              ))}
            </div>
            <div className="grid grid-cols-2 gap-3 md:grid-cols-3 lg:grid-cols-5">
              {tilePids.map((def) => (
                <BarTile key={def.key} def={def} value={live[def.key]} />
              ))}
            </div>
            {shownExtras.length > 0 && (
              <div className="grid grid-cols-2 gap-3 md:grid-cols-3 lg:grid-cols-4" role="list" aria-label="Chosen values">
                {shownExtras.map((e) => (
                  <ExtraTile key={e.key} sample={e} />
                ))}
              </div>
            )}
          </>
        ))}

      {(stream.length > 0 || session) && <LivePlotPanel stream={stream} session={session} onExport={exportCsv} extras={plotExtras} />}

      {ford && !loss.lost && <LiveFordPanel data={ford} open={fordOpen} onToggle={() => setFordOpen((o) => !o)} />}

      {!live && !ford && !running && (
        <div className="flex flex-col items-center rounded-2xl border border-border bg-surface p-10 text-center">
          <Activity className="mb-3 size-10 text-ford-blue-text" aria-hidden />
          <h2 className="mb-2 text-lg font-semibold text-white">Live Data Monitor</h2>
          <p className="max-w-md text-sm text-gray-400">
            Stream real-time PID data from your vehicle. Includes RPM, temperatures, fuel trims, and more. Record
            sessions and export to CSV for analysis.
          </p>
        </div>
      )}
    </div>
  );
}

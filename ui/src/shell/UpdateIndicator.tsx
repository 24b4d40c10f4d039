import { useCallback, useEffect, useRef, useState } from 'react';
import { CircleAlert, CircleCheck, Download, LoaderCircle, RefreshCw } from 'lucide-react';
import { isDesktopShell } from '../services/core';
import { askToUpdate, shellApi, UpdatesNotConfigured, type DownloadEvent, type ShellApi } from './shellApi';
import { useAsk } from './useAsk';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'up-to-date' | 'error';

export const FIRST_CHECK_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 30 * 60_000;
const UP_TO_DATE_SHOWN_MS = 5_000;
const ERROR_SHOWN_MS = 8_000;

interface Props {
  api?: ShellApi;
  enabled?: boolean;
}

export function UpdateIndicator({ api = shellApi, enabled = isDesktopShell() }: Props) {
  const [status, setStatus] = useState<UpdateStatus>('idle');
  const [version, setVersion] = useState('');
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState('');
  const statusRef = useRef(status);
  statusRef.current = status;
  const resetTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  const { ask, dialog: question } = useAsk(api);

  const returnToIdleAfter = useCallback((ms: number) => {
    clearTimeout(resetTimer.current);
    resetTimer.current = setTimeout(() => mounted.current && setStatus('idle'), ms);
  }, []);

  const install = useCallback(async () => {
    setStatus('downloading');
    setProgress(0);
    let total = 0;
    let downloaded = 0;
    await api.downloadAndInstall((e: DownloadEvent) => {
      if (!mounted.current) return;
      if (e.event === 'Started') total = e.contentLength ?? 0;
      else if (e.event === 'Progress') {
        downloaded += e.chunkLength;
        if (total > 0) setProgress(Math.round((downloaded / total) * 100));
      } else setStatus('installing');
    });
    await api.relaunch();
  }, [api]);

  const check = useCallback(async () => {
    clearTimeout(resetTimer.current);
    setStatus('checking');
    setError('');
    try {
      const offer = await api.checkForUpdate();
      if (!mounted.current) return;
      if (!offer) {
        setStatus('up-to-date');
        returnToIdleAfter(UP_TO_DATE_SHOWN_MS);
        return;
      }
      setVersion(offer.version);
      setStatus('available');
      if (await askToUpdate(ask, offer.version)) await install();
    } catch (e) {
      if (e instanceof UpdatesNotConfigured) {
        // A build without an update server: nothing to show.
        if (mounted.current) setStatus('idle');
        return;
      }
      console.error('Update check failed:', e);
      if (!mounted.current) return;
      setError(e instanceof Error && e.message ? e.message : 'Update check failed');
      setStatus('error');
      returnToIdleAfter(ERROR_SHOWN_MS);
    }
  }, [api, ask, install, returnToIdleAfter]);

  useEffect(() => {
    mounted.current = true;
    if (!enabled) return;
    const first = setTimeout(() => void check(), FIRST_CHECK_DELAY_MS);
    const periodic = setInterval(() => {
      if (statusRef.current === 'idle' || statusRef.current === 'up-to-date') void check();
    }, CHECK_INTERVAL_MS);
    return () => {
      mounted.current = false;
      clearTimeout(first);
      clearInterval(periodic);
      clearTimeout(resetTimer.current);
    };
  }, [enabled, check]);

  if (!enabled || status === 'idle') return null;

  const panel = 'flex items-center gap-2 rounded-xl border bg-surface-elevated px-4 py-3 text-sm shadow-2xl shadow-black/60';
  return (
    <div className="fixed right-4 bottom-20 z-40 md:bottom-4" role="status" aria-label="Application update">
      {status === 'checking' && (
        <div className={`${panel} border-border text-gray-300`}>
          <RefreshCw className="size-4 animate-spin text-ford-blue-text" aria-hidden /> Checking for updates...
        </div>
      )}
      {status === 'up-to-date' && (
        <div className={`${panel} border-safety-green/40 text-gray-200`}>
          <CircleCheck className="size-4 text-safety-green" aria-hidden /> You're up to date
        </div>
      )}
      {status === 'available' && (
        <button
          type="button"
          onClick={() => void check()}
          className={`${panel} border-gold/50 font-medium text-gold hover:bg-surface-hover`}
        >
          <Download className="size-4" aria-hidden /> Update to v{version}
        </button>
      )}
      {status === 'downloading' && (
        <div className={`${panel} w-72 flex-col items-stretch border-border text-gray-200`}>
          <div className="flex items-center justify-between">
            <span className="flex items-center gap-2">
              <Download className="size-4 text-ford-blue-text" aria-hidden /> Downloading update...
            </span>
            <span className="font-mono text-xs">{progress}%</span>
          </div>
          <div className="h-1.5 overflow-hidden rounded-full bg-border-subtle" role="progressbar" aria-valuenow={progress} aria-valuemin={0} aria-valuemax={100}>
            <div className="h-full bg-ford-blue-light transition-[width]" style={{ width: `${progress}%` }} />
          </div>
        </div>
      )}
      {status === 'installing' && (
        <div className={`${panel} border-border text-gray-200`}>
          <LoaderCircle className="size-4 animate-spin text-gold" aria-hidden /> Installing... Restarting app
        </div>
      )}
      {status === 'error' && (
        <div className={`${panel} max-w-md border-risk-red/40 text-gray-200`}>
          <CircleAlert className="size-4 shrink-0 text-risk-red" aria-hidden /> {error}
        </div>
      )}
      {question}
    </div>
  );
}

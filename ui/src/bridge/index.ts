// The one way the interface talks to the core: command calls over the desktop bridge.

import type { CoreError, ErrorKind } from './types';

export * from './types';

export interface KestruneShellConfig {
  token: string;
  version: string;
}

declare global {
  interface Window {
    __KESTRUNE__?: KestruneShellConfig;
  }
}

interface Answer {
  id: number;
  ok: boolean;
  result?: unknown;
  error?: unknown;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: Error) => void;
}

/** True exactly when the page runs inside the desktop application. */
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && window.__KESTRUNE__ !== undefined;
}

/** Failure of a command as the core answered it: its message is the core's, beside it the kind, hint and flags. */
export class CommandError extends Error {
  readonly kind: ErrorKind;
  readonly hint: string;
  readonly recoverable: boolean;
  readonly needsHardwareCheck: boolean;

  constructor(
    readonly command: string,
    error: Pick<CoreError, 'kind' | 'message'> & Partial<CoreError>,
  ) {
    super(error.message);
    this.name = 'CommandError';
    this.kind = error.kind;
    this.hint = error.hint ?? '';
    this.recoverable = error.recoverable ?? false;
    this.needsHardwareCheck = error.needsHardwareCheck ?? false;
  }
}

/** The core's error object; anything else (the core never sends it) is read as an internal failure. */
function coreError(error: unknown): CoreError {
  const e = (error !== null && typeof error === 'object' ? error : {}) as Partial<Record<keyof CoreError, unknown>>;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  return {
    kind: typeof e.kind === 'string' && e.kind !== '' ? (e.kind as ErrorKind) : 'Internal',
    message: text(e.message) || text(error) || 'Unknown error',
    hint: text(e.hint),
    recoverable: e.recoverable === true,
    needsHardwareCheck: e.needsHardwareCheck === true,
  };
}

const RECONNECT_DELAY_MS = 500;

export type CommandFailureListener = (command: string, error: CommandError) => void;

const failureListeners = new Set<CommandFailureListener>();

/**
 * Hears every command the core answers with an error, whoever sent it, so that one service can
 * react to what any screen ran into (a lost adapter). Answers the function that removes the listener.
 */
export function onCommandFailure(listener: CommandFailureListener): () => void {
  failureListeners.add(listener);
  return () => failureListeners.delete(listener);
}

function reportFailure(command: string, error: CommandError): void {
  for (const listener of [...failureListeners]) {
    try {
      listener(command, error);
    } catch (e) {
      console.error('[BRIDGE] failure listener failed:', e);
    }
  }
}

class BridgeConnection {
  private socket: WebSocket | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending & { cmd: string }>();
  private readonly queue: string[] = [];

  constructor(
    private readonly url: string,
    private readonly createSocket: (url: string) => WebSocket,
  ) {}

  call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    const message = JSON.stringify({ id, cmd, args });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, cmd });
      this.send(message);
    });
  }

  private send(message: string): void {
    const socket = this.open();
    if (socket.readyState === WebSocket.OPEN) socket.send(message);
    else this.queue.push(message);
  }

  private open(): WebSocket {
    if (this.socket && this.socket.readyState <= WebSocket.OPEN) return this.socket;
    const socket = this.createSocket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      for (const message of this.queue.splice(0)) socket.send(message);
    };
    socket.onmessage = (event: MessageEvent) => this.receive(String(event.data));
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      // Calls in flight cannot be answered any more: fail them rather than hang.
      for (const [id, p] of this.pending) {
        p.reject(new CommandError(p.cmd, { kind: 'Internal', message: 'Connection to Kestrune core lost' }));
        this.pending.delete(id);
      }
      if (this.queue.length > 0) setTimeout(() => this.open(), RECONNECT_DELAY_MS);
    };
    return socket;
  }

  private receive(text: string): void {
    let answer: Answer;
    try {
      answer = JSON.parse(text) as Answer;
    } catch {
      console.error('[BRIDGE] malformed answer', text);
      return;
    }
    const p = this.pending.get(answer.id);
    if (!p) {
      if (!answer.ok) console.error('[BRIDGE]', answer.error);
      return;
    }
    this.pending.delete(answer.id);
    if (answer.ok) {
      p.resolve(answer.result ?? null);
      return;
    }
    const error = new CommandError(p.cmd, coreError(answer.error));
    p.reject(error);
    reportFailure(p.cmd, error);
  }
}

let connection: BridgeConnection | null = null;

function bridge(): BridgeConnection {
  const config = window.__KESTRUNE__;
  if (!config) throw new Error('Not in desktop app');
  if (!connection) {
    const url = `ws://${window.location.host}/bridge?token=${encodeURIComponent(config.token)}`;
    connection = new BridgeConnection(url, (u) => new WebSocket(u));
  }
  return connection;
}

/** Calls a core command. Rejects with a CommandError carrying the core's error. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().call(cmd, args)) as T;
}

/** As invoke, but refuses at once outside the desktop application. */
export async function desktopInvoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktopShell()) throw new Error('Not in desktop app');
  return invoke<T>(cmd, args);
}

/** The text an error carries: its message, or the string itself; empty when it carries neither. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

/**
 * The kind of a failure: a CommandError's own, or that of the failure it was raised for (its
 * `cause`, as the services keep it when they put their own words in front); null for a failure
 * that did not come from the core.
 */
export function errorKind(error: unknown): ErrorKind | null {
  for (let e: unknown = error, depth = 0; e instanceof Error && depth < 8; e = e.cause, depth++) {
    if (e instanceof CommandError) return e.kind;
  }
  return null;
}

// Kinds of failures that are not the adapter's or the vehicle's: their hints say nothing more
// than their messages.
const NOT_ADAPTER_KINDS: readonly ErrorKind[] = [
  'InvalidArguments',
  'UnknownCommand',
  'NotFound',
  'NotAvailable',
  'UpdateFailed',
  'Internal',
];

/**
 * What to show when connecting fails: for the adapter's and the vehicle's failures the hint, the
 * useful sentence (else the message); for any other failure its message.
 */
export function coreErrorText(error: unknown): string {
  if (error instanceof CommandError && !NOT_ADAPTER_KINDS.includes(error.kind)) return error.hint || error.message;
  return errorMessage(error);
}

/** For tests: a connection over a given socket factory. */
export function createBridgeConnection(url: string, createSocket: (url: string) => WebSocket) {
  return new BridgeConnection(url, createSocket);
}

/** For tests: forget the shared connection. */
export function resetBridgeForTests(): void {
  connection = null;
}
